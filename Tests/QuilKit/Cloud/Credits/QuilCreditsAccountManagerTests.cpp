/*
 * Tests QuilCreditsAccountManager: where the account file lives, how the gateway URL and site
 * pages resolve, how tokens are kept per gateway in private files, and how REST calls turn
 * statuses into errors. FakeGateway records every request under a lock and answers from a table
 * keyed by method and target, with 404 for anything not listed. The QuilCreditsGateway fixture
 * gives each test a temporary folder and a manager aimed at that gateway, and creditsError returns
 * the QuilCreditsError a call throws.
 */
#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

using namespace quilkit;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns only the permission bits, or -1 when stat fails, so a missing file reads differently
// from mode 0.
int modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// A fake gateway on 127.0.0.1 that records what it receives and answers from a table.
struct FakeGateway {
    struct Seen {
        std::string method, path, body, authorization, app, contentType;
    };
    quiltest::LocalHttpServer server;
    std::mutex lock;
    std::vector<Seen> seen;
    std::map<std::string, std::pair<int, std::string>> replies; // "METHOD path" -> status, body

    FakeGateway() {
        // The request is recorded before the table lookup, so a request answered with 404 still
        // shows up in requests().
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard guard(lock);
            seen.push_back({request.method, request.target, request.body, request.get_header_value("Authorization"),
                            request.get_header_value("X-Lumigrove-App"), request.get_header_value("Content-Type")});
            const auto it = replies.find(request.method + " " + request.target);
            if (it == replies.end()) {
                response.status = 404;
                return;
            }
            response.status = it->second.first;
            response.set_content(it->second.second, "application/json");
        };
        // The catch-all pattern sends every path of these four methods to the same handler.
        server.server().Get(".*", handler);
        server.server().Put(".*", handler);
        server.server().Post(".*", handler);
        server.server().Delete(".*", handler);
    }
    // Returns a copy, so callers can inspect it while the server thread keeps appending.
    std::vector<Seen> requests() {
        std::lock_guard guard(lock);
        return seen;
    }
    void reply(const std::string& key, int status, std::string body) {
        std::lock_guard guard(lock);
        replies[key] = {status, std::move(body)};
    }
};

struct QuilCreditsGateway : ::testing::Test {
    quiltest::TempDir dir;
    FakeGateway gateway;
    std::shared_ptr<QuilCreditsAccountManager> manager = std::make_shared<QuilCreditsAccountManager>(
        dir.path() / "account", std::nullopt, gateway.server.url(), std::make_shared<QuilCurlHttpSession>());

    // If f returns without throwing, the test is marked failed and a placeholder signInCancelled
    // error is returned.
    template <typename F> QuilCreditsError creditsError(F&& f) {
        try {
            f();
        } catch (const QuilCreditsError& error) {
            return error;
        }
        ADD_FAILURE() << "no QuilCreditsError";
        return QuilCreditsError(QuilCreditsError::signInCancelled);
    }
};

} // namespace

TEST(QuilCreditsAccountManager, AccountFolderChoice) {
    const fs::path data = QuilPaths::dataHome();
    struct Case {
        const char* label;
        const char* lumigrove;
        const char* legacy;
        fs::path primary;
        std::optional<fs::path> legacyFile;
    };
    // With neither variable set, the primary file sits under the data home and a legacy file is
    // kept too. A blank primary variable is ignored, so the defaults apply even with the legacy
    // variable set. The legacy variable alone moves the primary file and drops the legacy one, and
    // a non-blank primary variable is used untrimmed.
    for (const Case& c : std::vector<Case>{
             {"defaults", nullptr, nullptr, data / "Lumigrove/account.json",
              data / "com.zedoduVED.zedoduVED/account.json"},
             {"blank variable wins and falls to defaults", "  ", "/tmp/z", data / "Lumigrove/account.json",
              data / "com.zedoduVED.zedoduVED/account.json"},
             {"sibling variable", nullptr, "/tmp/z", "/tmp/z/account.json", std::nullopt},
             {"value kept as set", " /tmp/l", nullptr, " /tmp/l/account.json", std::nullopt},
         }) {
        SCOPED_TRACE(c.label);
        quiltest::ScopedEnv a("LUMIGROVE_ACCOUNT_DIR", c.lumigrove);
        quiltest::ScopedEnv b("ZEDODUVED_ACCOUNT_DIR", c.legacy);
        const QuilCreditsAccountManager manager(std::nullopt, std::nullopt, std::nullopt, nullptr);
        EXPECT_EQ(manager.primaryAccountFile(), c.primary);
        EXPECT_EQ(manager.legacySeoAccountFile(), c.legacyFile);
    }
}

