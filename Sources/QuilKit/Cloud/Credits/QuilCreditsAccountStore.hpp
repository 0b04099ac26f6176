#pragma once

#include "QuilKit/Cloud/Credits/QuilCreditAccountProfile.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsHealthStatus.hpp"
#include "QuilKit/Cloud/Credits/QuilDeviceSignInStart.hpp"
#include "QuilKit/Cloud/Credits/QuilGatewayAIProvider.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quilkit {

// What the interface knows of the credits account: sign-in state, profile, providers, busy flags
// and the last error to show.
//
// Confined to the main executor given at construction: every member is called there, and every
// change of a published field is made there, one assignment at a time, each followed at once by
// a call of the observers with the field that changed. The manager's blocking calls run on worker
// threads; the asynchronous operations return at once and call their optional completion on the
// main executor when done. No operation throws: failures end in lastError().
class QuilCreditsAccountStore {
public:
    enum class Field {
        isSignedIn, profile, activeAIProviders, isRefreshing, isSigningIn, isSavingBudget,
        pendingConnectURL, pendingDeviceSignIn, lastSyncedAt, lastError,
    };
    using Observer = std::function<void(Field)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Waits for the duration or until `stop` is requested, then throws CancellationError.
    using Sleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;
    using Completion = std::function<void()>;
    using BoolCompletion = std::function<void(bool)>;

    // `clock` and `sleeper` default to the system clock and a cancellable wait.
    QuilCreditsAccountStore(std::shared_ptr<QuilCreditsAccountManager> manager,
                            std::shared_ptr<QuilExecutor> executor = QuilMainExecutor::shared(),
                            Clock clock = {}, Sleeper sleeper = {});
    ~QuilCreditsAccountStore();
    QuilCreditsAccountStore(const QuilCreditsAccountStore&) = delete;
    QuilCreditsAccountStore& operator=(const QuilCreditsAccountStore&) = delete;

    // The process-wide store on the process-wide main executor and manager; any thread.
    static std::shared_ptr<QuilCreditsAccountStore> shared();

    // Returns an id for removeObserver().
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    bool isSignedIn() const;
    const std::optional<QuilCreditAccountProfile>& profile() const;
    const std::vector<QuilGatewayAIProvider>& activeAIProviders() const;
    bool isRefreshing() const;
    bool isSigningIn() const;
    bool isSavingBudget() const;
    const std::optional<std::string>& pendingConnectURL() const;
    const std::optional<QuilDeviceSignInStart>& pendingDeviceSignIn() const;
    const std::optional<std::chrono::system_clock::time_point>& lastSyncedAt() const;
    const std::optional<std::string>& lastError() const;

    std::string currentAppName() const;
    std::optional<QuilAppBudgetStatus> currentAppBudget() const;
    std::vector<QuilBudgetWarning> budgetWarnings() const;
    QuilCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    // Reads the token and, with one, the profile and the providers. Returns at once while a
    // refresh runs (its completion is then called at once too).
    void refresh(Completion completion = {});
    void refreshIfStale(double maxAgeSeconds, Completion completion = {});
    // Saves or removes one application's caps, then refreshes; false while another budget
    // change runs or on failure.
    void saveAppBudget(const std::optional<std::string>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       BoolCompletion completion = {});
    void deleteAppBudget(const std::optional<std::string>& app, BoolCompletion completion = {});
    void openTopUpPage(QuilLanguage language) const;
    void openBudgetsPage(QuilLanguage language) const;
    void signOut(Completion completion = {});
    // A balance that came with a paid AI reply; NaN and infinite values count as not given.
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);
    void cancelPendingSignIn();

    // Browser sign-in (loopback callback, PKCE) in the sign-in slot, waiting up to 180 s for the
    // browser: returns at once; pendingConnectURL() shows the page while it waits.
    void startOneClickSignIn();
    // Device-code sign-in in the sign-in slot: returns at once.
    void startDeviceSignIn();
    // Saves a pasted token and refreshes; the completion gets isSignedIn() afterwards (false for
    // a blank or unusable text, which shows the paste message).
    void saveManualToken(const std::string& text, BoolCompletion completion = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quilkit
