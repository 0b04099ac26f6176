#pragma once

#include "QuilKit/Cloud/Credits/QuilAppBudgetStatus.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditAccountProfile.hpp"
#include "QuilKit/Cloud/Credits/QuilDevicePollResult.hpp"
#include "QuilKit/Cloud/Credits/QuilDeviceSignInStart.hpp"
#include "QuilKit/Cloud/Credits/QuilGatewayAIModelsResponse.hpp"
#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quilkit {

// The credits account's gateway client and the owner of the account file.
//
// The access token lives in account.json (the suite's shared format: a JSON object of texts, one
// "account-token <gateway>" member per gateway), in a 0700 folder, the file 0600 from its first
// byte. The folder is the one given, else $LUMIGROVE_ACCOUNT_DIR (when set at all), else
// $ZEDODUVED_ACCOUNT_DIR, else <data home>/Lumigrove with a legacy copy kept in step in
// <data home>/com.zedoduVED.zedoduVED.
//
// Every request goes to the resolved gateway only when the address is https, or http to a
// loopback host (else invalidGatewayURL). The token is read from the file on every use.
//
// The manager's fields never change after construction, so any number of calls may run at once
// from any thread; the blocking calls belong on worker threads. Transport failures are passed on
// as QuilHttpError, cancellation as quilkit::CancellationError, malformed replies as
// QuilDecodingError; the rest are QuilCreditsError.
class QuilCreditsAccountManager {
public:
    static constexpr std::string_view defaultGatewayURL = "https://api.lumigrove.example";
    static constexpr std::string_view defaultPortalURL = "https://account.lumigrove.example";
    static constexpr std::string_view gatewayURLDefaultsKey = "com.lumigrove.creditsGatewayURL";

    QuilCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory,
                              std::optional<std::filesystem::path> legacySeoDirectory,
                              std::optional<std::string> gatewayURLOverride,
                              std::shared_ptr<QuilHttpSession> session);

    // Made on first use with no folders, no override and the shared curl session.
    static std::shared_ptr<QuilCreditsAccountManager> shared();

    // The first non-blank of `override`, $LUMIGROVE_API_URL and the user default, trimmed and
    // stripped of leading and trailing "/"; else defaultGatewayURL.
    static std::string resolvedGatewayURL(const std::optional<std::string>& override);
    // "<app name>/<short version> Linux", without control characters.
    static std::string currentAppHeader();
    // The portal's top-up and usage pages ("/kredi", "/kullanim" in Turkish, else "/en/credits",
    // "/en/usage"); absent when the text is not an address.
    static std::optional<std::string> topUpURL(const std::string& portalBase, QuilLanguage language);
    static std::optional<std::string> budgetsURL(const std::string& portalBase, QuilLanguage language);

    const std::filesystem::path& primaryAccountFile() const { return primaryAccountFile_; }
    const std::optional<std::filesystem::path>& legacySeoAccountFile() const { return legacySeoAccountFile_; }
    const std::optional<std::string>& gatewayURLOverride() const { return gatewayURLOverride_; }
    const std::shared_ptr<QuilHttpSession>& session() const { return session_; }
    // The gateway in force for this manager.
    std::string gatewayURL() const { return resolvedGatewayURL(gatewayURLOverride_); }

    // The saved token for the gateway in force; absent when none, or when it holds anything but
    // visible ASCII (it could not travel in a header).
    std::optional<std::string> savedToken() const;
    // Saves the trimmed token in the account file (and the legacy one); a blank token writes
    // nothing. Throws std::system_error when a file cannot be written; the old file stays then.
    void saveToken(const std::string& token) const;
    // Removes the gateway's token from both files; files without it are not rewritten.
    void clearLocalToken() const;

    QuilCreditAccountProfile fetchProfile(const std::optional<std::string>& tokenOverride, std::stop_token stop) const;
    // The budget the gateway answered with, when it reads as one.
    std::optional<QuilAppBudgetStatus> saveAppBudget(const std::string& app, std::optional<double> dailyLimitCredits,
                                                     std::optional<double> monthlyLimitCredits,
                                                     std::optional<double> lowBalanceThresholdCredits,
                                                     const std::optional<std::string>& tokenOverride,
                                                     std::stop_token stop) const;
    void deleteAppBudget(const std::string& app, const std::optional<std::string>& tokenOverride,
                         std::stop_token stop) const;
    QuilGatewayAIModelsResponse fetchAvailableAIProviders(const std::optional<std::string>& tokenOverride,
                                                          std::stop_token stop) const;
    // Tells the gateway (failures ignored), then always clears the local token.
    void signOut(std::stop_token stop) const;

    // Device-code sign-in: asks for the codes, and polls once (saving an approved token).
    QuilDeviceSignInStart startDeviceSignIn(const std::string& clientName, std::stop_token stop) const;
    QuilDevicePollResult pollDeviceSignIn(const std::string& deviceCode, std::stop_token stop) const;

    // Browser sign-in with a loopback callback and a PKCE proof: listens on 127.0.0.1, hands the
    // connect page to `onConnectURLReady` (on the calling thread) and, when `openBrowser`, to
    // QuilUrlOpener; waits at most max(timeoutSeconds, 1) s for the callback; redeems the code
    // and answers the browser with the result page. With `syncSharedStore`, the shared store is
    // refreshed through the main executor before the browser's connection closes. Returns the
    // saved token. Throws QuilCreditsError (signInCancelled also when `stop` is requested), or the
    // redeem's transport error.
    std::string startOneClickSignIn(const std::string& portalBase, double timeoutSeconds, bool openBrowser,
                                    bool syncSharedStore,
                                    const std::function<void(const std::string&)>& onConnectURLReady,
                                    std::stop_token stop) const;
    // Exchanges the code and verifier for the token and saves it (a token that cannot be saved
    // fails with signInFailed).
    std::string redeemConnectCode(const std::string& code, const std::string& codeVerifier,
                                  std::stop_token stop) const;
    // The portal's connect page (https or loopback http only), absent otherwise.
    static std::optional<std::string> connectURL(const std::string& portalBase, std::uint16_t port,
                                                 const std::string& codeChallenge, const std::string& state);

    // The path segment for an application name in the budget address.
    static std::string encodedBudgetName(const std::string& app);
    // True for tokens that may travel in a header: non-empty, bytes 0x21-0x7E only.
    static bool isUsableToken(std::string_view token);

private:
    std::string tokenKey() const;
    std::string endpoint(const std::string& path) const; // throws invalidGatewayURL
    std::string requireToken(const std::optional<std::string>& tokenOverride) const;
    QuilHttpResponse call(const std::string& method, const std::string& path, const std::string& token,
                          std::chrono::milliseconds timeout, std::optional<std::string> jsonBody,
                          std::stop_token stop) const;

    std::filesystem::path primaryAccountFile_;
    std::optional<std::filesystem::path> legacySeoAccountFile_;
    std::optional<std::string> gatewayURLOverride_;
    std::shared_ptr<QuilHttpSession> session_;
};

} // namespace quilkit
