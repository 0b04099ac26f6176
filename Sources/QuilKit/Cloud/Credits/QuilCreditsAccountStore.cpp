/*
 * Keeps the interface's view of the credits account and changes it only on the main executor,
 * while the manager's blocking calls run on detached worker threads. All fields live in a shared
 * State that workers and posted closures hold alive, so results that arrive after the store is
 * destroyed are dropped rather than applied. Every field change goes through publish, which tells
 * each observer which field changed. Refreshes never overlap: a change that needs fresh data
 * queues behind the running refresh and gets one of its own afterwards. Sign-in runs in a single
 * slot whose id lets late results from a cancelled or replaced task be ignored.
 */
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quilkit {

using Field = QuilCreditsAccountStore::Field;

// Held by shared_ptr so detached workers and queued posts can outlive the store;
// enable_shared_from_this lets onMain and onWorker capture a strong reference to it.
struct QuilCreditsAccountStore::State : std::enable_shared_from_this<State> {
    // Fixed at construction; any thread.
    std::shared_ptr<QuilCreditsAccountManager> manager;
    std::shared_ptr<QuilExecutor> executor;
    // Read for lastSyncedAt and for the device sign-in deadline; sleeper paces the device polls.
    // Both can be replaced at construction.
    Clock clock;
    Sleeper sleeper;

    // Main executor only.
    bool isSignedIn = false;
    std::optional<QuilCreditAccountProfile> profile;
    std::vector<QuilGatewayAIProvider> activeAIProviders;
    // Guards against overlapping refreshes: while it is true, refresh returns at once and
    // refreshThenRun queues its completion.
    bool isRefreshing = false;
    bool isSigningIn = false;
    // One budget change at a time; it is cleared on failure, or only after the follow-up refresh
    // has finished.
    bool isSavingBudget = false;
    std::optional<std::string> pendingConnectURL;
    std::optional<QuilDeviceSignInStart> pendingDeviceSignIn;
    // Set on success, when no token is found, on sign-out and by applyLiveBillingBalance, but not
    // on a failed fetch, so refreshIfStale keeps retrying after errors.
    std::optional<std::chrono::system_clock::time_point> lastSyncedAt;
    std::optional<std::string> lastError;

    // Ordered by id, and ids only grow, so observers are called in the order they were added.
    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextObserver = 1;
    std::vector<Completion> afterRefresh; // changes waiting to run a refresh of their own
    // The id names the sign-in task that owns the slot; stop cancels that task's blocking calls.
    struct SignInSlot {
        std::uint64_t id = 0;
        std::stop_source stop;
    };
    // Empty when no sign-in runs; each start replaces it and finish or cancelPendingSignIn resets
    // it.
    std::optional<SignInSlot> signIn;
    // Ids only grow, so a superseded task can never match a later slot.
    std::uint64_t nextSignIn = 1;
    // Set when the store is destroyed: its workers stop waiting and calling the gateway, and what
    // they already posted back finds no one to tell.
    std::stop_source lifetime;
    // Checked by onMain before each posted piece of work, so nothing runs after the destructor.
    bool ended = false;

    // Assigns, then synchronously calls every observer with the field; there is no equality check,
    // so setting the same value still notifies.
    template <typename T> void publish(T& field, T value, Field which) {
        field = std::move(value);
        // A copy: an observer may add or remove observers.
        const auto current = observers;
        for (const auto& [id, observer] : current) {
            observer(which);
        }
    }

    // Posts to the executor with a strong reference to the state; once ended is set the work is
    // skipped, which is how late worker results are dropped.
    void onMain(std::function<void(State&)> work) {
        executor->post([self = shared_from_this(), work = std::move(work)] {
            if (!self->ended) {
                work(*self);
            }
        });
    }

    // Runs `work` on a worker thread of its own, holding the state alive.
    void onWorker(std::function<void(State&)> work) {
        // The thread is never joined; the captured shared_ptr keeps the state alive until the work
        // returns.
        std::thread([self = shared_from_this(), work = std::move(work)] { work(*self); }).detach();
    }

    // Every sign-in result posted to main checks this first, so a cancelled or replaced task
    // changes no sign-in field.
    bool owns(std::uint64_t task) const { return signIn && signIn->id == task; }

    // Resolved from the main bundle with a fixed fallback; it is sent with device sign-in and used
    // to find this application's budget.
    std::string appName() const { return QuilFeedbackService::resolvedCurrentAppName(QuilBundle::main(), "Lumigrove"); }

    void refresh(Completion completion);
    void refreshThenRun(Completion completion);
    void finishRefresh();
};

namespace {

// The text lastError shows for a failure, in the language in force now.
std::string describe(const std::exception_ptr& failure) {
    // Rethrows to pick the text by type; the credits and HTTP errors are tried before
    // std::exception so their own descriptions win.
    try {
        std::rethrow_exception(failure);
    } catch (const QuilCreditsError& error) {
        return error.description();
    } catch (const QuilHttpError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Only a credits error of kind unauthorized counts; network and other failures return false, so
// they leave the signed-in state alone.
bool isUnauthorized(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuilCreditsError& error) {
        return error.kind() == QuilCreditsError::unauthorized;
    } catch (...) {
        return false;
    }
}

// Empty for an absent, NaN or infinite value.
std::optional<double> usable(std::optional<double> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Example: 12.3456789 at scale 1,000,000 gives 12,345,678.9, which rounds to 12,345,679. The
// bounds are -2^63 inclusive and 2^63 exclusive, both exact doubles, so any value that passes fits
// an int64 without an out-of-range cast.
std::optional<std::int64_t> roundedMicros(double value, double scale) {
    const double m = std::round(value * scale);
    if (!std::isfinite(m) || m < -9223372036854775808.0 || m >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(m);
}

// The predicate is always false, so the wait ends only on timeout or a stop request;
// checkCancellation then turns a stop request into the throw the Sleeper type requires.
void defaultSleep(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    wake.wait_for(guard, stop, duration, [] { return false; });
    checkCancellation(stop);
}

// Shared by the expired poll result and by the deadline running out.
std::string expiredText() { return quilText("Device approval code expired.", "Onay kodunun süresi doldu."); }

} // namespace

// On the main executor. If a refresh is already running, the completion runs now, before that
// refresh ends, and no second refresh starts.
void QuilCreditsAccountStore::State::refresh(Completion completion) {
    if (isRefreshing) {
        if (completion) completion();
        return;
    }
    publish(isRefreshing, true, Field::isRefreshing);
    onWorker([completion = std::move(completion)](State& state) {
        // Read on the worker because the manager's calls block.
        const std::optional<std::string> token = state.manager->savedToken();
        // No token means signed out: the account fields are cleared, and lastSyncedAt is still
        // stamped so refreshIfStale treats this as a fresh answer.
        if (!token) {
            state.onMain([completion](State& s) {
                s.publish(s.isSignedIn, false, Field::isSignedIn);
                s.publish(s.profile, std::optional<QuilCreditAccountProfile>(), Field::profile);
                s.publish(s.activeAIProviders, std::vector<QuilGatewayAIProvider>(), Field::activeAIProviders);
                s.publish(s.lastSyncedAt, std::optional(s.clock()), Field::lastSyncedAt);
                s.publish(s.lastError, std::optional<std::string>(), Field::lastError);
                s.publish(s.isRefreshing, false, Field::isRefreshing);
                if (completion) completion();
                // Called after isRefreshing is false, so that queued changes can start their own
                // refresh.
                s.finishRefresh();
            });
            return;
        }
        std::optional<QuilCreditAccountProfile> profile;
        try {
            // The lifetime token lets the destructor stop this fetch.
            profile = state.manager->fetchProfile(std::nullopt, state.lifetime.get_token());
        } catch (...) {
            state.onMain([completion, failure = std::current_exception()](State& s) {
                // Only an unauthorized reply signs the user out; other failures keep the old
                // profile and show only the error.
                if (isUnauthorized(failure)) {
                    s.publish(s.isSignedIn, false, Field::isSignedIn);
                    s.publish(s.profile, std::optional<QuilCreditAccountProfile>(), Field::profile);
                }
                s.publish(s.lastError, std::optional(describe(failure)), Field::lastError);
                s.publish(s.isRefreshing, false, Field::isRefreshing);
                if (completion) completion();
                s.finishRefresh();
            });
            return;
        }
        // Published in its own post before the providers are fetched, so the profile does not wait
        // on the second request.
        state.onMain([profile](State& s) {
            s.publish(s.profile, profile, Field::profile);
            s.publish(s.isSignedIn, true, Field::isSignedIn);
            s.publish(s.lastSyncedAt, std::optional(s.clock()), Field::lastSyncedAt);
            s.publish(s.lastError, std::optional<std::string>(), Field::lastError);
        });
        try {
            auto providers =
                state.manager->fetchAvailableAIProviders(std::nullopt, state.lifetime.get_token()).providers;
            state.onMain([providers = std::move(providers)](State& s) {
                s.publish(s.activeAIProviders, providers, Field::activeAIProviders);
            });
        } catch (...) {
            // The providers stay as they were; this failure is not shown.
        }
        // Ends the refresh: clears the flag, runs this caller's completion and then starts any
        // queued refresh.
        state.onMain([completion](State& s) {
            s.publish(s.isRefreshing, false, Field::isRefreshing);
            if (completion) completion();
            s.finishRefresh();
        });
    });
}

void QuilCreditsAccountStore::State::refreshThenRun(Completion completion) {
    // After a change the account must be read afresh: a refresh already under way may have read
    // it before the change, so this one waits and runs its own.
    if (isRefreshing) {
        // Run together after one new refresh started by finishRefresh.
        afterRefresh.push_back(std::move(completion));
        return;
    }
    refresh(std::move(completion));
}

// Moves every queued completion into one new refresh. Example: two budget saves during a refresh
// cause one further refresh, and both completions run after it.
void QuilCreditsAccountStore::State::finishRefresh() {
    if (afterRefresh.empty() || isRefreshing) {
        return;
    }
    auto waiting = std::move(afterRefresh);
    // A moved-from vector is valid but unspecified, so it is cleared before new entries can be
    // queued.
    afterRefresh.clear();
    refresh([waiting = std::move(waiting)] {
        for (const auto& completion : waiting) {
            if (completion) completion();
        }
    });
}

// A null executor, clock or sleeper is replaced by the shared main executor, the system clock or
// defaultSleep.
QuilCreditsAccountStore::QuilCreditsAccountStore(std::shared_ptr<QuilCreditsAccountManager> manager,
                                                 std::shared_ptr<QuilExecutor> executor, Clock clock, Sleeper sleeper)
    : state_(std::make_shared<State>()) {
    state_->manager = std::move(manager);
    state_->executor = executor ? std::move(executor) : QuilMainExecutor::shared();
    state_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
    state_->sleeper = sleeper ? std::move(sleeper) : Sleeper(&defaultSleep);
}

// The state may outlive the store, because workers and posts still hold it. This marks it ended so
// pending posts do nothing, stops the lifetime token and the sign-in task, and drops observers and
// queued completions so none of them is ever called.
QuilCreditsAccountStore::~QuilCreditsAccountStore() {
    State& s = *state_;
    s.ended = true;
    s.lifetime.request_stop();
    if (s.signIn) {
        s.signIn->stop.request_stop();
    }
    s.observers.clear();
    s.afterRefresh.clear();
}

// A function-local static, so C++ initializes it once even when several threads call this first.
std::shared_ptr<QuilCreditsAccountStore> QuilCreditsAccountStore::shared() {
    static const auto store = std::make_shared<QuilCreditsAccountStore>(QuilCreditsAccountManager::shared());
    return store;
}

std::uint64_t QuilCreditsAccountStore::addObserver(Observer observer) {
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return id;
}

// Erasing an unknown or already removed id does nothing.
void QuilCreditsAccountStore::removeObserver(std::uint64_t id) { state_->observers.erase(id); }

bool QuilCreditsAccountStore::isSignedIn() const { return state_->isSignedIn; }
const std::optional<QuilCreditAccountProfile>& QuilCreditsAccountStore::profile() const { return state_->profile; }
const std::vector<QuilGatewayAIProvider>& QuilCreditsAccountStore::activeAIProviders() const {
    return state_->activeAIProviders;
}
bool QuilCreditsAccountStore::isRefreshing() const { return state_->isRefreshing; }
bool QuilCreditsAccountStore::isSigningIn() const { return state_->isSigningIn; }
bool QuilCreditsAccountStore::isSavingBudget() const { return state_->isSavingBudget; }
const std::optional<std::string>& QuilCreditsAccountStore::pendingConnectURL() const {
    return state_->pendingConnectURL;
}
const std::optional<QuilDeviceSignInStart>& QuilCreditsAccountStore::pendingDeviceSignIn() const {
    return state_->pendingDeviceSignIn;
}
const std::optional<std::chrono::system_clock::time_point>& QuilCreditsAccountStore::lastSyncedAt() const {
    return state_->lastSyncedAt;
}
const std::optional<std::string>& QuilCreditsAccountStore::lastError() const { return state_->lastError; }

// Prefers the name the server reports for the current budget, when it is not empty.
std::string QuilCreditsAccountStore::currentAppName() const {
    const auto& profile = state_->profile;
    if (profile && profile->currentAppBudget && !profile->currentAppBudget->app.empty()) {
        return profile->currentAppBudget->app;
    }
    return state_->appName();
}

// The server's current budget wins; otherwise the first entry in appBudgets whose lowercased name
// equals the lowercased app name; otherwise none.
std::optional<QuilAppBudgetStatus> QuilCreditsAccountStore::currentAppBudget() const {
    const auto& profile = state_->profile;
    if (!profile) {
        return std::nullopt;
    }
    if (profile->currentAppBudget) {
        return profile->currentAppBudget;
    }
    if (profile->appBudgets) {
        const std::string name = UnicodeText::lowercased(state_->appName());
        for (const auto& budget : *profile->appBudgets) {
            if (UnicodeText::lowercased(budget.app) == name) {
                return budget;
            }
        }
    }
    return std::nullopt;
}

std::vector<QuilBudgetWarning> QuilCreditsAccountStore::budgetWarnings() const {
    const auto& profile = state_->profile;
    return profile && profile->budgetWarnings ? *profile->budgetWarnings : std::vector<QuilBudgetWarning>();
}

// Checked in order of severity. Critical means no balance left, an exceeded budget or any critical
// warning. Warning means a low balance, a budget near its limit, a daily or monthly ratio of at
// least 0.8, or any warning at all. Example: a daily ratio of 0.85 with a positive balance and no
// warnings gives warning.
QuilCreditsHealthStatus QuilCreditsAccountStore::healthStatus() const {
    const auto& profile = state_->profile;
    if (!state_->isSignedIn || !profile) {
        return QuilCreditsHealthStatus::disconnected;
    }
    const auto budget = currentAppBudget();
    const auto warnings = budgetWarnings();
    if (profile->availableMicros <= 0 || (budget && budget->exceeded) ||
        std::any_of(warnings.begin(), warnings.end(), [](const auto& w) { return w.isCritical(); })) {
        return QuilCreditsHealthStatus::critical;
    }
    auto reaches = [](std::optional<double> ratio) { return ratio && *ratio >= 0.8; }; // NaN stays below
    if (profile->lowBalance ||
        (budget && (budget->nearLimit || reaches(budget->effectiveDailyRatio()) ||
                    reaches(budget->effectiveMonthlyRatio()))) ||
        !warnings.empty()) {
        return QuilCreditsHealthStatus::warning;
    }
    return QuilCreditsHealthStatus::healthy;
}

bool QuilCreditsAccountStore::hasWarningOrAlert() const {
    const auto status = healthStatus();
    return status == QuilCreditsHealthStatus::warning || status == QuilCreditsHealthStatus::critical;
}

void QuilCreditsAccountStore::refresh(Completion completion) { state_->refresh(std::move(completion)); }

// Example: with maxAgeSeconds 300 and a sync 120 s ago, no refresh starts; a worker instead
// compares whether a token is saved with isSignedIn and refreshes only if they differ, as when a
// token was saved or removed elsewhere.
void QuilCreditsAccountStore::refreshIfStale(double maxAgeSeconds, Completion completion) {
    State& s = *state_;
    if (s.isRefreshing) {
        if (completion) completion();
        return;
    }
    if (!s.lastSyncedAt) {
        s.refresh(std::move(completion));
        return;
    }
    const double age = std::chrono::duration<double>(s.clock() - *s.lastSyncedAt).count();
    // Written as a negated less-than so that a NaN age or limit counts as stale and refreshes.
    if (!(age < maxAgeSeconds)) {
        s.refresh(std::move(completion));
        return;
    }
    s.onWorker([completion = std::move(completion)](State& state) {
        const bool hasToken = state.manager->savedToken().has_value();
        state.onMain([hasToken, completion](State& main) {
            if (hasToken == main.isSignedIn) {
                if (completion) completion();
            } else {
                main.refresh(completion);
            }
        });
    });
}

namespace {

// Runs one manager call on a worker. It answers false at once while another change runs, and false
// on failure with the error shown. On success it clears lastError, and the flag clears and true
// arrives only after a refresh that began after the change.
void changeBudget(QuilCreditsAccountStore::State& s, std::function<void(QuilCreditsAccountStore::State&)> call,
                  QuilCreditsAccountStore::BoolCompletion completion) {
    if (s.isSavingBudget) {
        if (completion) completion(false);
        return;
    }
    s.publish(s.isSavingBudget, true, Field::isSavingBudget);
    s.onWorker([call = std::move(call), completion = std::move(completion)](QuilCreditsAccountStore::State& state) {
        std::exception_ptr failure;
        try {
            call(state);
        } catch (...) {
            failure = std::current_exception();
        }
        state.onMain([failure, completion](QuilCreditsAccountStore::State& main) {
            if (failure) {
                main.publish(main.lastError, std::optional(describe(failure)), Field::lastError);
                main.publish(main.isSavingBudget, false, Field::isSavingBudget);
                if (completion) completion(false);
                return;
            }
            main.publish(main.lastError, std::optional<std::string>(), Field::lastError);
            // The reference is used only inside refresh completions, which run from posts that
            // hold the state alive.
            main.refreshThenRun([&main, completion] {
                main.publish(main.isSavingBudget, false, Field::isSavingBudget);
                if (completion) completion(true);
            });
        });
    });
}

} // namespace

void QuilCreditsAccountStore::saveAppBudget(const std::optional<std::string>& app, std::optional<double> daily,
                                            std::optional<double> monthly, std::optional<double> threshold,
                                            BoolCompletion completion) {
    // A missing or blank name falls back to currentAppName.
    std::string name = app ? UnicodeText::trimmingWhitespace(*app) : std::string();
    if (name.empty()) {
        name = currentAppName();
    }
    changeBudget(
        *state_,
        [name, daily, monthly, threshold](State& s) {
            s.manager->saveAppBudget(name, daily, monthly, threshold, std::nullopt, {});
        },
        std::move(completion));
}

void QuilCreditsAccountStore::deleteAppBudget(const std::optional<std::string>& app, BoolCompletion completion) {
    std::string name = app ? UnicodeText::trimmingWhitespace(*app) : std::string();
    if (name.empty()) {
        name = currentAppName();
    }
    changeBudget(
        *state_, [name](State& s) { s.manager->deleteAppBudget(name, std::nullopt, {}); }, std::move(completion));
}

// The portal comes from the profile, or the default when signed out; if no page URL can be built,
// nothing opens.
void QuilCreditsAccountStore::openTopUpPage(QuilLanguage language) const {
    const std::string base =
        state_->profile ? state_->profile->portalUrl : std::string(QuilCreditsAccountManager::defaultPortalURL);
    if (const auto page = QuilCreditsAccountManager::topUpURL(base, language)) {
        QuilUrlOpener::open(*page);
    }
}

void QuilCreditsAccountStore::openBudgetsPage(QuilLanguage language) const {
    const std::string base =
        state_->profile ? state_->profile->portalUrl : std::string(QuilCreditsAccountManager::defaultPortalURL);
    if (const auto page = QuilCreditsAccountManager::budgetsURL(base, language)) {
        QuilUrlOpener::open(*page);
    }
}

// Cancels any sign-in first, then clears the account on main once the manager's sign-out on the
// worker returns.
void QuilCreditsAccountStore::signOut(Completion completion) {
    cancelPendingSignIn();
    state_->onWorker([completion = std::move(completion)](State& state) {
        state.manager->signOut({});
        state.onMain([completion](State& s) {
            s.publish(s.isSignedIn, false, Field::isSignedIn);
            s.publish(s.profile, std::optional<QuilCreditAccountProfile>(), Field::profile);
            s.publish(s.activeAIProviders, std::vector<QuilGatewayAIProvider>(), Field::activeAIProviders);
            s.publish(s.lastSyncedAt, std::optional(s.clock()), Field::lastSyncedAt);
            s.publish(s.lastError, std::optional<std::string>(), Field::lastError);
            if (completion) completion();
        });
    });
}

// Synchronous on main: it updates the profile in place without a network call.
void QuilCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable) {
    State& s = *state_;
    availableUSD = usable(availableUSD);
    creditsAvailable = usable(creditsAvailable);
    // With neither amount usable there is nothing to apply.
    if (!availableUSD && !creditsAvailable) {
        return;
    }
    QuilCreditAccountProfile next;
    if (s.profile) {
        next = s.profile->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // With no profile, USD is preferred at 1,000,000 micros per unit, and credits are used at
        // 1,000 micros each. Example: 1,500 credits gives 1,500,000 micros, below 2,000,000, so
        // lowBalance is set; 2.5 USD gives 2,500,000, which is not low.
        std::optional<std::int64_t> m = availableUSD ? roundedMicros(*availableUSD, 1'000'000.0) : std::nullopt;
        if (!m && creditsAvailable) {
            m = roundedMicros(*creditsAvailable, 1000.0);
        }
        if (!m) {
            return; // an amount beyond 64 bits is ignored rather than stored wrong
        }
        // A negative amount is stored as zero.
        const std::int64_t micros = std::max<std::int64_t>(*m, 0);
        next.availableMicros = micros;
        next.balanceMicros = micros;
        next.heldMicros = 0;
        next.creditUnitMicros = 1000;
        next.lowBalance = micros < 2'000'000;
        next.portalUrl = std::string(QuilCreditsAccountManager::defaultPortalURL);
    }
    s.publish(s.profile, std::optional(next), Field::profile);
    // A balance implies an account, so the store counts as signed in.
    s.publish(s.isSignedIn, true, Field::isSignedIn);
    s.publish(s.lastSyncedAt, std::optional(s.clock()), Field::lastSyncedAt);
}

// Stops the task's token and empties the slot, so the task's later posts fail owns(); the sign-in
// fields are cleared even when no task ran.
void QuilCreditsAccountStore::cancelPendingSignIn() {
    State& s = *state_;
    if (s.signIn) {
        s.signIn->stop.request_stop();
        s.signIn.reset();
    }
    s.publish(s.isSigningIn, false, Field::isSigningIn);
    s.publish(s.pendingConnectURL, std::optional<std::string>(), Field::pendingConnectURL);
    s.publish(s.pendingDeviceSignIn, std::optional<QuilDeviceSignInStart>(), Field::pendingDeviceSignIn);
}

void QuilCreditsAccountStore::startOneClickSignIn() {
    cancelPendingSignIn();
    State& s = *state_;
    s.publish(s.isSigningIn, true, Field::isSigningIn);
    s.publish(s.lastError, std::optional<std::string>(), Field::lastError);
    const std::string portal =
        s.profile ? s.profile->portalUrl : std::string(QuilCreditsAccountManager::defaultPortalURL);
    // A fresh id and stop source for each attempt, so the stop token of the replaced task stays
    // requested.
    const std::uint64_t task = s.nextSignIn++;
    s.signIn = State::SignInSlot{task, std::stop_source()};
    const std::stop_token stop = s.signIn->stop.get_token();

    s.onWorker([task, stop, portal](State& state) {
        // Only the task that owns the slot clears the sign-in fields and frees the slot.
        auto finish = [task](State& main) {
            if (!main.owns(task)) {
                return;
            }
            main.publish(main.isSigningIn, false, Field::isSigningIn);
            main.publish(main.pendingConnectURL, std::optional<std::string>(), Field::pendingConnectURL);
            main.signIn.reset();
        };
        try {
            state.manager->startOneClickSignIn(
                portal, 180, true, false,
                [&state, task](const std::string& url) {
                    state.onMain([task, url](State& main) {
                        // Only the sign-in that still owns the slot may show its page.
                        if (main.owns(task)) {
                            main.publish(main.pendingConnectURL, std::optional(url), Field::pendingConnectURL);
                        }
                    });
                },
                stop);
            // isSigningIn stays true until the refresh that follows sign-in has finished.
            state.onMain([task, finish](State& main) {
                if (!main.owns(task)) {
                    return;
                }
                main.refreshThenRun([&main, finish] { finish(main); });
            });
        } catch (const CancellationError&) {
            // A cancelled sign-in ends without an error.
            state.onMain(finish);
        } catch (const QuilCreditsError& error) {
            // The manager's own cancellation is treated like a stop: no message.
            if (error.kind() == QuilCreditsError::signInCancelled) {
                state.onMain(finish);
                return;
            }
            state.onMain([task, finish, error](State& main) {
                if (main.owns(task)) {
                    main.publish(main.lastError, std::optional(error.description()), Field::lastError);
                }
                finish(main);
            });
        } catch (...) {
            state.onMain([task, finish, failure = std::current_exception()](State& main) {
                if (main.owns(task)) {
                    main.publish(main.lastError, std::optional(describe(failure)), Field::lastError);
                }
                finish(main);
            });
        }
    });
}

void QuilCreditsAccountStore::startDeviceSignIn() {
    cancelPendingSignIn();
    State& s = *state_;
    s.publish(s.isSigningIn, true, Field::isSigningIn);
    s.publish(s.lastError, std::optional<std::string>(), Field::lastError);
    const std::uint64_t task = s.nextSignIn++;
    s.signIn = State::SignInSlot{task, std::stop_source()};
    const std::stop_token stop = s.signIn->stop.get_token();

    s.onWorker([task, stop](State& state) {
        // Ends the task: only a task that still owns the slot touches the sign-in fields.
        auto finish = [task](State& main) {
            if (!main.owns(task)) {
                return;
            }
            main.publish(main.isSigningIn, false, Field::isSigningIn);
            main.publish(main.pendingDeviceSignIn, std::optional<QuilDeviceSignInStart>(), Field::pendingDeviceSignIn);
            main.signIn.reset();
        };
        auto fail = [task, finish](State& state, std::function<std::string()> text) {
            state.onMain([task, finish, text](State& main) {
                if (main.owns(task)) {
                    main.publish(main.lastError, std::optional(text()), Field::lastError);
                }
                finish(main);
            });
        };
        try {
            // Blocks on the worker; the app name goes with the request.
            const QuilDeviceSignInStart start = state.manager->startDeviceSignIn(state.appName(), stop);
            state.onMain([task, start](State& main) {
                if (main.owns(task)) {
                    main.publish(main.pendingDeviceSignIn, std::optional(start), Field::pendingDeviceSignIn);
                }
            });
            // The page comes from the gateway: the opener shows only https or loopback pages.
            if (QuilUrl::parse(start.verificationURIComplete)) {
                QuilUrlOpener::open(start.verificationURIComplete);
            } else if (QuilUrl::parse(start.verificationURI)) {
                QuilUrlOpener::open(start.verificationURI);
            }
            // Bounded so a hostile or broken reply cannot make the wait absurd.
            const auto lifetime = std::chrono::seconds(std::clamp<std::int64_t>(start.expiresIn, 60, 3600));
            const auto deadline = state.clock() + lifetime;
            // Example: an interval of 1 becomes 3; each slowDown then adds 3 s up to 20, giving 6,
            // 9, …, 18, 20.
            std::int64_t interval = std::clamp<std::int64_t>(start.interval, 3, 300);
            while (state.clock() < deadline) {
                // Checked before and after the sleep, so a cancel stops the task before it polls
                // again.
                checkCancellation(stop);
                state.sleeper(std::chrono::seconds(interval), stop);
                checkCancellation(stop);
                const QuilDevicePollResult result = state.manager->pollDeviceSignIn(start.deviceCode, stop);
                switch (result.kind) {
                case QuilDevicePollResult::pending:
                    continue;
                case QuilDevicePollResult::slowDown:
                    interval = std::min<std::int64_t>(interval + 3, 20);
                    continue;
                case QuilDevicePollResult::denied:
                    fail(state, [] { return quilText("Device connection was denied.", "Cihaz bağlantısı reddedildi."); });
                    return;
                case QuilDevicePollResult::expired:
                    fail(state, expiredText);
                    return;
                case QuilDevicePollResult::approved:
                    // On approval the code is hidden, then an account refresh runs before the task
                    // finishes.
                    state.onMain([task, finish](State& main) {
                        if (!main.owns(task)) {
                            return;
                        }
                        main.publish(main.pendingDeviceSignIn, std::optional<QuilDeviceSignInStart>(),
                                     Field::pendingDeviceSignIn);
                        main.refreshThenRun([&main, finish] { finish(main); });
                    });
                    return;
                }
            }
            // Reached when the deadline passes with no final answer: shown as expired.
            fail(state, expiredText);
        } catch (const CancellationError&) {
            state.onMain(finish);
        } catch (...) {
            // Any other failure, including one from the manager's calls, is shown with describe.
            fail(state, [failure = std::current_exception()] { return describe(failure); });
        }
    });
}

// Validated before cancelPendingSignIn, so an invalid paste leaves a running sign-in alone.
void QuilCreditsAccountStore::saveManualToken(const std::string& text, BoolCompletion completion) {
    State& s = *state_;
    const std::string token = UnicodeText::trimmingWhitespace(text);
    if (!QuilCreditsAccountManager::isUsableToken(token)) {
        s.publish(s.lastError,
                  std::optional(quilText("Please paste a valid Lumigrove token.",
                                         "Lütfen geçerli bir Lumigrove jetonu yapıştırın.")),
                  Field::lastError);
        if (completion) completion(false);
        return;
    }
    cancelPendingSignIn();
    s.onWorker([token, completion = std::move(completion)](State& state) {
        bool saved = true;
        try {
            state.manager->saveToken(token);
        } catch (...) {
            // Why saving failed is discarded; a fixed sign-in-failed message is shown instead.
            saved = false;
        }
        state.onMain([saved, completion](State& main) {
            if (!saved) {
                main.publish(main.lastError,
                             std::optional(QuilCreditsError::makeSignInFailed(
                                               quilText("Could not save the account token.", "Hesap jetonu kaydedilemedi."))
                                               .description()),
                             Field::lastError);
                if (completion) completion(false);
                return;
            }
            main.refreshThenRun([&main, completion] {
                // Reports isSignedIn after the refresh, so a saved token that the server rejects
                // as unauthorized yields false.
                if (completion) completion(main.isSignedIn);
            });
        });
    });
}

} // namespace quilkit
