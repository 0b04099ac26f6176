/*
 * Builds the user-facing text for credits failures. One private describe() maps each error kind,
 * with its status and message, to a sentence in a chosen language. The constructor runs it in
 * English to fill what(), while description() runs it again in the current interface language, so
 * the two strings can differ. Each factory fills only the fields its kind reads and leaves the
 * rest at zero, empty or absent, which also keeps operator== comparisons predictable.
 */
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"

#include "QuilKit/Localization/QuilText.hpp"

namespace quilkit {
namespace {

// The account portal's host, as the built-in portal address names it.
std::string portalHost() { return "account.lumigrove.example"; }

// Only insufficientCredits, notSignedIn and unauthorized embed the portal host, and
// availableMicros never appears in the text. serverError and signInFailed pass their text through
// untranslated: status 503 with message "busy" gives "HTTP 503: busy" in every language.
std::string describe(QuilCreditsError::Kind kind, int status, const std::string& message, QuilLanguage language) {
    const std::string host = portalHost();
    switch (kind) {
    case QuilCreditsError::insufficientCredits:
        return quilText("Insufficient Lumigrove Credits. Top up at " + host +
                            " or switch to your own API key / local Ollama.",
                        "Lumigrove Krediniz yetersiz. " + host +
                            " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.",
                        language);
    case QuilCreditsError::serverError:
        return "HTTP " + std::to_string(status) + ": " + message;
    case QuilCreditsError::signInFailed:
        return message;
    case QuilCreditsError::invalidGatewayURL:
        return quilText("Invalid Lumigrove API gateway URL.", "Geçersiz Lumigrove API geçit adresi.", language);
    case QuilCreditsError::notSignedIn:
        return quilText("Connect your " + host + " account first to use Lumigrove Credits.",
                        "Lumigrove Kredisi kullanmak için önce " + host + " hesabınızı bağlayın.", language);
    case QuilCreditsError::unauthorized:
        return quilText("Your Lumigrove session expired. Please reconnect your " + host + " account.",
                        "Lumigrove oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.",
                        language);
    case QuilCreditsError::signInTimedOut:
        return quilText("Browser sign-in timed out. Please try connecting again.",
                        "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.", language);
    case QuilCreditsError::signInCancelled:
        return quilText("Sign-in was cancelled.", "Hesap bağlantısı iptal edildi.", language);
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it falls back to
    // the raw message.
    return message;
}

} // namespace

// The base is initialized before the members, so describe reads message before it is moved into
// message_. what() is fixed in English here because runtime_error stores its text once.
QuilCreditsError::QuilCreditsError(Kind kind, int status, std::string message, std::optional<std::int64_t> micros)
    : std::runtime_error(describe(kind, status, message, QuilLanguage::en)),
      kind_(kind), status_(status), message_(std::move(message)), availableMicros_(micros) {}

// For kinds that carry no data: status 0, an empty message and no micros mean two such errors
// compare equal by kind alone.
QuilCreditsError::QuilCreditsError(Kind kind) : QuilCreditsError(kind, 0, {}, std::nullopt) {}

QuilCreditsError QuilCreditsError::makeInsufficientCredits(std::optional<std::int64_t> availableMicros) {
    return QuilCreditsError(insufficientCredits, 0, {}, availableMicros);
}

QuilCreditsError QuilCreditsError::makeServerError(int status, std::string message) {
    return QuilCreditsError(serverError, status, std::move(message), std::nullopt);
}

QuilCreditsError QuilCreditsError::makeSignInFailed(std::string message) {
    return QuilCreditsError(signInFailed, 0, std::move(message), std::nullopt);
}

// The language is looked up on every call, so a string kept from an earlier call does not follow a
// later language change.
std::string QuilCreditsError::description() const {
    return describe(kind_, status_, message_, QuilLanguage::current());
}

} // namespace quilkit
