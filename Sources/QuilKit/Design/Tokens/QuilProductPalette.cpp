/*
 * Backs each palette case with one row of a fixed table, reached by using the enum value as an
 * index. Codes come from that table: rawValue reads a row, and fromRawValue searches allCases for
 * a matching code. Colour accessors turn the row's 0 to 255 integers into opaque colours, and
 * rgbStops returns the stored rounded values directly. The JSON serializer reads and writes only
 * the code, so decoding goes through fromRawValue.
 */
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {
namespace {

// Components on the 0 to 255 scale.
struct RGB {
    int r, g, b;
};

// A palette's code, its accent colour and three gradient stops as integers, plus the same stops
// rounded to three decimals.
struct PaletteRow {
    std::string_view code;
    RGB accent;
    RGB topLeft;
    RGB middle;
    RGB bottomRight;
    std::array<QuilRGBTriple, 3> rounded;
};

// Declaration order: the order of allCases. The rounded tables are kept as written rather than
// computed, so they stay exactly the published values.
const std::array<PaletteRow, 9> rows{{
    {"deepViolet", {169, 139, 255}, {70, 42, 125}, {49, 31, 89}, {29, 19, 59},
     {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}}},
    {"deepCrimson", {255, 107, 157}, {122, 34, 72}, {74, 22, 52}, {36, 13, 29},
     {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}}},
    {"deepAmber", {255, 169, 92}, {120, 60, 30}, {74, 37, 21}, {36, 19, 12},
     {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}}},
    {"deepEmerald", {71, 230, 193}, {21, 98, 86}, {16, 63, 61}, {11, 33, 36},
     {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}}},
    {"deepCobalt", {92, 196, 255}, {29, 78, 137}, {22, 51, 94}, {13, 28, 56},
     {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}}},
    {"deepIndigo", {124, 164, 255}, {36, 52, 122}, {24, 35, 86}, {13, 20, 51},
     {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}}},
    {"deepAbyss", {102, 217, 239}, {31, 74, 92}, {21, 52, 69}, {12, 31, 43},
     {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}}},
    {"deepCoral", {244, 114, 208}, {110, 31, 99}, {71, 22, 69}, {36, 11, 38},
     {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}}},
    {"deepCyan", {56, 232, 255}, {13, 86, 104}, {11, 58, 74}, {7, 32, 43},
     {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}}},
}};

// The enum value is the index, so rows must follow the enum's declaration order; for example,
// deepAmber (2) reads the third row.
const PaletteRow& row(QuilProductPalette palette) { return rows[palette.value()]; }

// rgb255 defaults alpha to 1, so every result is opaque; {70, 42, 125} gives 70 / 255 ≈ 0.2745 for
// red, which rgbStops rounds to 0.275.
QuilColor color(RGB c) { return QuilColor::rgb255(c.r, c.g, c.b); }

} // namespace

std::string QuilProductPalette::rawValue() const { return std::string(row(*this).code); }

// A linear search over nine cases with an exact, case-sensitive comparison: "deepviolet" finds
// nothing.
std::optional<QuilProductPalette> QuilProductPalette::fromRawValue(std::string_view code) {
    for (QuilProductPalette palette : allCases()) {
        if (row(palette).code == code) {
            return palette;
        }
    }
    return std::nullopt;
}

// Built once on first call, in declaration order.
const std::vector<QuilProductPalette>& QuilProductPalette::allCases() {
    static const std::vector<QuilProductPalette> cases{deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt,
                                                       deepIndigo, deepAbyss,   deepCoral, deepCyan};
    return cases;
}

QuilColor QuilProductPalette::accentColor() const { return color(row(*this).accent); }

// The stops run top-left, middle, bottom-right, each divided by 255.
QuilGroundStops QuilProductPalette::groundStops() const {
    const PaletteRow& r = row(*this);
    return {color(r.topLeft), color(r.middle), color(r.bottomRight)};
}

// A reference into the static table, so it stays valid for the whole program.
const std::array<QuilRGBTriple, 3>& QuilProductPalette::rgbStops() const { return row(*this).rounded; }

} // namespace quilkit

// Anything but a string throws type_error 302; a string that names no case throws other_error 501,
// quoting the JSON value.
quilkit::QuilProductPalette nlohmann::adl_serializer<quilkit::QuilProductPalette>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "a palette must be a string", &json);
    }
    // get_ref is valid here only because the string check above has already passed.
    if (auto palette = quilkit::QuilProductPalette::fromRawValue(json.get_ref<const std::string&>())) {
        return *palette;
    }
    throw nlohmann::json::other_error::create(501, "unknown palette " + json.dump(), &json);
}

// Writes the code as a plain string, which from_json accepts, so a palette round-trips unchanged.
void nlohmann::adl_serializer<quilkit::QuilProductPalette>::to_json(nlohmann::json& json,
                                                                    quilkit::QuilProductPalette palette) {
    json = palette.rawValue();
}
