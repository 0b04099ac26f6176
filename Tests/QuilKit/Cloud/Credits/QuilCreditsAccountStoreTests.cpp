/*
 * Tests for the credits account store, run against scripted gateway replies instead of a network.
 * Each fixture chains the store to an account manager, a fake HTTP session and the
 * ScriptedGateway, which answers from per-path queues. Work the store posts goes to a manual
 * executor that only runs when a test pumps it with drainUntil. Waits go through a swappable
 * sleeper that records each duration and advances a fake clock, so device-polling schedules are
 * checked without real waiting. Some tests swap in a sleeper that blocks until stopped, to observe
 * cancellation and teardown.
 */
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/FakeHttpSession.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <condition_variable>
#include <deque>
#include <thread>

using namespace quilkit;
using namespace std::chrono_literals;
using Field = QuilCreditsAccountStore::Field;

namespace {

// A gateway answering from per-path queues (the last answer repeats) and counting calls.
class ScriptedGateway {
public:
    // Appends to the path's queue, so replies queued for one path come back in the order they were
    // added.
    void reply(const std::string& path, int status, std::string body) {
        std::lock_guard guard(lock_);
        replies_[path].push_back({status, {}, std::move(body)});
    }
    // Clears both the queued replies and the call counts, so a loop iteration starts with no
    // carried-over answers and counts from zero.
    void reset() {
        std::lock_guard guard(lock_);
        replies_.clear();
        calls_.clear();
    }
    // Uses operator[], so a path never requested reads as 0 rather than failing.
    int calls(const std::string& path) {
        std::lock_guard guard(lock_);
        return calls_[path];
    }
    // The call is counted before the queue is checked, so a request that gets the 404 fallback
    // still counts. The front reply is popped only while more than one remains. With a 200 and
    // then a 401 queued for a path, the first call gets 200 and every later call gets 401.
    QuilHttpResponse answer(const QuilHttpRequest& request) {
        const std::string path = QuilUrl::parse(request.url)->path;
        std::lock_guard guard(lock_);
        ++calls_[path];
        auto& queue = replies_[path];
        if (queue.empty()) {
            return {404, {}, "not found"};
        }
        // Copies the reply before any pop, so the returned value stays valid after the deque
        // changes.
        QuilHttpResponse response = queue.front();
        if (queue.size() > 1) {
            queue.pop_front();
        }
        return response;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::deque<QuilHttpResponse>> replies_;
    std::map<std::string, int> calls_;
};

struct FakeClock {
    std::mutex lock;
    // Starts 500000 hours past the clock's epoch rather than at it, so a reading never equals a
    // default-constructed time point.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point() + std::chrono::hours(500000);
    // Every duration the store asked to sleep, in request order; the device-flow tests compare
    // this list exactly.
    std::vector<std::chrono::milliseconds> sleeps;

    std::chrono::system_clock::time_point read() {
        std::lock_guard guard(lock);
        return now;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard guard(lock);
        now += by;
    }
};

// Members are built in declaration order, so the gateway, session and manager exist before the
// store that uses them. They are destroyed in reverse, so the store goes first.
struct CreditsStore : ::testing::Test {
    quiltest::TempDir dir;
    ScriptedGateway gateway;
    std::shared_ptr<quiltest::FakeHttpSession> session =
        std::make_shared<quiltest::FakeHttpSession>([this](const QuilHttpRequest& r) { return gateway.answer(r); });
    std::shared_ptr<QuilCreditsAccountManager> manager = std::make_shared<QuilCreditsAccountManager>(
        dir.path() / "account", std::nullopt, std::string("https://gateway.invalid"), session);
    std::shared_ptr<QuilManualExecutor> executor = std::make_shared<QuilManualExecutor>();
    FakeClock clock;
    // Checks for cancellation before recording, so a stopped wait adds nothing to the sleep list
    // and does not move the clock. A finished wait advances the fake clock by exactly the
    // requested amount.
    std::function<void(std::chrono::milliseconds, std::stop_token)> sleeper =
        [this](std::chrono::milliseconds duration, std::stop_token stop) {
            checkCancellation(stop);
            {
                std::lock_guard guard(clock.lock);
                clock.sleeps.push_back(duration);
            }
            clock.advance(duration);
        };
    std::unique_ptr<QuilCreditsAccountStore> store = std::make_unique<QuilCreditsAccountStore>(
        manager, executor, [this] { return clock.read(); }, [this](auto d, auto s) { sleeper(d, s); });
    std::vector<std::string> opened;
    std::mutex openedLock;

