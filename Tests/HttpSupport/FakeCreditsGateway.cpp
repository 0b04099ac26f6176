/*
 * Serves a fake credits gateway through a LocalHttpServer: every route that reads or changes state
 * takes lock_, as do the setters and readers below, so a test can change the profile or the budget
 * status between requests and look at what arrived afterwards. The budget PUT and DELETE routes
 * rewrite profile_ itself, so a later GET /v1/me shows their effect.
 */
#include "HttpSupport/FakeCreditsGateway.hpp"

#include "HttpSupport/LocalHttpServer.hpp"

#include <nlohmann/json.hpp>

namespace quiltest {

FakeCreditsGateway::FakeCreditsGateway() : server_(std::make_unique<LocalHttpServer>()) {
    httplib::Server& server = server_->server();
    server.Get("/v1/me", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard guard(lock_);
        ++profileCalls_;
        response.set_content(profile_, "application/json");
    });
    // A fixed reply that touches no member, so it needs no lock.
    server.Get("/v1/ai/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})", "application/json");
    });
    server.Put("/v1/app-budgets", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        // Recorded before the status check, so refused requests still appear in budgetBodies().
        budgetBodies_.push_back(request.body);
        if (budgetStatus_ != 200) {
            response.status = budgetStatus_;
            response.set_content("refused", "text/plain");
            return;
        }
        // nlohmann::json::parse throws on a body that is not JSON.
        const auto body = nlohmann::json::parse(request.body);
        auto profile = nlohmann::json::parse(profile_);
        auto& budget = profile["current_app_budget"];
        // With no budget object yet (as in the default "{}"), one is made with zero spending;
        // otherwise only the limits change and the spent values stay. Example: profile "{}" and
        // body {"app":"x","daily_limit_credits":5,"monthly_limit_credits":50} give
        // current_app_budget
        // {"app":"x","spent_today_credits":0,"spent_month_credits":0,"daily_limit_credits":5,"monthly_limit_credits":50}.
        if (!budget.is_object()) {
            budget = {{"app", body["app"]}, {"spent_today_credits", 0}, {"spent_month_credits", 0}};
        }
        budget["daily_limit_credits"] = body["daily_limit_credits"];
        budget["monthly_limit_credits"] = body["monthly_limit_credits"];
        profile_ = profile.dump();
        // The reply holds only the budget object, not the whole profile.
        response.set_content(budget.dump(), "application/json");
    });
    server.Delete(R"(/v1/app-budgets/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        // The whole request path is kept, including the part the (.+) group matched.
        budgetDeletions_.push_back(request.path);
        if (budgetStatus_ != 200) {
            response.status = budgetStatus_;
            response.set_content("refused", "text/plain");
            return;
        }
        auto profile = nlohmann::json::parse(profile_);
        // Erasing a key the profile lacks changes nothing, so a second deletion also answers "{}".
        profile.erase("current_app_budget");
        profile_ = profile.dump();
        response.set_content("{}", "application/json");
    });
    server.Post("/v1/device/code", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard guard(lock_);
        response.set_content(deviceStart_, "application/json");
    });
    // Always pending with status 400, so a device sign-in started here never completes.
    server.Post("/v1/device/token", [](const httplib::Request&, httplib::Response& response) {
        response.status = 400;
        response.set_content(R"({"error":"authorization_pending"})", "application/json");
    });
    server.Post("/v1/logout", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
}

FakeCreditsGateway::~FakeCreditsGateway() = default;

std::string FakeCreditsGateway::url() const { return server_->url(); }

void FakeCreditsGateway::setProfile(const std::string& json) {
    std::lock_guard guard(lock_);
    profile_ = json;
}

std::string FakeCreditsGateway::profile() {
    std::lock_guard guard(lock_);
    return profile_;
}

void FakeCreditsGateway::setBudgetStatus(int status) {
    std::lock_guard guard(lock_);
    budgetStatus_ = status;
}

// Returned as a copy made under the lock, so the caller can read it while handlers keep appending.
std::vector<std::string> FakeCreditsGateway::budgetBodies() {
    std::lock_guard guard(lock_);
    return budgetBodies_;
}

std::vector<std::string> FakeCreditsGateway::budgetDeletions() {
    std::lock_guard guard(lock_);
    return budgetDeletions_;
}

int FakeCreditsGateway::profileCalls() {
    std::lock_guard guard(lock_);
    return profileCalls_;
}

void FakeCreditsGateway::setDeviceStart(const std::string& json) {
    std::lock_guard guard(lock_);
    deviceStart_ = json;
}

} // namespace quiltest
