#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace quilimage {

// A straight (not premultiplied) colour, components nominally 0...1. make(...) clamps each
// component into 0...1; fromHex takes 0xRRGGBB (the top byte ignored) and stores `alpha` as
// given; decoding stores values unchanged. Plain value; any thread.
struct QuilRGBAColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;

    static QuilRGBAColor make(double r, double g, double b, double a);
    static QuilRGBAColor fromHex(std::uint32_t hex, double alpha);
    static const QuilRGBAColor white;
    static const QuilRGBAColor black;
    static const QuilRGBAColor clear;

    friend bool operator==(const QuilRGBAColor&, const QuilRGBAColor&) = default;
};

} // namespace quilimage

// Keys "r", "g", "b", "a", all required.
template <>
struct nlohmann::adl_serializer<quilimage::QuilRGBAColor> {
    static void to_json(nlohmann::json& json, const quilimage::QuilRGBAColor& colour);
    static quilimage::QuilRGBAColor from_json(const nlohmann::json& json);
};
