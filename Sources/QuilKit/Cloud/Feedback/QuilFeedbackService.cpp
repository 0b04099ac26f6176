/*
 * Implements both feedback paths, which share base-address resolution. webFeedbackURL builds a
 * localized page address with query items for the browser. submit validates the form, posts it as
 * multipart/form-data through the caller's session, and turns the reply into a receipt or a
 * QuilFeedbackError. Both paths resolve the base afresh on each call and refuse any address that
 * QuilUrl does not report as trusted. The helpers here strip characters that could break a header
 * line or the multipart framing before user text reaches the headers or the body.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"

#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>


#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quilkit {
namespace {

constexpr std::string_view crlf = "\r\n";

std::string trimmed(std::string_view text) { return UnicodeText::trimmingWhitespace(text); }

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

// True when `text` has at least `count` user-perceived characters (grapheme clusters).
bool hasAtLeastCharacters(const std::string& text, std::size_t count) {
    // Any text, even an empty one, has zero characters. The early return also keeps count - 1 from
    // wrapping around.
    if (count == 0) {
        return true;
    }
    return UnicodeText::prefixCharacters(text, count - 1).size() < text.size();
}

std::string withoutSlashes(std::string text) {
    // Strips only leading and trailing '/', so "//a/b//" becomes "a/b". An empty or all-slash
    // string becomes empty.
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of('/');
    return text.substr(first, last - first + 1);
}

// Header values go out as given by libcurl, so a line break inside one would start a header of
// the caller's choosing: such characters are dropped.
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Keeps bytes from 0x20 up except DEL. Bytes 0x80 and above pass, so UTF-8 text survives,
        // while CR, LF, tab and the other C0 controls are dropped.
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        }
    }
    return out;
}

std::string safeFilename(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // Removes only the double quote, CR and LF, which could close the quoted filename or end
        // the header line. Every other byte passes.
        if (c != '"' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

std::optional<QuilUrl> trustedAddress(const std::string& text) {
    auto url = QuilUrl::parse(text);
    if (!url || !url->isTrustedWebAddress()) {
        return std::nullopt;
    }
    return url;
}

std::optional<int> integralValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Non-negative JSON integers are stored unsigned, so this branch only needs the INT_MAX
        // bound.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            return v <= static_cast<std::uint64_t>(INT_MAX) ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        return v >= INT_MIN && v <= INT_MAX ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Whole-valued floats in range are accepted: 3.0 becomes 3. 3.5, NaN, infinity and 3e9
        // give nullopt.
        if (std::isfinite(v) && std::trunc(v) == v && v >= INT_MIN && v <= INT_MAX) {
            return static_cast<int>(v);
        }
    }
    return std::nullopt;
}

} // namespace

std::string QuilFeedbackService::resolvedBaseURL(const std::optional<std::string>& override) {
    auto accept = [](const std::optional<std::string>& candidate) -> std::optional<std::string> {
        if (!candidate || isBlank(*candidate)) {
            return std::nullopt;
        }
        return withoutSlashes(trimmed(*candidate));
    };
    if (auto value = accept(override)) {
        return *value;
    }
    // The environment is read on every call, so a change takes effect on the next one.
    if (const char* env = std::getenv(std::string(baseURLEnvironmentVariable).c_str())) {
        if (auto value = accept(std::string(env))) {
            return *value;
        }
    }
    if (auto value = accept(QuilDefaults::standard().string(std::string(baseURLDefaultsKey)))) {
        return *value;
    }
    return std::string(defaultBaseURL);
}

std::string QuilFeedbackService::normalizedAppSlug(std::string_view name) {
    const std::string lower = UnicodeText::lowercased(name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    std::string slug;
    std::size_t offset = 0;
    while (offset < lower.size()) {
        // U8_NEXT sees at most 4 bytes from the offset, the longest UTF-8 sequence, and never past
        // the end of the string.
        const auto window = static_cast<std::int32_t>(std::min<std::size_t>(lower.size() - offset, 4));
        std::int32_t next = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + offset, next, window, c);
        // An ill-formed sequence gives c < 0 and is skipped. next still moves past at least one
        // byte, so the loop always advances.
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            slug.append(lower, offset, static_cast<std::size_t>(next));
        }
        offset += static_cast<std::size_t>(next);
    }
    return slug;
}

std::string QuilFeedbackService::currentOSDescription() { return QuilBundle::operatingSystemDescription(); }

std::optional<std::string> QuilFeedbackService::webFeedbackURL(const std::string& appName,
                                                               const QuilAppVersion& version,
                                                               QuilFeedbackKind kind, QuilLanguage language,
                                                               const std::optional<std::string>& baseURL) {
    // Turkish has its own path. Every other language uses its raw value, as in "/en/feedback".
    const std::string path =
        language == QuilLanguage::tr ? "/tr/geri-bildirim" : "/" + language.rawValue() + "/feedback";
    std::string address = resolvedBaseURL(baseURL) + path;
    // An address that does not parse gives nullopt before any query item is added.
    if (!QuilUrl::parse(address)) {
        return std::nullopt;
    }
    // The query items replace whatever query (or fragment) the base carried.
    address = address.substr(0, address.find_first_of("?#"));
    std::vector<std::pair<std::string, std::string>> items{
        {"type", kind.rawValue()}, {"source", "desktop_app"}, {"os", currentOSDescription()}};
    // The app item is left out when the slug is empty (a name of only punctuation, say), and the
    // version item when shortVersion is empty.
    if (const std::string slug = normalizedAppSlug(appName); !slug.empty()) {
        items.emplace_back("app", slug);
    }
    if (!version.shortVersion.empty()) {
        items.emplace_back("version", version.shortVersion);
    }
    std::string query;
    for (const auto& [name, value] : items) {
        // Only values are percent-encoded, because the names are fixed ASCII. Items are joined
        // with '&' in insertion order.
        query += (query.empty() ? "" : "&") + name + "=" + QuilUrl::percentEncoded(value);
    }
    address += "?" + query;
    // The trust check runs on the finished address, so a base that parses but is untrusted still
    // gives nullopt.
    if (!trustedAddress(address)) {
        return std::nullopt;
    }
    return address;
}

bool QuilFeedbackService::openInBrowser(const std::string& appName, const QuilAppVersion& version,
                                        QuilFeedbackKind kind, QuilLanguage language,
                                        const std::optional<std::string>& baseURL) {
    if (const auto address = webFeedbackURL(appName, version, kind, language, baseURL)) {
        return QuilUrlOpener::open(*address);
    }
    return false;
}

void QuilFeedbackService::setURLOpener(std::function<bool(const std::string&)> opener) {
    QuilUrlOpener::setHandler(std::move(opener));
}

std::string QuilFeedbackService::resolvedCurrentAppName(const QuilBundle& bundle, const std::string& fallback) {
    // Display name first, then bundle name; a blank candidate is skipped, not returned.
    for (const std::string* candidate : {&bundle.displayName, &bundle.name}) {
        if (!isBlank(*candidate)) {
            return trimmed(*candidate);
        }
    }
    if (const std::string name = QuilBundle::processName(); !isBlank(name)) {
        return trimmed(name);
    }
    // The fallback is returned untrimmed.
    return fallback;
}

std::string QuilFeedbackService::buildMultipartBody(const std::string& boundary,
                                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                                    const std::vector<QuilFeedbackScreenshot>& screenshots) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // An empty value produces no part, so an empty sender_name or app_version is left out of
        // the body entirely.
        if (value.empty()) {
            continue;
        }
        body += "--" + boundary;
        body += crlf;
        body += "Content-Disposition: form-data; name=\"" + name + "\"";
        body += crlf;
        body += crlf;
        body += value;
        body += crlf;
    }
    for (const QuilFeedbackScreenshot& shot : screenshots) {
        body += "--" + boundary;
        body += crlf;
        // Every file repeats the field name screenshots[].
        body += "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" + safeFilename(shot.filename) + "\"";
        body += crlf;
        body += "Content-Type: " + withoutControls(shot.mimeType);
        body += crlf;
        body += crlf;
        // Image bytes are appended unchanged. The per-request UUID in the boundary makes a match
        // inside the data unlikely.
        body.append(shot.data.begin(), shot.data.end());
        body += crlf;
    }
    body += "--" + boundary + "--";
    body += crlf;
    return body;
}

QuilFeedbackReceipt QuilFeedbackService::submit(const std::string& appName, const QuilAppVersion& version,
                                                QuilFeedbackKind kind, const std::string& email,
                                                const std::string& senderName, const std::string& subject,
                                                const std::string& message,
                                                const std::vector<QuilFeedbackScreenshot>& screenshots,
                                                QuilLanguage language, const std::optional<std::string>& baseURL,
                                                QuilHttpSession& session, std::stop_token stop) {
    const std::string trimmedEmail = trimmed(email);
    if (trimmedEmail.find('@') == std::string::npos || trimmedEmail.find('.') == std::string::npos ||
        !hasAtLeastCharacters(trimmedEmail, 5)) {
        throw QuilFeedbackError(QuilFeedbackError::invalidEmail);
    }
    const std::string trimmedMessage = trimmed(message);
    // Counts grapheme clusters after trimming, so an emoji or a base letter with its combining
    // mark counts once.
    if (!hasAtLeastCharacters(trimmedMessage, 10)) {
        throw QuilFeedbackError(QuilFeedbackError::messageTooShort);
    }
    // The count is checked before the sizes, so six oversized shots report tooManyScreenshots.
    if (screenshots.size() > static_cast<std::size_t>(maxScreenshots)) {
        throw QuilFeedbackError(QuilFeedbackError::tooManyScreenshots, maxScreenshots);
    }
    for (const QuilFeedbackScreenshot& shot : screenshots) {
        if (shot.data.size() > static_cast<std::size_t>(maxScreenshotBytes)) {
            // The payload is the limit in whole MB, 5*1024*1024 / (1024*1024) = 5, not the file's
            // actual size.
            throw QuilFeedbackError(QuilFeedbackError::screenshotTooLarge, maxScreenshotBytes / (1024 * 1024));
        }
    }
    // The endpoint is checked only after the form, so an invalid form reports its own error even
    // when the base is untrusted.
    const std::string endpoint = resolvedBaseURL(baseURL) + "/api/v1/feedback";
    if (!trustedAddress(endpoint)) {
        throw QuilFeedbackError(QuilFeedbackError::invalidEndpoint);
    }

    const std::string boundary = "QuilFeedback-" + Uuid::random().uuidString();
    std::string trimmedSubject = trimmed(subject);
    // A subject shorter than 3 characters is replaced with the app name, an em dash and the
    // localized topic title, such as "Notes — Bug Report".
    if (!hasAtLeastCharacters(trimmedSubject, 3)) {
        trimmedSubject = appName + " \u2014 " + kind.title(language);
    }
    // New-app ideas are filed under the fixed slug new_app, not under the sending app.
    const std::vector<std::pair<std::string, std::string>> fields{
        {"type", kind.rawValue()},
        {"program_slug", kind == QuilFeedbackKind::newApp ? "new_app" : normalizedAppSlug(appName)},
        {"program_name", appName},
        {"email", trimmedEmail},
        {"sender_name", trimmed(senderName)},
        {"subject", trimmedSubject},
        {"message", trimmedMessage},
        {"app_version", version.shortVersion},
        {"os_info", currentOSDescription()},
        {"locale", language.rawValue()},
        {"source", "desktop_app"},
    };

    QuilHttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    // The app name is the only caller text in the headers, so its control characters are stripped.
    // The boundary comes from a UUID.
    request.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"Accept", "application/json"},
        {"User-Agent", "Lumigrove/" + withoutControls(appName) + " QuilKit"},
    };
    request.body = buildMultipartBody(boundary, fields, screenshots);
    request.timeout = std::chrono::seconds(25);
    // Screenshots may take a while on a slow line, but not for ever.
    request.totalTimeout = std::chrono::minutes(2);

    QuilHttpResponse response;
    // Transport errors and cancellation both become networkFailure with the exception's text. Any
    // other exception propagates unchanged.
    try {
        response = session.send(request, stop);
    } catch (const QuilHttpError& error) {
        throw QuilFeedbackError(QuilFeedbackError::networkFailure, std::string(error.what()));
    } catch (const CancellationError& error) {
        throw QuilFeedbackError(QuilFeedbackError::networkFailure, std::string(error.what()));
    }
    // A status outside 100–599 counts as a broken response, not as a server answer.
    if (response.statusCode < 100 || response.statusCode > 599) {
        throw QuilFeedbackError(QuilFeedbackError::networkFailure, std::string("Invalid HTTP response"));
    }

    // Parses without throwing. A body that is not JSON gives a discarded value, so the defaults
    // below stand.
    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    const bool isObject = !reply.is_discarded() && reply.is_object();
    if (response.isSuccess()) {
        // Each default stays when the reply lacks the field or has the wrong type.
        // attachments_count 2.0 is taken as 2, while the string "2" is ignored and the local
        // screenshot count stays.
        QuilFeedbackReceipt receipt{
            .referenceCode = "QUIL-FB-OK",
            .attachmentsCount = static_cast<int>(screenshots.size()),
            .message = quilText("Thank you! Your feedback has been received.",
                                "Teşekkürler! Geri bildiriminiz bize ulaştı.", language),
        };
        if (isObject) {
            if (const auto it = reply.find("reference_code"); it != reply.end() && it->is_string()) {
                receipt.referenceCode = it->get<std::string>();
            }
            if (const auto it = reply.find("attachments_count"); it != reply.end()) {
                if (const auto count = integralValue(*it)) {
                    receipt.attachmentsCount = *count;
                }
            }
            if (const auto it = reply.find("message"); it != reply.end() && it->is_string()) {
                receipt.message = it->get<std::string>();
            }
        }
        return receipt;
    }
    // A redirect is never followed, so its target cannot be told anything; it is a refusal.
    if (response.statusCode >= 300 && response.statusCode <= 399) {
        throw QuilFeedbackError(QuilFeedbackError::serverRejected, "HTTP " + std::to_string(response.statusCode));
    }
    // A non-empty string message from the server wins; otherwise the error carries the status,
    // such as "HTTP 422".
    if (isObject) {
        if (const auto it = reply.find("message"); it != reply.end() && it->is_string() &&
                                                   !it->get<std::string>().empty()) {
            throw QuilFeedbackError(QuilFeedbackError::serverRejected, it->get<std::string>());
        }
    }
    throw QuilFeedbackError(QuilFeedbackError::serverRejected, "HTTP " + std::to_string(response.statusCode));
}

} // namespace quilkit
