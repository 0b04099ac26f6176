/*
 * Builds the error's messages from its kind and optional detail. The constructor fixes the
 * std::runtime_error text in English, while description renders the same message in the current
 * language each time it is called.
 */
#include "QuilKit/Vision/QuilVisionError.hpp"

#include "QuilKit/Localization/QuilText.hpp"

namespace quilkit {
namespace {

std::string describe(QuilVisionError::Kind kind, const std::string& detail, QuilLanguage language) {
    std::string text;
    switch (kind) {
    case QuilVisionError::imageUnreadable:
        text = quilText("The image could not be read.", "Görüntü okunamadı.", language);
        break;
    case QuilVisionError::recognitionFailed:
        text = quilText("Text recognition failed.", "Metin tanıma başarısız oldu.", language);
        break;
    case QuilVisionError::featurePrintUnavailable:
        // Unlike the other kinds, this one returns at once, so its message never carries the
        // detail.
        return quilText("Could not compute image feature print.", "Görüntü öznitelik izi hesaplanamadı.",
                        language);
    case QuilVisionError::registrationFailed:
        text = quilText("The images could not be aligned.", "Görüntüler hizalanamadı.", language);
        break;
    }
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

} // namespace

QuilVisionError::QuilVisionError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind, detail, QuilLanguage::en)), kind_(kind), detail_(std::move(detail)) {}

int QuilVisionError::code() const {
    // Only featurePrintUnavailable has a nonzero code; every other kind reports 0.
    return kind_ == featurePrintUnavailable ? featurePrintUnavailableCode : 0;
}

std::string QuilVisionError::description() const { return describe(kind_, detail_, QuilLanguage::current()); }

} // namespace quilkit