TEST(QuilCreditsAccountManager, GatewayResolutionAndPages) {
    quiltest::ScopedEnv unset("LUMIGROVE_API_URL", nullptr);
    QuilDefaults::standard().remove(std::string(QuilCreditsAccountManager::gatewayURLDefaultsKey));
    // An explicit URL is trimmed and loses trailing slashes. A blank one falls back to the stored
    // default, or to the built-in gateway when none is stored. With no argument, the environment
    // variable wins over the stored default.
    EXPECT_EQ(QuilCreditsAccountManager::resolvedGatewayURL(std::string("  ")), "https://api.lumigrove.example");
    EXPECT_EQ(QuilCreditsAccountManager::resolvedGatewayURL(std::string(" https://g.invalid// ")), "https://g.invalid");
    QuilDefaults::standard().set(std::string(QuilCreditsAccountManager::gatewayURLDefaultsKey), "https://d.invalid/");
    EXPECT_EQ(QuilCreditsAccountManager::resolvedGatewayURL(std::string("\n")), "https://d.invalid");
    {
        quiltest::ScopedEnv env("LUMIGROVE_API_URL", "https://e.invalid");
        EXPECT_EQ(QuilCreditsAccountManager::resolvedGatewayURL(std::nullopt), "https://e.invalid");
    }
    // Turkish gets Turkish page paths; another language such as German falls back to English pages
    // under an /en prefix.
    EXPECT_EQ(QuilCreditsAccountManager::topUpURL("https://p.invalid/", QuilLanguage::tr), "https://p.invalid/kredi");
    EXPECT_EQ(QuilCreditsAccountManager::topUpURL("https://p.invalid", QuilLanguage::de), "https://p.invalid/en/credits");
    EXPECT_EQ(QuilCreditsAccountManager::budgetsURL("https://p.invalid", QuilLanguage::tr), "https://p.invalid/kullanim");
    const std::string header = QuilCreditsAccountManager::currentAppHeader();
    // The app header ends in the platform name and contains a slash.
    EXPECT_EQ(header.substr(header.size() - 6), " Linux");
    EXPECT_NE(header.find('/'), std::string::npos);
}

