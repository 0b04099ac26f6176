/*
 * Checks the design tokens: the QuilProductPalette codes, lookup and JSON form, the agreement
 * between its exact colour stops and its rounded RGB table, how QuilColor::hex reads its argument,
 * and the QuilGlassTokens values. The last test calls one token accessor from two threads at once
 * and expects both calls to return the same object.
 */
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

using quilkit::QuilColor;
using quilkit::QuilGlassTokens;
using quilkit::QuilProductPalette;

TEST(QuilProductPalette, CodesAreExactCaseNames) {
    std::vector<std::string> codes;
    // Every case must round-trip through its raw value.
    for (QuilProductPalette palette : QuilProductPalette::allCases()) {
        codes.push_back(palette.rawValue());
        EXPECT_EQ(QuilProductPalette::fromRawValue(palette.rawValue()), palette);
    }
    // The codes must come in this exact order, which is the order allCases yields them.
    EXPECT_EQ(codes, (std::vector<std::string>{"deepViolet", "deepCrimson", "deepAmber", "deepEmerald", "deepCobalt",
                                               "deepIndigo", "deepAbyss", "deepCoral", "deepCyan"}));
    // Lookup matches the exact spelling only: other capitalisations, partial names and the empty
    // string all give nullopt.
    for (const char* code : {"DeepCobalt", "cobalt", "deepcobalt", ""}) {
        EXPECT_EQ(QuilProductPalette::fromRawValue(code), std::nullopt) << code;
    }
}

TEST(QuilProductPalette, SerialisesAsItsCode) {
    // A palette converts to a bare JSON string holding its code.
    EXPECT_EQ(nlohmann::json(QuilProductPalette(QuilProductPalette::deepAbyss)).dump(), "\"deepAbyss\"");
    EXPECT_EQ(nlohmann::json("deepCoral").get<QuilProductPalette>(), QuilProductPalette::deepCoral);
    // An unknown code and a non-string value both raise a JSON exception instead of producing a
    // default palette.
    EXPECT_THROW(nlohmann::json("deepOcean").get<QuilProductPalette>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<QuilProductPalette>(), nlohmann::json::exception);
}

TEST(QuilProductPalette, RoundedStopsAgreeWithTheExactOnes) {
    // The two tables are kept separately; a typo in either shows up here.
    const auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
    for (QuilProductPalette palette : QuilProductPalette::allCases()) {
        SCOPED_TRACE(palette.rawValue());
        const auto exact = palette.groundStops();
        const auto& table = palette.rgbStops();
        // Index 0, 1 and 2 of rgbStops correspond to topLeft, middle and bottomRight in that
        // order.
        const QuilColor stops[] = {exact.topLeft, exact.middle, exact.bottomRight};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(table[i].r, rounded(stops[i].red), 1e-12) << i;
            EXPECT_NEAR(table[i].g, rounded(stops[i].green), 1e-12) << i;
            EXPECT_NEAR(table[i].b, rounded(stops[i].blue), 1e-12) << i;
            EXPECT_EQ(stops[i].alpha, 1.0);
        }
        EXPECT_EQ(palette.accentColor().alpha, 1.0);
    }
    EXPECT_EQ(QuilProductPalette(QuilProductPalette::deepViolet).groundStops().topLeft, QuilColor::rgb255(70, 42, 125));
    EXPECT_EQ(QuilProductPalette(QuilProductPalette::deepViolet).rgbStops()[0].r, 0.275);
}

TEST(QuilColor, HexIgnoresTheTopByte) {
    // Only the low 24 bits are used, so a set top byte changes nothing.
    EXPECT_EQ(QuilColor::hex(0xFF5CC4FF, 1), QuilColor::hex(0x5CC4FF, 1));
    EXPECT_EQ(QuilColor::hex(0x5CC4FF, 1), QuilProductPalette(QuilProductPalette::deepCobalt).accentColor());
    EXPECT_EQ(QuilColor::hex(0x5CC4FF, 0.5).alpha, 0.5);
    // Red comes from bits 16–23 of the argument, giving 92/255 here.
    EXPECT_EQ(QuilColor::hex(0x5CC4FF).red, 92 / 255.0);
}

TEST(QuilGlassTokens, AccentsMatchTheirPalettesAndWhitesCarryOpacity) {
    EXPECT_EQ(QuilGlassTokens::accentViolet(), QuilProductPalette(QuilProductPalette::deepViolet).accentColor());
    EXPECT_EQ(QuilGlassTokens::accentCyan(), QuilProductPalette(QuilProductPalette::deepCyan).accentColor());
    // The white tokens are pure white, with the opacity carried in alpha.
    EXPECT_EQ(QuilGlassTokens::surface2(), (QuilColor{1, 1, 1, 0.10}));
    EXPECT_EQ(QuilGlassTokens::textPrimary(), (QuilColor{1, 1, 1, 0.96}));
    EXPECT_EQ(QuilGlassTokens::danger(), QuilColor::rgb255(255, 100, 124));
}

TEST(QuilGlassTokens, ConcurrentFirstReadsSeeOneValue) {
    const QuilColor* seen[2] = {nullptr, nullptr};
    // surface2 returns a reference, so the two threads race on the first call, and equal addresses
    // show that both got one shared object.
    std::thread a([&] { seen[0] = &QuilGlassTokens::surface2(); });
    std::thread b([&] { seen[1] = &QuilGlassTokens::surface2(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(*seen[0], (QuilColor{1, 1, 1, 0.10}));
}
