#include "QuilKit/Vision/QuilVisionServices.hpp"

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Vision/QuilAreaResampler.hpp"
#include "QuilKit/Vision/QuilFFT.hpp"
#include "QuilKit/Vision/QuilVisionError.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>

namespace quilkit {
namespace {

// ---- Language codes --------------------------------------------------------------------------

struct LanguageTag {
    std::string language; // lower case
    std::string script;    // title case, empty when absent
    std::string region;    // upper case, empty when absent
};

// Reads "en", "en-US", "zh-Hans-CN", "pt_BR": letters and digits only, so a code can never
// reach the recognition-data folder as anything but a plain name.
std::optional<LanguageTag> parseLanguageTag(const std::string& code) {
    std::vector<std::string> parts(1);
    for (const char c : code) {
        if (c == '-' || c == '_') {
            parts.emplace_back();
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            parts.back().push_back(c);
        } else {
            return std::nullopt;
        }
    }
    for (const auto& part : parts) {
        if (part.empty() || part.size() > 8) {
            return std::nullopt;
        }
    }
    LanguageTag tag;
    tag.language = parts[0];
    if (tag.language.size() < 2 || tag.language.size() > 3 ||
        !std::all_of(tag.language.begin(), tag.language.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    std::transform(tag.language.begin(), tag.language.end(), tag.language.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (part.size() == 4 && tag.script.empty() && tag.region.empty()) {
            for (std::size_t j = 0; j < part.size(); ++j) {
                part[j] = static_cast<char>(j == 0 ? std::toupper(static_cast<unsigned char>(part[j]))
                                                   : std::tolower(static_cast<unsigned char>(part[j])));
            }
            tag.script = part;
        } else if ((part.size() == 2 || part.size() == 3) && tag.region.empty()) {
            std::transform(part.begin(), part.end(), part.begin(),
                           [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
            tag.region = part;
        }
    }
    return tag;
}

// Recognition data is named after ISO 639-2 codes, with a few names of its own for scripts.
std::string recognitionDataName(const LanguageTag& tag) {
    const auto& l = tag.language;
    if (l == "zh") {
        const bool traditional = tag.script == "Hant" ||
                                 (tag.script.empty() && (tag.region == "TW" || tag.region == "HK" || tag.region == "MO"));
        return traditional ? "chi_tra" : "chi_sim";
    }
    if (l == "nb" || l == "no") {
        return "nor";
    }
    if (l == "ars") {
        return "ara";
    }
    if (tag.script == "Latn" && l == "sr") {
        return "srp_latn";
    }
    if (tag.script == "Cyrl" && (l == "az" || l == "uz")) {
        return l == "az" ? "aze_cyrl" : "uzb_cyrl";
    }
    const char* iso3 = uloc_getISO3Language(l.c_str());
    return iso3 != nullptr && iso3[0] != '\0' ? std::string(iso3) : l;
}

// ---- Text recognition ------------------------------------------------------------------------

// The engine writes its progress and warnings to standard error unless told otherwise; the
// setting is process-wide, so it is made once.
void silenceEngineMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : "+") + name;
    }
    return text;
}

// The data-name sets to try, in order, for the caller's codes.
std::vector<std::vector<std::string>> languageChoices(const std::vector<std::string>& codes) {
    if (!codes.empty()) {
        return {QuilVisionServices::recognitionLanguages(codes)};
    }
    std::vector<std::vector<std::string>> choices;
    const auto interface = QuilVisionServices::recognitionLanguages({QuilLanguage::current().rawValue()});
    if (interface.front() != "eng") {
        choices.push_back({interface.front(), "eng"});
    }
    choices.push_back({"eng"});
    return choices;
}

QuilOCRResult performRecognition(const QuilImage& image, const std::vector<std::string>& codes,
                                 QuilVisionServices::RecognitionLevel level) {
    if (image.isEmpty()) {
        throw QuilVisionError(QuilVisionError::recognitionFailed, "the image is empty");
    }
    silenceEngineMessages();

    // One engine per pass: an engine instance must never be shared between threads.
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const auto choices = languageChoices(codes);
    bool initialised = false;
    for (const auto& names : choices) {
        // The engine starts when at least one language loads; a pass needs all of them.
        if (api->Init(nullptr, joined(names).c_str(), tesseract::OEM_LSTM_ONLY) == 0) {
            std::vector<std::string> loaded;
            api->GetLoadedLanguagesAsVector(&loaded);
            initialised = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
            });
            if (initialised) {
                break;
            }
        }
        api = std::make_unique<tesseract::TessBaseAPI>();
    }
    if (!initialised) {
        throw QuilVisionError(QuilVisionError::recognitionFailed,
                              "no recognition data installed for " + joined(choices.front()));
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    if (level == QuilVisionServices::RecognitionLevel::fast) {
        // Skips the second look at every line as light-on-dark text: much of the engine's time.
        api->SetVariable("tessedit_do_invert", "0");
    }

    const auto rgb = image.rgbOverWhite();
    api->SetImage(rgb.data(), image.width(), image.height(), 3, image.width() * 3);
    if (api->Recognize(nullptr) != 0) {
        throw QuilVisionError(QuilVisionError::recognitionFailed, "the engine could not analyse the image");
    }

    QuilOCRResult result;
    std::unique_ptr<tesseract::ResultIterator> iterator(api->GetIterator());
    if (!iterator) {
        return result;
    }
    const double width = image.width();
    const double height = image.height();
    do {
        std::unique_ptr<char[]> raw(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!raw) {
            continue;
        }
        std::string text(raw.get());
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
            text.pop_back();
        }
        if (text.empty()) {
            continue;
        }
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
            continue;
        }
        auto unit = [](double value) { return std::clamp(value, 0.0, 1.0); };
        const double x0 = unit(left / width), x1 = unit(right / width);
        const double y0 = unit(1.0 - bottom / height), y1 = unit(1.0 - top / height);
        result.lines.push_back(QuilOCRLine{
            .text = std::move(text),
            .boundingBox = QuilRect{.x = x0, .y = y0, .width = x1 - x0, .height = y1 - y0},
            .confidence = std::clamp(iterator->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f),
        });
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return result;
}

// ---- Registration ----------------------------------------------------------------------------

// Images are aligned on a thumbnail whose longer side is at most this; the offset is scaled back.
constexpr int registrationSide = 512;

struct Grid {
    std::vector<float> values;
    int width = 0;
    int height = 0;
};

Grid thumbnail(const QuilImage& image, double scale) {
    const int width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
    const auto rgb = QuilAreaResampler::resample(image.width(), image.height(), 3, width, height,
                                                 [&](int y, float* row) { image.readRowOverWhite(y, row); });
    Grid grid{std::vector<float>(static_cast<std::size_t>(width) * height), width, height};
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        grid.values[i] = 0.2126f * rgb[i * 3] + 0.7152f * rgb[i * 3 + 1] + 0.0722f * rgb[i * 3 + 2];
    }
    return grid;
}

