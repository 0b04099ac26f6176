/*
 * Table tests for QuilCarbonKeyMap's two translations. keysym maps a key code to an X keysym or to
 * none. x11Modifiers maps a modifier bit set to an XCB mask, or to none when the set holds a bit
 * without a counterpart.
 */
#include "QuilKit/UI/Hotkeys/QuilCarbonKeyMap.hpp"

#include <gtest/gtest.h>
#include <xcb/xproto.h>

using quilkit::QuilCarbonKeyMap;

TEST(QuilCarbonKeyMap, TranslatesTheSupportedKeysOnly) {
    // Codes the map doesn't support expect nullopt, including 1000, which lies outside the listed
    // codes.
    struct Case { std::uint32_t code; std::optional<std::uint32_t> keysym; };
    for (const Case& c : {Case{0x28, 'k'}, Case{0x00, 'a'}, Case{0x06, 'z'}, Case{0x1D, '0'}, Case{0x19, '9'},
                          Case{0x7A, 0xFFBE}, Case{0x6F, 0xFFC9}, Case{0x7E, 0xFF52}, Case{0x31, 0x20},
                          Case{0x24, 0xFF0D}, Case{0x30, 0xFF09}, Case{0x35, 0xFF1B}, Case{0x33, 0xFF08},
                          Case{0x18, std::nullopt}, Case{0x72, std::nullopt}, Case{1000, std::nullopt}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(QuilCarbonKeyMap::keysym(c.code), c.keysym);
    }
}

TEST(QuilCarbonKeyMap, MapsModifiersAndRefusesUnknownBits) {
    struct Case { std::uint32_t carbon; std::optional<std::uint16_t> x11; };
    // Bits combine: 768 (256 | 512) gives control plus shift. 1024 alone, or 256 with 8192 added,
    // refuses the whole set.
    for (const Case& c : {Case{0, 0}, Case{256, XCB_MOD_MASK_CONTROL}, Case{512, XCB_MOD_MASK_SHIFT},
                          Case{2048, XCB_MOD_MASK_1}, Case{4096, XCB_MOD_MASK_4},
                          Case{768, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},
                          Case{2304, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1}, Case{1024, std::nullopt},
                          Case{256 | 8192, std::nullopt}}) {
        SCOPED_TRACE(c.carbon);
        EXPECT_EQ(QuilCarbonKeyMap::x11Modifiers(c.carbon), c.x11);
    }
}