TEST(QuilCreditsAccountManager, TokensInPrivateFilesPerGateway) {
    quiltest::TempDir dir;
    quiltest::ScopedEnv a("LUMIGROVE_ACCOUNT_DIR", nullptr);
    quiltest::ScopedEnv b("ZEDODUVED_ACCOUNT_DIR", nullptr);
    quiltest::ScopedEnv home("XDG_DATA_HOME", (dir.path() / "data").c_str());
    quiltest::ScopedEnv api("LUMIGROVE_API_URL", "https://one.invalid");
    const QuilCreditsAccountManager manager(std::nullopt, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(manager.savedToken());
    // A whitespace-only token is not saved and creates no file, while the next token is saved
    // trimmed.
    manager.saveToken("  \n ");
    EXPECT_FALSE(fs::exists(manager.primaryAccountFile()));
    manager.saveToken("  tok-1\n");
    EXPECT_EQ(manager.savedToken(), "tok-1");
    // Both files get mode 0600 inside folders of mode 0700, and the token is stored under a key
    // built from the gateway URL.
    for (const fs::path& file : {manager.primaryAccountFile(), *manager.legacySeoAccountFile()}) {
        EXPECT_EQ(modeOf(file), 0600) << file;
        EXPECT_EQ(modeOf(file.parent_path()), 0700) << file;
        EXPECT_EQ(json::parse(quiltest::readFile(file)), (json{{"account-token https://one.invalid", "tok-1"}}));
    }
    {
        // A different gateway variable changes the key, so the same files yield no token.
        quiltest::ScopedEnv other("LUMIGROVE_API_URL", "https://two.invalid");
        EXPECT_FALSE(manager.savedToken());
    }
    // A blank primary entry falls through to the legacy file's token.
    json primary = json::parse(quiltest::readFile(manager.primaryAccountFile()));
    primary["account-token https://one.invalid"] = " ";
    primary["other"] = "kept";
    quiltest::writeFile(manager.primaryAccountFile(), primary.dump());
    EXPECT_EQ(manager.savedToken(), "tok-1");
    // A token that could not travel in a header counts as none.
    quiltest::writeFile(*manager.legacySeoAccountFile(), json{{"account-token https://one.invalid", "to ken"}}.dump());
    EXPECT_FALSE(manager.savedToken());

    manager.saveToken("tok-2");
    manager.clearLocalToken();
    EXPECT_FALSE(manager.savedToken());
    // Clearing removes only this gateway's key and keeps unrelated keys in the file.
    EXPECT_EQ(json::parse(quiltest::readFile(manager.primaryAccountFile())), (json{{"other", "kept"}}));
    // A file without the key is left untouched.
    const auto before = fs::last_write_time(manager.primaryAccountFile());
    manager.clearLocalToken();
    EXPECT_EQ(fs::last_write_time(manager.primaryAccountFile()), before);
    EXPECT_TRUE(fs::directory_iterator(manager.primaryAccountFile().parent_path()) != fs::directory_iterator());
    for (const auto& entry : fs::directory_iterator(manager.primaryAccountFile().parent_path())) {
        EXPECT_EQ(entry.path().filename(), "account.json"); // no temporary file left behind
    }
}

TEST(QuilCreditsAccountManager, SavingUnderARegularFileIsReported) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "blocker", "x");
    const QuilCreditsAccountManager manager(dir / "blocker" / "account", std::nullopt, "https://g.invalid", nullptr);
    // Creating the account folder under a regular file throws std::system_error, and no token can
    // be read back.
    EXPECT_THROW(manager.saveToken("tok"), std::system_error);
    EXPECT_FALSE(manager.savedToken());
}

TEST_F(QuilCreditsGateway, RestCallsCarryTokenAndAppHeader) {
    manager->saveToken("tok");
    gateway.reply("GET /v1/me", 200, R"({"email":"a@b.co","available_micros":5})");
    const auto profile = manager->fetchProfile(std::nullopt, {});
    EXPECT_EQ(profile.email, "a@b.co");
    const auto seen = gateway.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The saved token becomes a Bearer header and the app header is attached; a GET carries no
    // Content-Type.
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_EQ(seen[0].app, QuilCreditsAccountManager::currentAppHeader());
    EXPECT_EQ(seen[0].contentType, "");
    // An explicit override wins, even over a saved token.
    manager->fetchProfile(std::string("other"), {});
    EXPECT_EQ(gateway.requests()[1].authorization, "Bearer other");
}

TEST_F(QuilCreditsGateway, StatusesBecomeErrors) {
    manager->saveToken("tok");
    gateway.reply("GET /v1/me", 401, "{}");
    // 401 maps to unauthorized, and other failures keep status and body, as in "HTTP 402: pay up".
    // A 200 that is not JSON throws a decoding error, and a 204 with an empty body is accepted for
    // a delete.
    EXPECT_EQ(creditsError([&] { manager->fetchProfile(std::nullopt, {}); }).kind(), QuilCreditsError::unauthorized);
    gateway.reply("GET /v1/me", 402, "pay up");
    EXPECT_EQ(creditsError([&] { manager->fetchProfile(std::nullopt, {}); }).description(), "HTTP 402: pay up");
    gateway.reply("GET /v1/me", 200, "not json");
    EXPECT_THROW(manager->fetchProfile(std::nullopt, {}), QuilDecodingError);
    gateway.reply("DELETE /v1/app-budgets/Quil", 204, "");
    EXPECT_NO_THROW(manager->deleteAppBudget("Quil", std::nullopt, {}));
}

