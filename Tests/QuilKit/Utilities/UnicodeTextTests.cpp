/*
 * Checks UnicodeText's static helpers by table and by direct comparison: strict UTF-8 validation,
 * trimming of Unicode white space at both ends, full lowercasing, and cutting a prefix by whole
 * characters.
 */
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <gtest/gtest.h>

using quilkit::UnicodeText;

TEST(UnicodeText, ValidatesUtf8Strictly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Each case pairs a byte string with the verdict expected for it; the empty string counts as
    // valid.
    for (const Case& c : std::vector<Case>{
             {"", true},
             {"plain", true},
             {"Türkçe 简体 😀", true},
             {"\xC3", false},             // cut short
             {"\xC0\xAF", false},         // overlong "/"
             {"\xE0\x80\xAF", false},     // overlong
             {"\xED\xA0\x80", false},     // surrogate
             {"\xF4\x90\x80\x80", false}, // past U+10FFFF
             {"\xFF", false},
             {"a\x80", false},
         }) {
        // The same check runs for every entry, so printing the string on failure is what names the
        // case.
        EXPECT_EQ(UnicodeText::isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(UnicodeText::trimmingWhitespace(" \t\n 1.0 \r\n"), "1.0");
    EXPECT_EQ(UnicodeText::trimmingWhitespace("\u00A0\u20281.0\u3000\u0085"), "1.0");
    EXPECT_EQ(UnicodeText::trimmingWhitespace("a b"), "a b");
    EXPECT_EQ(UnicodeText::trimmingWhitespace("  "), "");
    EXPECT_EQ(UnicodeText::trimmingWhitespace("\u200B1\u200B"), "\u200B1\u200B") << "zero width space is not white space";
}

TEST(UnicodeText, LowercasesFullyAndCutsWholeCharacters) {
    EXPECT_EQ(UnicodeText::lowercased("QuilConvert ÇİŞ"), "quilconvert çi̇ş");
    EXPECT_EQ(UnicodeText::prefixCharacters("2024-05-01T10:00:00Z", 10), "2024-05-01");
    // The count is in user-perceived characters: an e with its combining acute stays whole when
    // one character is asked for.
    EXPECT_EQ(UnicodeText::prefixCharacters("e\u0301e\u0301", 1), "e\u0301");
    // A count past the end returns the whole string.
    EXPECT_EQ(UnicodeText::prefixCharacters("ab", 10), "ab");
}
