/*
 * Builds the user-facing text for AI client errors from a kind plus the optional app name, detail,
 * status code and message. The constructor fixes what() to the English text once, while
 * localizedDescription runs the same describe() again with a chosen language, so the stored
 * fields, not the first text, decide later output. The factory functions fill only the fields
 * their kind uses and leave the rest absent, zero or empty.
 */
#include "QuilKit/Cloud/AI/QuilAIClientError.hpp"

#include "QuilKit/Cloud/AI/QuilAIProvider.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

namespace quilkit {
namespace {

// Present and not blank, trimmed.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
    // Both an absent text and one that trims to nothing give nullopt, so callers can treat
    // whitespace-only input as missing.
    if (!text) {
        return std::nullopt;
    }
    std::string trimmed = UnicodeText::trimmingWhitespace(*text);
    return trimmed.empty() ? std::nullopt : std::optional(std::move(trimmed));
}

std::string describe(QuilAIClientError::Kind kind, const std::optional<std::string>& app,
                     const std::optional<std::string>& detail, int statusCode, const std::string& message,
                     QuilLanguage language) {
    // The portal host is read once up front for every kind, though only the two credit kinds put
    // it into their text.
    const std::string host = QuilAIProvider::portalHostName();
    std::string text;
    // invalidEndpoint, missingAPIKey, emptyResponse and httpError return straight from the switch
    // and never get the detail suffix; only the two credit kinds break out to the code below.
    switch (kind) {
    case QuilAIClientError::invalidEndpoint:
        return quilText("Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi.", language);
    case QuilAIClientError::missingAPIKey:
        return quilText("API key or Lumigrove credit token is required for this provider.",
                        "Bu sağlayıcı için API anahtarı veya Lumigrove kredi jetonu gereklidir.", language);
    case QuilAIClientError::emptyResponse:
        return quilText("Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü.", language);
    case QuilAIClientError::httpError:
        // Not localized: status 429 with message "slow down" gives "HTTP 429: slow down" in every
        // language.
        return "HTTP " + std::to_string(statusCode) + ": " + message;
    case QuilAIClientError::insufficientCredits:
        text = quilText("Insufficient Lumigrove Credits. Top up at " + host +
                            "/en/credits or switch to your own API key / local Ollama.",
                        "Lumigrove Krediniz yetersiz. " + host +
                            "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
                            "geçebilirsiniz.",
                        language);
        break;
    case QuilAIClientError::appBudgetExceeded:
        // The app name is used trimmed; an absent or blank name falls back to the generic "this
        // app" wording.
        if (const auto name = nonBlank(app)) {
            text = quilText(*name + " reached its Lumigrove credit spending limit. Increase or remove the limit "
                                    "from the Credits menu or " +
                                host + "/en/usage, or switch to your own API key / local Ollama.",
                            *name + " için belirlediğiniz Lumigrove kredi harcama limitine ulaşıldı. Üst çubuktaki "
                                    "Kredi menüsünden veya " +
                                host + "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / "
                                       "yerel Ollama'ya geçebilirsiniz.",
                            language);
        } else {
            text = quilText("This app reached its Lumigrove credit spending limit. Increase or remove the limit "
                            "from the Credits menu or " +
                                host + "/en/usage, or switch to your own API key / local Ollama.",
                            "Bu uygulama için belirlediğiniz Lumigrove kredi harcama limitine ulaşıldı. Üst "
                            "çubuktaki Kredi menüsünden veya " +
                                host + "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / "
                                       "yerel Ollama'ya geçebilirsiniz.",
                            language);
        }
        break;
    }
    // For example, a detail of "  daily cap  " appends " (daily cap)"; a blank detail appends
    // nothing.
    if (const auto extra = nonBlank(detail)) {
        text += " (" + *extra + ")";
    }
    return text;
}

} // namespace

// The base class is built before the members, so describe() still sees app, detail and message
// before they are moved into the fields.
QuilAIClientError::QuilAIClientError(Kind kind, std::optional<std::string> app, std::optional<std::string> detail,
                                     int statusCode, std::string message)
    : std::runtime_error(describe(kind, app, detail, statusCode, message, QuilLanguage::en)),
      kind_(kind), app_(std::move(app)), detail_(std::move(detail)), statusCode_(statusCode),
      message_(std::move(message)) {}

// Errors made from a kind alone carry status 0, an empty message and no app or detail.
QuilAIClientError::QuilAIClientError(Kind kind) : QuilAIClientError(kind, std::nullopt, std::nullopt, 0, {}) {}

QuilAIClientError QuilAIClientError::makeAppBudgetExceeded(std::optional<std::string> app,
                                                           std::optional<std::string> detail) {
    return QuilAIClientError(appBudgetExceeded, std::move(app), std::move(detail), 0, {});
}

QuilAIClientError QuilAIClientError::makeInsufficientCredits(std::optional<std::string> detail) {
    return QuilAIClientError(insufficientCredits, std::nullopt, std::move(detail), 0, {});
}

QuilAIClientError QuilAIClientError::makeHttpError(int statusCode, std::string message) {
    return QuilAIClientError(httpError, std::nullopt, std::nullopt, statusCode, std::move(message));
}

std::string QuilAIClientError::localizedDescription(QuilLanguage language) const {
    return describe(kind_, app_, detail_, statusCode_, message_, language);
}

} // namespace quilkit