    // Replaces the global URL opener so that opened pages are recorded rather than launched. The
    // handler returns true, which reports every open as a success.
    void SetUp() override {
        QuilUrlOpener::setHandler([this](const std::string& url) {
            std::lock_guard guard(openedLock);
            opened.push_back(url);
            return true;
        });
    }
    // Clears the global handler, so it no longer points into this fixture once the fixture is
    // destroyed.
    void TearDown() override { QuilUrlOpener::setHandler({}); }

    // Runs whatever work has been posted on the test thread, then checks the condition. The 1 ms
    // pause gives background requests and waits time to post their results. It returns false only
    // when the deadline passes. Some tests pass a condition that is never true, just to pump the
    // executor for a fixed time.
    bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            executor->drain();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void refreshAndWait() {
        bool done = false;
        store->refresh([&] { done = true; });
        // An ASSERT inside a void helper only returns from the helper, so callers carry on even if
        // the refresh never finished.
        ASSERT_TRUE(drainUntil([&] { return done; }));
    }
    // Leaves the store signed in with the given profile and an empty model list. Each call leaves
    // one /v1/me request on the gateway's count.
    void signedIn(const std::string& profile = R"({"available_micros":5000000})") {
        manager->saveToken("tok");
        gateway.reply("/v1/me", 200, profile);
        gateway.reply("/v1/ai/models", 200, R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})");
        refreshAndWait();
    }
};

} // namespace

TEST_F(CreditsStore, StartsDisconnected) {
    EXPECT_EQ(store->healthStatus(), QuilCreditsHealthStatus::disconnected);
    EXPECT_TRUE(store->budgetWarnings().empty());
    EXPECT_FALSE(store->currentAppBudget());
    EXPECT_EQ(store->currentAppName(), QuilFeedbackService::resolvedCurrentAppName(QuilBundle::main(), "Lumigrove"));
    EXPECT_FALSE(store->isSignedIn() || store->isRefreshing() || store->isSigningIn() || store->isSavingBudget());
}

TEST_F(CreditsStore, RefreshWithoutTokenPublishesTheSignedOutStateInOrder) {
    // A blank paste fails at once and sets lastError, so the later refresh can be seen clearing
    // it.
    store->saveManualToken("  ");
    ASSERT_TRUE(store->lastError());
    std::vector<Field> seen;
    store->addObserver([&](Field field) { seen.push_back(field); });
    refreshAndWait();
    // The observer is added after the failed paste, so only the refresh's notifications are
    // recorded. isRefreshing is announced at both the start and the end.
    EXPECT_EQ(seen, (std::vector<Field>{Field::isRefreshing, Field::isSignedIn, Field::profile,
                                        Field::activeAIProviders, Field::lastSyncedAt, Field::lastError,
                                        Field::isRefreshing}));
    EXPECT_FALSE(store->lastError());
    // The sleeper never runs here, so the clock has not moved and the sync time equals the current
    // reading.
    EXPECT_EQ(store->lastSyncedAt(), clock.read());
}

TEST_F(CreditsStore, UnauthorizedSignsOutLocallyAndKeepsProviders) {
    manager->saveToken("tok");
    // Two /v1/me replies: the first refresh gets 200, and the second refresh, along with any after
    // it, gets 401.
    gateway.reply("/v1/me", 200, R"({"available_micros":5})");
    gateway.reply("/v1/me", 401, "");
    gateway.reply("/v1/ai/models", 200,
                  R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"p","name":"P","description":"",
                      "status":"ok","price_multiplier":1,"hold_usd":0.1,"models":[]}]})");
    refreshAndWait();
    ASSERT_TRUE(store->isSignedIn());
    const auto synced = store->lastSyncedAt();
    // Moving the clock means the sync time would change if the 401 refresh stored one. The
    // equality below shows that it does not.
    clock.advance(60s);
    refreshAndWait();
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_EQ(store->activeAIProviders().size(), 1u);
    EXPECT_EQ(store->lastSyncedAt(), synced);
    EXPECT_EQ(store->lastError(), QuilCreditsError(QuilCreditsError::unauthorized).description());
    EXPECT_TRUE(manager->savedToken()); // the token itself stays saved
}

