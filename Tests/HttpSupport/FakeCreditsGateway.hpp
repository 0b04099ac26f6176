#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quiltest {

class LocalHttpServer;

// The credits gateway as the account store meets it, on 127.0.0.1: the profile (whatever JSON
// the test sets), the AI provider list, budget changes (recorded, and applied to the profile's
// current_app_budget), the device-code start (approval stays pending) and sign-out. Any thread.
// The header keeps cpp-httplib out of its users, which then need none of its compile flags.
class FakeCreditsGateway {
public:
    FakeCreditsGateway();
    ~FakeCreditsGateway();
    FakeCreditsGateway(const FakeCreditsGateway&) = delete;
    FakeCreditsGateway& operator=(const FakeCreditsGateway&) = delete;

    std::string url() const;

    // The /v1/me reply body; "{}" until set.
    void setProfile(const std::string& json);
    std::string profile();
    // The status budget changes answer with (200 by default).
    void setBudgetStatus(int status);
    // The bodies of every PUT /v1/app-budgets and the paths of every DELETE, in order.
    std::vector<std::string> budgetBodies();
    std::vector<std::string> budgetDeletions();
    int profileCalls();
    // The /v1/device/code reply body.
    void setDeviceStart(const std::string& json);

private:
    std::mutex lock_;
    std::string profile_ = "{}";
    int budgetStatus_ = 200;
    std::vector<std::string> budgetBodies_;
    std::vector<std::string> budgetDeletions_;
    int profileCalls_ = 0;
    std::string deviceStart_;
    // Last, so it stops serving before the data its handlers read goes away.
    std::unique_ptr<LocalHttpServer> server_;
};

} // namespace quiltest