// Mean removed and a Hann window applied, so the image borders (and the padding beyond them) do
// not read as a strong edge that stays put while the content moves.
std::vector<std::complex<double>> windowed(const Grid& grid, std::size_t width, std::size_t height) {
    double mean = 0;
    for (const float v : grid.values) {
        mean += v;
    }
    mean /= static_cast<double>(grid.values.size());
    auto hann = [](int i, int n) {
        return n <= 1 ? 1.0 : 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    };
    std::vector<std::complex<double>> out(width * height);
    for (int y = 0; y < grid.height; ++y) {
        const double wy = hann(y, grid.height);
        for (int x = 0; x < grid.width; ++x) {
            out[y * width + x] = (grid.values[static_cast<std::size_t>(y) * grid.width + x] - mean) * wy *
                                 hann(x, grid.width);
        }
    }
    return out;
}

// The peak's position refined between samples by a parabola through it and its two neighbours.
double refine(double before, double peak, double after) {
    const double curvature = before - 2 * peak + after;
    if (std::abs(curvature) < 1e-12) {
        return 0;
    }
    return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

} // namespace

std::vector<std::string> QuilVisionServices::recognitionLanguages(const std::vector<std::string>& codes) {
    std::vector<std::string> names;
    for (const auto& code : codes) {
        const auto tag = parseLanguageTag(code);
        if (!tag) {
            throw QuilVisionError(QuilVisionError::recognitionFailed, "\"" + code + "\" is not a language code");
        }
        const std::string name = recognitionDataName(*tag);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

QuilOCRResult QuilVisionServices::recognizeWithFallback(bool accurate, const RecognitionPass& pass) {
    if (!accurate) {
        return pass(RecognitionLevel::fast);
    }
    try {
        return pass(RecognitionLevel::accurate);
    } catch (const std::exception&) {
        // Dropped on purpose: the fast pass decides the outcome.
    }
    return pass(RecognitionLevel::fast);
}

QuilOCRResult QuilVisionServices::recognizeText(const QuilImage& image, const std::vector<std::string>& languages,
                                                bool accurate) {
    return recognizeWithFallback(accurate, [&](RecognitionLevel level) {
        return performRecognition(image, languages, level);
    });
}

QuilFeaturePrint QuilVisionServices::featurePrint(const QuilImage& image) {
    auto print = QuilFeaturePrint::compute(image);
    if (!print) {
        throw QuilVisionError(QuilVisionError::featurePrintUnavailable, "");
    }
    return std::move(*print);
}

QuilVector QuilVisionServices::translationalOffset(const QuilImage& from, const QuilImage& to) {
    if (from.isEmpty() || to.isEmpty()) {
        throw QuilVisionError(QuilVisionError::registrationFailed, "an image is empty");
    }
    // Both images shrink by the same factor so that a pixel means the same in both.
    const int longest = std::max({from.width(), from.height(), to.width(), to.height()});
    const double scale = std::min(1.0, static_cast<double>(registrationSide) / longest);
    const Grid a = thumbnail(from, scale);
    const Grid b = thumbnail(to, scale);
    const std::size_t width = QuilFFT::nextPowerOfTwo(static_cast<std::size_t>(std::max(a.width, b.width)));
    const std::size_t height = QuilFFT::nextPowerOfTwo(static_cast<std::size_t>(std::max(a.height, b.height)));

    // Phase correlation: the normalised cross-power spectrum of the two images transforms back
    // into a single peak at the displacement between them.
    auto fa = windowed(a, width, height);
    auto fb = windowed(b, width, height);
    QuilFFT::transform2D(fa, width, height, false);
    QuilFFT::transform2D(fb, width, height, false);
    double strongest = 0;
    for (std::size_t i = 0; i < fa.size(); ++i) {
        strongest = std::max(strongest, std::abs(fa[i]) * std::abs(fb[i]));
    }
    for (std::size_t i = 0; i < fa.size(); ++i) {
        const std::complex<double> product = fa[i] * std::conj(fb[i]);
        const double magnitude = std::abs(product);
        // Frequencies carrying (next to) nothing only add noise once normalised.
        fa[i] = magnitude > strongest * 1e-9 && magnitude > 0 ? product / magnitude : 0.0;
    }
    QuilFFT::transform2D(fa, width, height, true);

    std::size_t best = 0;
    for (std::size_t i = 1; i < fa.size(); ++i) {
        if (fa[i].real() > fa[best].real()) {
            best = i;
        }
    }
    if (!(fa[best].real() > 1e-9)) {
        return QuilVector{};
    }
    const std::size_t px = best % width;
    const std::size_t py = best / width;
    auto value = [&](std::size_t x, std::size_t y) { return fa[(y % height) * width + (x % width)].real(); };
    double sx = static_cast<double>(px) + refine(value(px + width - 1, py), value(px, py), value(px + 1, py));
    double sy = static_cast<double>(py) + refine(value(px, py + height - 1), value(px, py), value(px, py + 1));
    // The correlation wraps around: peaks past the middle are negative displacements.
    if (sx > width / 2.0) {
        sx -= static_cast<double>(width);
    }
    if (sy > height / 2.0) {
        sy -= static_cast<double>(height);
    }
    // The peak sits where `to` has to move (in rows growing downwards) to cover `from`.
    return QuilVector{.dx = sx / scale, .dy = -sy / scale};
}

} // namespace quilkit