TEST_F(CreditsStore, ProvidersFailureIsSilent) {
    manager->saveToken("tok");
    gateway.reply("/v1/me", 200, R"({"available_micros":5})");
    gateway.reply("/v1/ai/models", 500, "down");
    refreshAndWait();
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->activeAIProviders().empty());
}

TEST_F(CreditsStore, RefreshesDoNotOverlapAndStaleChecksAreCheap) {
    manager->saveToken("tok");
    gateway.reply("/v1/me", 200, R"({"available_micros":5})");
    bool first = false, second = false;
    // The first refresh stays in flight until the executor is drained, so the second arrives while
    // it is still running.
    store->refresh([&] { first = true; });
    store->refresh([&] { second = true; });
    // The overlapping refresh completes synchronously without a request, which is why /v1/me is
    // called only once.
    EXPECT_TRUE(second); // returned at once
    ASSERT_TRUE(drainUntil([&] { return first; }));
    EXPECT_EQ(gateway.calls("/v1/me"), 1);

    clock.advance(10s);
    bool fresh = false;
    // Only 10 s have passed since the sync and the staleness limit is 300, so no new /v1/me
    // request is made.
    store->refreshIfStale(300, [&] { fresh = true; });
    ASSERT_TRUE(drainUntil([&] { return fresh; }));
    EXPECT_EQ(gateway.calls("/v1/me"), 1);

    // Once the local token is gone, the stale check still completes, and the store reports signed
    // out afterwards.
    manager->clearLocalToken();
    bool stale = false;
    store->refreshIfStale(300, [&] { stale = true; });
    ASSERT_TRUE(drainUntil([&] { return stale; }));
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(CreditsStore, HealthStatus) {
    struct Case {
        const char* profile;
        QuilCreditsHealthStatus status;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"available_micros":0})", QuilCreditsHealthStatus::critical},
             {R"({"available_micros":5,"current_app_budget":{"app":"X","exceeded":true}})", QuilCreditsHealthStatus::critical},
             {R"({"available_micros":5,"budget_warnings":[{"kind":"k","severity":"Critical","message":"m"}]})",
              QuilCreditsHealthStatus::critical},
             {R"({"available_micros":5,"current_app_budget":{"app":"X","daily_limit_credits":200,"spent_today_credits":160}})",
              QuilCreditsHealthStatus::warning},
             {R"({"available_micros":5,"current_app_budget":{"app":"X","daily_limit_credits":200,"spent_today_credits":159}})",
              QuilCreditsHealthStatus::healthy},
             {R"({"available_micros":5,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})",
              QuilCreditsHealthStatus::warning},
             {R"({"available_micros":5,"low_balance":true})", QuilCreditsHealthStatus::warning},
         }) {
        SCOPED_TRACE(c.profile);
        gateway.reply("/v1/me", 200, c.profile);
        // The token is saved again in every iteration, so each case refreshes as a signed-in
        // account.
        manager->saveToken("tok");
        refreshAndWait();
        EXPECT_EQ(store->healthStatus(), c.status);
        // Later replies replace the first one in the queue.
        gateway.reset();
    }
}

TEST_F(CreditsStore, CurrentBudgetByNameIgnoringCase) {
    const std::string name = store->currentAppName();
    std::string upper = name;
    // Casts to unsigned char before toupper so that bytes above 127 are valid arguments.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    nlohmann::json profile = {{"available_micros", 5},
                              {"app_budgets", {{{"app", "other"}}, {{"app", upper}, {"near_limit", true}}}}};
    signedIn(profile.dump());
    ASSERT_TRUE(store->currentAppBudget());
    EXPECT_EQ(store->currentAppBudget()->app, upper);
    // An empty app name in current_app_budget must not replace the resolved current app name.
    profile["current_app_budget"] = {{"app", ""}};
    gateway.reply("/v1/me", 200, profile.dump());
    gateway.reset();
    // signedIn queues the profile again after the reset, and the refresh uses it.
    signedIn(profile.dump());
    EXPECT_EQ(store->currentAppName(), name);
}

