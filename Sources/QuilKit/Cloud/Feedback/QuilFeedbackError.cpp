/*
 * Builds the readable text of a feedback error from its kind and payload. describe() is the one
 * text source: the constructors call it in English to fill what(), and description() calls it
 * again in the language current at that moment, so the two can differ. The number payload fills
 * the count and size messages, and the text payload fills the server and network ones.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackError.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <fmt/format.h>

namespace quilkit {
namespace {

std::string describe(QuilFeedbackError::Kind kind, int number, const std::string& text, QuilLanguage language) {
    const std::string site = QuilFeedbackError::siteDomain;
    switch (kind) {
    case QuilFeedbackError::tooManyScreenshots:
        return quilText(fmt::format("You can attach up to {} screenshots.", number),
                        fmt::format("En fazla {} ekran görüntüsü ekleyebilirsiniz.", number), language);
    case QuilFeedbackError::screenshotTooLarge:
        return quilText(fmt::format("Each screenshot must be smaller than {} MB.", number),
                        fmt::format("Her ekran görüntüsü en fazla {} MB olabilir.", number), language);
    // The server's message or "HTTP <status>" is shown as it is, without translation.
    case QuilFeedbackError::serverRejected:
        return text;
    // Names the siteDomain constant, not the address actually used, and puts the transport's
    // explanation in parentheses.
    case QuilFeedbackError::networkFailure:
        return quilText(
            fmt::format("Could not reach {} ({}). You can open the feedback page in your browser instead.", site, text),
            fmt::format("{} adresine ulaşılamadı ({}). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz.", site, text),
            language);
    case QuilFeedbackError::invalidEndpoint:
        return quilText("Feedback server address could not be resolved.",
                        "Geri bildirim sunucu adresi çözümlenemedi.", language);
    case QuilFeedbackError::invalidEmail:
        return quilText("Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin.", language);
    case QuilFeedbackError::messageTooShort:
        return quilText("Please write a bit more detail (at least 10 characters).",
                        "Lütfen en az 10 karakterlik kısa bir açıklama yazın.", language);
    }
    // Reached only for a kind value outside the enumerators, and gives back the text payload.
    return text;
}

} // namespace

// text_ stays empty, and number_ is 0 when no number is passed.
QuilFeedbackError::QuilFeedbackError(Kind kind, int number)
    : std::runtime_error(describe(kind, number, {}, QuilLanguage::en)), kind_(kind), number_(number) {}

// The base is initialized before the members, so `text` reaches describe() before it is moved into
// text_. number_ keeps its default 0.
QuilFeedbackError::QuilFeedbackError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, 0, text, QuilLanguage::en)), kind_(kind), text_(std::move(text)) {}

std::string QuilFeedbackError::description() const {
    return describe(kind_, number_, text_, QuilLanguage::current());
}

} // namespace quilkit
