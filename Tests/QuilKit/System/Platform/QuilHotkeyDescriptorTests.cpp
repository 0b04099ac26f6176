/*
 * Checks the hotkey descriptor, a key code paired with a modifier mask: its two preset masks, a
 * JSON form holding exactly keyCode and carbonModifiers, strict decoding of both as unsigned
 * 32-bit integers, and equality and hashing over both fields.
 */
#include "QuilKit/System/Platform/QuilHotkeyDescriptor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

using quilkit::QuilHotkeyDescriptor;

TEST(QuilHotkeyDescriptor, PresetsIncludeCommand) {
    EXPECT_EQ(QuilHotkeyDescriptor::cmdShiftFlag, 768u);
    EXPECT_EQ(QuilHotkeyDescriptor::cmdOptionFlag, 2304u);
    // Both presets must carry the 256 bit, which the test name ties to Command.
    EXPECT_NE(QuilHotkeyDescriptor::cmdShiftFlag & 256u, 0u);
    EXPECT_NE(QuilHotkeyDescriptor::cmdOptionFlag & 256u, 0u);
}

TEST(QuilHotkeyDescriptor, EncodesExactlyItsTwoKeysInOrder) {
    const QuilHotkeyDescriptor descriptor{40, 768};
    // ordered_json keeps insertion order, so the dump also checks that keyCode is written before
    // carbonModifiers.
    const nlohmann::ordered_json ordered = descriptor;
    EXPECT_EQ(ordered.dump(), R"({"keyCode":40,"carbonModifiers":768})");
    const nlohmann::json plain = descriptor;
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain.get<QuilHotkeyDescriptor>(), descriptor);
}

TEST(QuilHotkeyDescriptor, DecodingNeedsBothKeysAsUnsigned32BitIntegers) {
    // Each text lacks a key, gives one as a negative number, a string, a fraction or 2^32, or is
    // not an object, and each must throw.
    for (const char* text : {R"({"keyCode":40})", R"({"carbonModifiers":768})", R"({"keyCode":-1,"carbonModifiers":768})",
                             R"({"keyCode":40,"carbonModifiers":"768"})", R"({"keyCode":40.5,"carbonModifiers":768})",
                             R"({"keyCode":4294967296,"carbonModifiers":768})", R"([40,768])", R"(null)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(nlohmann::json::parse(text).get<QuilHotkeyDescriptor>(), nlohmann::json::exception);
    }
    // Key order does not matter, unknown keys are ignored and 4294967295, the largest 32-bit
    // value, is accepted.
    EXPECT_EQ(nlohmann::json::parse(R"({"carbonModifiers":2304,"keyCode":4294967295,"extra":1})").get<QuilHotkeyDescriptor>(),
              (QuilHotkeyDescriptor{4294967295u, 2304}));
}

TEST(QuilHotkeyDescriptor, EqualsAndHashesOverBothFields) {
    const std::unordered_set<QuilHotkeyDescriptor> set{{40, 768}, {40, 768}, {40, 2304}, {38, 768}};
    EXPECT_EQ(set.size(), 3u);
    // Swapping the two values gives a different descriptor, so the fields are not compared as an
    // unordered pair.
    EXPECT_NE((QuilHotkeyDescriptor{40, 768}), (QuilHotkeyDescriptor{768, 40}));
}