TEST_F(CreditsStore, BudgetChangesAreSingleAndRefreshAfterwards) {
    signedIn();
    gateway.reply("/v1/app-budgets", 200, "");
    std::optional<bool> first, second;
    // A blank app name makes the store send the current app name, which the PUT body is checked
    // for below.
    store->saveAppBudget(std::string("  "), 10.0, std::nullopt, std::nullopt, [&](bool ok) { first = ok; });
    store->saveAppBudget(std::string("Other"), 10.0, std::nullopt, std::nullopt, [&](bool ok) { second = ok; });
    // The second save starts while the first is still pending, so it is refused synchronously.
    EXPECT_EQ(second, false);
    ASSERT_TRUE(drainUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first, true);
    EXPECT_FALSE(store->isSavingBudget());
    EXPECT_EQ(gateway.calls("/v1/app-budgets"), 1);
    // The first /v1/me call comes from signedIn and the second from the refresh that follows a
    // successful save.
    EXPECT_EQ(gateway.calls("/v1/me"), 2);
    const auto request = session->requests();
    // Locates the budget PUT among the recorded requests; the test relies on exactly one such
    // request having been sent.
    const auto put = std::find_if(request.begin(), request.end(), [](const auto& r) { return r.method == "PUT"; });
    EXPECT_EQ(nlohmann::json::parse(put->body)["app"], store->currentAppName());

    gateway.reply("/v1/app-budgets/X", 500, "boom");
    std::optional<bool> deleted;
    // The gateway answers 500 with a body, and the test expects the failure to surface as "HTTP
    // 500: boom".
    store->deleteAppBudget(std::string("X"), [&](bool ok) { deleted = ok; });
    ASSERT_TRUE(drainUntil([&] { return deleted.has_value(); }));
    EXPECT_EQ(deleted, false);
    EXPECT_EQ(store->lastError(), "HTTP 500: boom");
}

TEST_F(CreditsStore, LiveBalanceWithoutProfile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is ignored and no profile is created from it.
    store->applyLiveBillingBalance(nan, std::nullopt);
    EXPECT_FALSE(store->profile());
    store->applyLiveBillingBalance(2.5, std::nullopt);
    ASSERT_TRUE(store->profile());
    // 2.5 becomes 2,500,000 micros (2.5 × 1,000,000). With no profile yet, one is created with a
    // unit of 1000 micros and the store counts as signed in.
    EXPECT_EQ(store->profile()->availableMicros, 2500000);
    EXPECT_FALSE(store->profile()->lowBalance);
    EXPECT_EQ(store->profile()->creditUnitMicros, 1000);
    EXPECT_TRUE(store->isSignedIn());
    store->applyLiveBillingBalance(1.999999, std::nullopt);
    EXPECT_EQ(store->profile()->availableMicros, 1999999);
    // 1.999999 becomes 1,999,999 micros and is flagged low, while 2.5 was not, so the threshold
    // lies between them.
    EXPECT_TRUE(store->profile()->lowBalance);
}

TEST_F(CreditsStore, PortalPagesOpenThroughTheOpener) {
    store->openTopUpPage(QuilLanguage::tr);
    store->openBudgetsPage(QuilLanguage::de);
    // The tr language opens its own top-up page, while de falls back to the en usage page.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://account.lumigrove.example/kredi",
                                                "https://account.lumigrove.example/en/usage"}));
}

TEST_F(CreditsStore, DevicePollIntervalsOnTheFakeClock) {
    gateway.reply("/v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"U","verification_uri":"https://p.invalid/d",
                      "verification_uri_complete":"not a url","expires_in":600,"interval":5})");
    // Six slow_down answers, then a denial that ends the flow. The last queued answer would repeat
    // if the store kept polling.
    for (int i = 0; i < 6; ++i) gateway.reply("/v1/device/token", 400, R"({"error":"slow_down"})");
    gateway.reply("/v1/device/token", 400, R"({"error":"access_denied"})");
    store->startDeviceSignIn();
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(drainUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->lastError(), "Device connection was denied.");
    // The complete URI is not a URL, so the plain verification URI is the one that gets opened.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://p.invalid/d"}));
    // The wait starts at the 5 s interval and each slow_down adds 3 s: 5, 8, 11, 14, 17, then 20.
    // The sixth increase would give 23 but is held at 20, so the seventh wait is 20 again.
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{5s, 8s, 11s, 14s, 17s, 20s, 20s}));
}