TEST_F(QuilCreditsGateway, NoTokenOrBadGatewayMeansNoTraffic) {
    // With no saved token the call fails as notSignedIn before any request. With a token, a blank
    // app name fails locally with a synthetic 400 message.
    EXPECT_EQ(creditsError([&] { manager->saveAppBudget("  ", 1.0, std::nullopt, std::nullopt, std::nullopt, {}); })
                  .kind(),
              QuilCreditsError::notSignedIn);
    manager->saveToken("tok");
    const auto missing = creditsError([&] { manager->saveAppBudget("  ", 1.0, std::nullopt, std::nullopt, std::nullopt, {}); });
    EXPECT_EQ(missing.description(), "HTTP 400: Missing app identifier.");
    // Non-https, file, credential-bearing and unparsable gateway URLs are all rejected as
    // invalidGatewayURL; the empty request list afterwards shows that none of these calls reached
    // the server.
    for (const char* gatewayURL : {"http://gateway.invalid", "file:///tmp", "https://u:p@gateway.invalid", "::"}) {
        SCOPED_TRACE(gatewayURL);
        const QuilCreditsAccountManager other(dir.path() / "account", std::nullopt, std::string(gatewayURL),
                                              std::make_shared<QuilCurlHttpSession>());
        EXPECT_EQ(creditsError([&] { other.fetchProfile(std::string("tok"), {}); }).kind(),
                  QuilCreditsError::invalidGatewayURL);
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(QuilCreditsGateway, BudgetBodiesAndReplies) {
    manager->saveToken("tok");
    gateway.reply("PUT /v1/app-budgets", 200, "");
    struct Case {
        std::optional<double> daily, monthly, threshold;
        json body;
    };
    // The daily and monthly keys are always sent, with 0 or no value sent as null. The threshold
    // key is left out when absent and sent as null when 0, and the app name is trimmed before
    // sending.
    for (const Case& c : std::vector<Case>{
             {0.0, 50.0, std::nullopt, {{"app", "Quil"}, {"daily_limit_credits", nullptr}, {"monthly_limit_credits", 50.0}}},
             {10.0, std::nullopt, 0.0,
              {{"app", "Quil"}, {"daily_limit_credits", 10.0}, {"monthly_limit_credits", nullptr},
               {"low_balance_threshold_credits", nullptr}}},
         }) {
        manager->saveAppBudget(" Quil ", c.daily, c.monthly, c.threshold, std::nullopt, {});
        const auto seen = gateway.requests().back();
        EXPECT_EQ(seen.method, "PUT");
        EXPECT_EQ(seen.contentType, "application/json");
        EXPECT_EQ(json::parse(seen.body), c.body);
    }
    struct Reply {
        std::string body;
        std::optional<std::string> app;
    };
    // The returned budget comes from a top-level app or from a budget or app_budget object. An
    // empty body, an object without app, or a non-object budget yield none.
    for (const Reply& r : std::vector<Reply>{{"", std::nullopt},
                                             {R"({"ok":true})", std::nullopt},
                                             {R"({"app":"Direct"})", "Direct"},
                                             {R"({"budget":{"app":"Nested"}})", "Nested"},
                                             {R"({"app_budget":{"app":"Other"}})", "Other"},
                                             {R"({"budget":5})", std::nullopt}}) {
        SCOPED_TRACE(r.body);
        gateway.reply("PUT /v1/app-budgets", 200, r.body);
        const auto budget = manager->saveAppBudget("Quil", 1.0, 1.0, std::nullopt, std::nullopt, {});
        EXPECT_EQ(budget ? std::optional<std::string>(budget->app) : std::nullopt, r.app);
    }
}

TEST_F(QuilCreditsGateway, BudgetNamesStayInsideTheirPath) {
    for (const auto& [name, segment] : std::vector<std::pair<std::string, std::string>>{
             {"My App/2", "My%20App%2F2"}, {"..", "%2E%2E"}, {".", "%2E"}, {"a.b", "a.b"}, {"ç?#", "%C3%A7%3F%23"}}) {
        EXPECT_EQ(QuilCreditsAccountManager::encodedBudgetName(name), segment) << name;
    }
    manager->saveToken("tok");
    gateway.reply("DELETE /v1/app-budgets/%2E%2E", 204, "");
    manager->deleteAppBudget("..", std::nullopt, {});
    // The escaped dots reach the server intact, so the delete names the budget instead of a parent
    // path.
    EXPECT_EQ(gateway.requests().back().path, "/v1/app-budgets/%2E%2E");
}

TEST_F(QuilCreditsGateway, SignOutAlwaysClears) {
    // Sign-out without a token sends nothing. With a token it posts logout and clears the local
    // token even when the gateway answers 500, and also when nothing answers at the gateway
    // address.
    manager->signOut({});
    EXPECT_TRUE(gateway.requests().empty());
    manager->saveToken("tok");
    gateway.reply("POST /v1/logout", 500, "down");
    manager->signOut({});
    EXPECT_EQ(gateway.requests().back().path, "/v1/logout");
    EXPECT_FALSE(manager->savedToken());
    const QuilCreditsAccountManager unreachable(dir.path() / "account", std::nullopt, std::string("http://127.0.0.1:9"),
                                                std::make_shared<QuilCurlHttpSession>());
    unreachable.saveToken("tok");
    unreachable.signOut({});
    EXPECT_FALSE(unreachable.savedToken());
}

TEST_F(QuilCreditsGateway, DeviceCodeStartAndPolls) {
    gateway.reply("POST /v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"ABCD","verification_uri":"https://p.invalid/d",
                      "verification_uri_complete":"https://p.invalid/d?c=ABCD","expires_in":600,"interval":5})");
    // The device-code start posts the client name as JSON without the auth or app header.
    const auto start = manager->startDeviceSignIn("Quil", {});
    EXPECT_EQ(start.userCode, "ABCD");
    auto seen = gateway.requests().back();
    EXPECT_EQ(json::parse(seen.body), (json{{"client", "Quil Linux"}}));
    EXPECT_EQ(seen.authorization, "");
    EXPECT_EQ(seen.app, "");

    struct Case {
        int status;
        std::string body;
        std::optional<QuilDevicePollResult::Kind> kind;
        std::string error;
    };
    // Poll errors map by exact, case-sensitive code to pending, slowDown, denied or expired. An
    // unknown code, an empty token or a token with a space becomes an HTTP error holding the raw
    // body, while a usable token counts as approved and is saved.
    for (const Case& c : std::vector<Case>{
             {400, R"({"error":"authorization_pending"})", QuilDevicePollResult::pending, ""},
             {400, R"({"error":"slow_down"})", QuilDevicePollResult::slowDown, ""},
             {403, R"({"error":"access_denied"})", QuilDevicePollResult::denied, ""},
             {400, R"({"error":"invalid_grant"})", QuilDevicePollResult::expired, ""},
             {400, R"({"error":"expired_token"})", QuilDevicePollResult::expired, ""},
             {400, R"({"error":"INVALID_GRANT"})", std::nullopt, R"(HTTP 400: {"error":"INVALID_GRANT"})"},
             {200, R"({"access_token":""})", std::nullopt, R"(HTTP 200: {"access_token":""})"},
             {200, R"({"access_token":"bad token"})", std::nullopt, R"(HTTP 200: {"access_token":"bad token"})"},
             {200, R"({"access_token":"tok-9"})", QuilDevicePollResult::approved, ""},
         }) {
        SCOPED_TRACE(c.body);
        gateway.reply("POST /v1/device/token", c.status, c.body);
        if (c.kind) {
            EXPECT_EQ(manager->pollDeviceSignIn("dc", {}).kind, *c.kind);
        } else {
            EXPECT_EQ(creditsError([&] { manager->pollDeviceSignIn("dc", {}); }).description(), c.error);
        }
    }
    EXPECT_EQ(json::parse(gateway.requests().back().body), (json{{"device_code", "dc"}}));
    EXPECT_EQ(manager->savedToken(), "tok-9");
}

TEST_F(QuilCreditsGateway, AnApprovedTokenThatCannotBeSavedFailsTheSignIn) {
    quiltest::writeFile(dir / "blocker", "x");
    const QuilCreditsAccountManager blocked(dir / "blocker" / "account", std::nullopt, gateway.server.url(),
                                            std::make_shared<QuilCurlHttpSession>());
    gateway.reply("POST /v1/device/token", 200, R"({"access_token":"tok"})");
    // An approved token that cannot be written turns into signInFailed with the save message
    // rather than a filesystem exception.
    const auto error = creditsError([&] { blocked.pollDeviceSignIn("dc", {}); });
    EXPECT_EQ(error.kind(), QuilCreditsError::signInFailed);
    EXPECT_EQ(error.description(), "Could not save the account token.");
}
