/*
 * Maps each output format case to its fixed texts and back. rawValue is the single source for the
 * identity, the JSON form, the file extension (except jpeg), the display name and the uniform type
 * name. fromRawValue inverts it by searching allCases.
 */
#include "QuilImageCore/QuilImageOutputFormat.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quilimage {

std::string QuilImageOutputFormat::rawValue() const {
    switch (value_) {
    case png: return "png";
    case jpeg: return "jpeg";
    case heic: return "heic";
    case tiff: return "tiff";
    case pdf: return "pdf";
    }
    // Reached only for a value outside the enumeration.
    return "png";
}

std::string QuilImageOutputFormat::fileExtension() const { return value_ == jpeg ? "jpg" : rawValue(); }

std::string QuilImageOutputFormat::displayName() const {
    std::string name = rawValue();
    // Shifts each byte from the lowercase to the uppercase range, so 'p' - 'a' + 'A' gives 'P'.
    // This is correct only because every raw value consists of lowercase ASCII letters.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(c - 'a' + 'A'); });
    return name;
}

std::string QuilImageOutputFormat::utTypeIdentifier() const {
    // Every format except pdf prefixes "public." to its raw value, so jpeg gives "public.jpeg",
    // not "public.jpg".
    return value_ == pdf ? "com.adobe.pdf" : "public." + rawValue();
}

bool QuilImageOutputFormat::supportsLossyQuality() const { return value_ == jpeg || value_ == heic; }

// An exact, case-sensitive match over the five cases, so "PNG" or "jpg" gives nullopt.
std::optional<QuilImageOutputFormat> QuilImageOutputFormat::fromRawValue(std::string_view raw) {
    for (QuilImageOutputFormat format : allCases()) {
        if (format.rawValue() == raw) {
            return format;
        }
    }
    return std::nullopt;
}

const std::vector<QuilImageOutputFormat>& QuilImageOutputFormat::allCases() {
    static const std::vector<QuilImageOutputFormat> cases = {png, jpeg, heic, tiff, pdf};
    return cases;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilImageOutputFormat>::to_json(nlohmann::json& json,
                                                                        quilimage::QuilImageOutputFormat format) {
    json = format.rawValue();
}

quilimage::QuilImageOutputFormat nlohmann::adl_serializer<quilimage::QuilImageOutputFormat>::from_json(
    const nlohmann::json& json) {
    // A non-string JSON value makes get throw nlohmann's type error before any lookup. An unknown
    // string throws other_error 501 carrying the dumped value.
    const auto format = quilimage::QuilImageOutputFormat::fromRawValue(json.get<std::string>());
    if (!format) {
        throw nlohmann::json::other_error::create(501, "unknown image output format " + json.dump(), &json);
    }
    return *format;
}