TEST_F(CreditsStore, DeviceCodesLiveAtLeastAMinute) {
    gateway.reply("/v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"U","verification_uri":"nope",
                      "verification_uri_complete":"nope either","expires_in":30,"interval":1})");
    gateway.reply("/v1/device/token", 400, R"({"error":"authorization_pending"})");
    store->startDeviceSignIn();
    ASSERT_TRUE(drainUntil([&] { return !store->isSigningIn(); }));
    EXPECT_EQ(store->lastError(), "Device approval code expired.");
    EXPECT_TRUE(opened.empty());
    // The 30 s lifetime is raised to 60 s and the 1 s interval to 3 s. Pending repeats, since it
    // is the only reply, giving 60 / 3 = 20 waits.
    EXPECT_EQ(clock.sleeps.size(), 20u); // every 3 s for 60 s
    EXPECT_EQ(clock.sleeps.front(), 3s);
}

TEST_F(CreditsStore, DeviceFlowOutcomes) {
    struct Case {
        const char* poll;
        int status;
        std::optional<std::string> error;
        bool signedIn;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"error":"access_denied"})", 400, "Device connection was denied.", false},
             {R"({"error":"invalid_grant"})", 400, "Device approval code expired.", false},
             {R"({"error":"INVALID_GRANT"})", 400, R"(HTTP 400: {"error":"INVALID_GRANT"})", false},
             {R"({"access_token":"tok-7"})", 200, std::nullopt, true},
         }) {
        SCOPED_TRACE(c.poll);
        // Each case starts with empty queues, zero counts and no recorded sleeps.
        gateway.reset();
        clock.sleeps.clear();
        gateway.reply("/v1/device/code", 200,
                      R"({"device_code":"dc","user_code":"U","verification_uri":"https://p.invalid/d",
                          "verification_uri_complete":"https://p.invalid/d?u=U","expires_in":600,"interval":1})");
        gateway.reply("/v1/device/token", c.status, c.poll);
        gateway.reply("/v1/me", 200, R"({"available_micros":5})");
        store->startDeviceSignIn();
        ASSERT_TRUE(drainUntil([&] { return !store->isSigningIn(); }));
        EXPECT_EQ(store->lastError(), c.error);
        EXPECT_EQ(store->isSignedIn(), c.signedIn);
        EXPECT_FALSE(store->pendingDeviceSignIn());
        EXPECT_EQ(clock.sleeps.front(), 3s); // an interval below 3 s polls every 3 s, first after one wait
    }
    // The successful case is last, so its token is the one left saved.
    EXPECT_EQ(manager->savedToken(), "tok-7");
}

TEST_F(CreditsStore, CancellingADeviceSignInIsSilent) {
    std::mutex lock;
    std::condition_variable_any wake;
    // The wait predicate is never true, so only a stop request ends the wait. checkCancellation
    // then turns that stop into a cancellation.
    sleeper = [&](std::chrono::milliseconds, std::stop_token stop) {
        std::unique_lock guard(lock);
        wake.wait(guard, stop, [] { return false; });
        checkCancellation(stop);
    };
    gateway.reply("/v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"U","verification_uri":"https://p.invalid/d",
                      "verification_uri_complete":"https://p.invalid/d?u=U","expires_in":600,"interval":5})");
    store->startDeviceSignIn();
    ASSERT_TRUE(drainUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    // Cancelling clears the signing-in state synchronously, without draining the executor.
    store->cancelPendingSignIn();
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->pendingDeviceSignIn());
    // Pumps the executor for a while so that any late failure or poll would have had time to show
    // up.
    drainUntil([] { return false; }, 300ms);
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(gateway.calls("/v1/device/token"), 0);
}

