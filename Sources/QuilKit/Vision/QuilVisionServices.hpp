#pragma once

#include "QuilKit/Utilities/QuilVector.hpp"
#include "QuilKit/Vision/QuilFeaturePrint.hpp"
#include "QuilKit/Vision/QuilImage.hpp"
#include "QuilKit/Vision/QuilOCRResult.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quilkit {

// Three image analyses for the suite's applications: text recognition (tesseract), a feature
// print for similarity comparisons and the translation that aligns one image with another.
// Stateless: every call runs synchronously on the calling thread with engines of its own, so any
// number of calls may run at once from any threads.
struct QuilVisionServices {
    enum class RecognitionLevel { accurate, fast };

    // Recognises the lines of text in `image`. `languages` are language codes ("en", "en-US",
    // "de-DE", "zh-Hans", "pt-BR", ...) mapped onto the installed recognition data; an empty list
    // takes the interface language (when its data is installed) together with English. Runs at
    // the accurate level when `accurate` is true, else at the fast level; a failed accurate pass
    // is retried at the fast level and only the last failure is reported. An image without text
    // gives a result without lines.
    // Throws QuilVisionError (recognitionFailed): an empty image, a code that is not a language
    // code, a language without installed recognition data, or an engine failure.
    static QuilOCRResult recognizeText(const QuilImage& image, const std::vector<std::string>& languages,
                                       bool accurate);

    // The feature print of `image`. Throws QuilVisionError (featurePrintUnavailable, code 1) when
    // none can be computed (an empty image).
    static QuilFeaturePrint featurePrint(const QuilImage& image);

    // The translation, in pixels, that moves the content of `to` onto the same content in `from`:
    // dx grows rightwards and dy upwards (the lower-left origin of normalised image coordinates).
    // If `to` shows the scene moved 12 pixels right and 7 pixels down, the result is (-12, 7).
    // The zero vector when the images share nothing to align on (for instance both plain).
    // Throws QuilVisionError (registrationFailed) when either image is empty.
    static QuilVector translationalOffset(const QuilImage& from, const QuilImage& to);

    // The fallback chain of recognizeText, exposed so it can be exercised with passes that fail
    // on purpose: runs `pass` at the requested level and, when that fails at the accurate level,
    // once more at the fast level. The first failure is dropped; the last one is rethrown.
    using RecognitionPass = std::function<QuilOCRResult(RecognitionLevel)>;
    static QuilOCRResult recognizeWithFallback(bool accurate, const RecognitionPass& pass);

    // The recognition-data names (tesseract's "eng", "deu", "chi_sim", ...) for language codes,
    // duplicates removed, order kept. Throws QuilVisionError (recognitionFailed) for a code that is
    // not a well-formed language code.
    static std::vector<std::string> recognitionLanguages(const std::vector<std::string>& codes);
};

} // namespace quilkit
