/*
 * Builds the text of keyring errors. what() is fixed in English at construction, while
 * description() renders the same text again in the current interface language each time it is
 * called.
 */
#include "QuilKit/System/Platform/QuilKeychainError.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <fmt/format.h>

namespace quilkit {
namespace {

std::string describe(const std::string& domain, int code, const std::string& message, QuilLanguage language) {
    // The status joins domain and code with a space, as in "secret-error-quark 0". A non-empty
    // service message is appended after the sentence.
    const std::string status = fmt::format("{} {}", domain, code);
    std::string text = quilText(
        fmt::format("The keyring could not store the secret (status {}).", status),
        fmt::format("Anahtarlık gizli bilgiyi saklayamadı (durum {}).", status), language);
    if (!message.empty()) {
        text += " " + message;
    }
    return text;
}

} // namespace

QuilKeychainError::QuilKeychainError(Kind kind, std::string domain, int code, std::string message)
    : std::runtime_error(describe(domain, code, message, QuilLanguage::en)),
      kind_(kind), domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

std::string QuilKeychainError::description() const {
    return describe(domain_, code_, message_, QuilLanguage::current());
}

} // namespace quilkit