TEST_F(CreditsStore, PastedTokens) {
    std::optional<bool> result;
    store->saveManualToken(" \n ", [&](bool ok) { result = ok; });
    // A whitespace-only paste is rejected synchronously, before any request.
    EXPECT_EQ(result, false);
    EXPECT_EQ(store->lastError(), "Please paste a valid Lumigrove token.");
    result.reset();
    store->saveManualToken("bad token", [&](bool ok) { result = ok; });
    // A token containing inner whitespace is also refused without draining, so no request is made
    // for it.
    EXPECT_EQ(result, false);

    gateway.reply("/v1/me", 200, R"({"available_micros":5})");
    result.reset();
    store->saveManualToken("  tok-5 \n", [&](bool ok) { result = ok; });
    ASSERT_TRUE(drainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    // Surrounding whitespace and the newline are trimmed before the token is saved.
    EXPECT_EQ(manager->savedToken(), "tok-5");

    gateway.reset();
    gateway.reply("/v1/me", 401, "");
    result.reset();
    store->saveManualToken("refused", [&](bool ok) { result = ok; });
    ASSERT_TRUE(drainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(store->lastError(), QuilCreditsError(QuilCreditsError::unauthorized).description());
}

TEST_F(CreditsStore, APasteThatCannotBeSavedSaysSo) {
    // "blocker" is a plain file, so a path beneath it cannot be created and saving the token
    // fails.
    quiltest::writeFile(dir / "blocker", "x");
    auto blocked = std::make_shared<QuilCreditsAccountManager>(dir / "blocker" / "account", std::nullopt,
                                                               std::string("https://gateway.invalid"), session);
    // Built without a sleep callback; this test needs none.
    QuilCreditsAccountStore other(blocked, executor, [this] { return clock.read(); });
    std::optional<bool> result;
    other.saveManualToken("tok", [&](bool ok) { result = ok; });
    ASSERT_TRUE(drainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(other.lastError(), "Could not save the account token.");
}

TEST_F(CreditsStore, SignOutCancelsASignInFirst) {
    signedIn();
    std::mutex lock;
    std::condition_variable_any wake;
    sleeper = [&](std::chrono::milliseconds, std::stop_token stop) {
        std::unique_lock guard(lock);
        wake.wait(guard, stop, [] { return false; });
        checkCancellation(stop);
    };
    gateway.reply("/v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"U","verification_uri":"https://p.invalid/d",
                      "verification_uri_complete":"https://p.invalid/d?u=U","expires_in":600,"interval":5})");
    store->startDeviceSignIn();
    ASSERT_TRUE(drainUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    bool done = false;
    // signOut is expected to end the pending device sign-in synchronously, then do the logout work
    // on the executor.
    store->signOut([&] { done = true; });
    EXPECT_FALSE(store->isSigningIn());
    ASSERT_TRUE(drainUntil([&] { return done; }));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(manager->savedToken());
    // One logout request is sent, and the saved token is removed locally as well.
    EXPECT_EQ(gateway.calls("/v1/logout"), 1);
}

TEST_F(CreditsStore, EndingTheStoreEndsItsPollingAndTellsNoOne) {
    // The sleeper holds every wait until the test lets it go, or until the wait is stopped.
    std::mutex lock;
    std::condition_variable_any wake;
    bool released = false;
    sleeper = [&](std::chrono::milliseconds duration, std::stop_token stop) {
        {
            std::unique_lock guard(lock);
            // The stop token lets the store's teardown end the wait even though released is still
            // false at that point.
            wake.wait(guard, stop, [&] { return released; });
        }
        checkCancellation(stop);
        clock.advance(duration);
    };
    gateway.reply("/v1/device/code", 200,
                  R"({"device_code":"dc","user_code":"U","verification_uri":"https://p.invalid/d",
                      "verification_uri_complete":"https://p.invalid/d?u=U","expires_in":600,"interval":5})");
    gateway.reply("/v1/device/token", 400, R"({"error":"authorization_pending"})");
    int heard = 0;
    store->addObserver([&](Field) { ++heard; });
    store->startDeviceSignIn();
    ASSERT_TRUE(drainUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    // A refresh whose answer arrives after the end must not reach the observers either.
    manager->saveToken("tok");
    gateway.reply("/v1/me", 200, R"({"available_micros":5})");
    store->refresh();

    // Destroys the store while a poll wait is blocked and a refresh is queued.
    store.reset();
    // The count is taken only after destruction, so any notification after that would make the
    // final check fail.
    const int heardAtTheEnd = heard;
    {
        std::lock_guard guard(lock);
        released = true;
    }
    wake.notify_all();
    drainUntil([] { return false; }, 300ms);
    // The stopped wait throws before the clock moves, so the token endpoint is never polled.
    EXPECT_EQ(gateway.calls("/v1/device/token"), 0);
    EXPECT_EQ(heard, heardAtTheEnd);
}
