#pragma once

#include <stdexcept>
#include <string>

namespace quilkit {

// A failed image analysis of QuilVisionServices, or an image that could not be decoded for one.
// Immutable; any thread.
class QuilVisionError : public std::runtime_error {
public:
    enum Kind {
        // The file or data is not an image the decoder reads, or exceeds the pixel budget.
        imageUnreadable,
        // The text-recognition engine could not run: no recognition data for a language, an
        // unusable language code, an empty image, or the engine itself failed.
        recognitionFailed,
        // No feature print could be computed (an empty image).
        featurePrintUnavailable,
        // The registration could not run (an empty image).
        registrationFailed,
    };

    // The numeric code of featurePrintUnavailable within `domain`.
    static constexpr int featurePrintUnavailableCode = 1;

    // `detail` names what went wrong in English (a language code, a decoder message, a file).
    QuilVisionError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "QuilVisionServices" for every kind.
    static constexpr const char* domain = "QuilVisionServices";
    // featurePrintUnavailableCode for featurePrintUnavailable, 0 for the others.
    int code() const;

    // The user-facing text in the interface language in force when it is read.
    std::string description() const;

private:
    Kind kind_;
    std::string detail_;
};

} // namespace quilkit
