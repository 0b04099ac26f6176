#pragma once

#include "QuilKit/Cloud/Feedback/QuilFeedbackError.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackKind.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackReceipt.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackScreenshot.hpp"
#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilkit {

// The suite's feedback channel: the web feedback page opened in the browser, or the feedback form
// posted to the site's endpoint. Stateless; the base address is worked out afresh on every call
// (argument, then LUMIGROVE_FEEDBACK_BASE_URL, then the user default, then the built-in site).
// Every operation may be called from any thread; submit() blocks, so callers run it on a worker.
//
// Only trusted addresses are used: https with a host and no user-info, or http to a loopback
// host. Any other base makes submit() fail with invalidEndpoint before sending and
// openInBrowser() open nothing.
struct QuilFeedbackService {
    static constexpr std::string_view defaultBaseURL = "https://lumigrove.example";
    static constexpr std::string_view baseURLDefaultsKey = "com.lumigrove.feedbackBaseURL";
    static constexpr std::string_view baseURLEnvironmentVariable = "LUMIGROVE_FEEDBACK_BASE_URL";
    static constexpr int maxScreenshots = 5;
    static constexpr int maxScreenshotBytes = 5 * 1024 * 1024;

    // The first non-blank of: `override`, the environment variable, the user default (trimmed of
    // white space and then of leading and trailing "/"); else defaultBaseURL.
    static std::string resolvedBaseURL(const std::optional<std::string>& override);

    // Lower-cased, keeping only letters, marks and digits of any script: "My App 2" -> "myapp2".
    static std::string normalizedAppSlug(std::string_view name);

    // "Linux <kernel release> (<machine>)", e.g. "Linux 6.1.0-18-amd64 (x86_64)".
    static std::string currentOSDescription();

    // The web feedback page for the topic, with application, version and system as query items;
    // absent when the address cannot be formed or is not trusted.
    static std::optional<std::string> webFeedbackURL(const std::string& appName, const QuilAppVersion& version,
                                                     QuilFeedbackKind kind, QuilLanguage language,
                                                     const std::optional<std::string>& baseURL);

    // Opens webFeedbackURL() through the URL opener; does nothing when there is no address.
    // Answers whether a browser took the page.
    static bool openInBrowser(const std::string& appName, const QuilAppVersion& version, QuilFeedbackKind kind,
                              QuilLanguage language, const std::optional<std::string>& baseURL);

    // Replaces the browser opener (tests capture the address); an empty function restores GIO's
    // default handler. The same opener serves every page the framework opens.
    static void setURLOpener(std::function<bool(const std::string&)> opener);

    // The bundle's display name, else its name, else this process's name, each trimmed; else
    // `fallback` unchanged.
    static std::string resolvedCurrentAppName(const QuilBundle& bundle, const std::string& fallback);

    // The multipart/form-data body: non-empty fields in order, then one part per screenshot, then
    // the closing boundary line.
    static std::string buildMultipartBody(const std::string& boundary,
                                          const std::vector<std::pair<std::string, std::string>>& fields,
                                          const std::vector<QuilFeedbackScreenshot>& screenshots);

    // Checks the form (e-mail, details, screenshot count and sizes, endpoint, in this order; the
    // first failure ends the call before anything is sent), posts it with `session` and reads the
    // site's answer. Throws QuilFeedbackError; a cancelled `stop` ends the transfer at once and
    // fails with networkFailure.
    static QuilFeedbackReceipt submit(const std::string& appName, const QuilAppVersion& version,
                                      QuilFeedbackKind kind, const std::string& email,
                                      const std::string& senderName, const std::string& subject,
                                      const std::string& message,
                                      const std::vector<QuilFeedbackScreenshot>& screenshots,
                                      QuilLanguage language, const std::optional<std::string>& baseURL,
                                      QuilHttpSession& session, std::stop_token stop);
};

} // namespace quilkit
