/*
 * Checks how QuilProcessError turns into text: the fixed messages are translated per language with
 * an English fallback, while a non-zero exit shows the trimmed standard error or, when that is
 * blank, the exit code. what() always holds the English or untranslated text. It also checks that
 * QuilProcessResult decodes its output bytes as UTF-8, replacing ill-formed sequences.
 */
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/System/Process/QuilProcessResult.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quilkit::QuilLanguage;
using quilkit::QuilProcessError;
using quilkit::QuilProcessResult;

TEST(QuilProcessError, TranslatedCasesFollowTheLanguage) {
    struct Case {
        QuilProcessError error;
        std::string english;
        std::string turkish;
    };
    for (const Case& c : std::vector<Case>{
             {QuilProcessError::binaryNotFound("ffmpeg"), "Required executable 'ffmpeg' was not found.",
              "Gerekli 'ffmpeg' aracı bulunamadı."},
             {QuilProcessError::cancelled(), "Operation cancelled.", "İşlem iptal edildi."}}) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.error.description(QuilLanguage::en), c.english);
        EXPECT_EQ(c.error.description(QuilLanguage::tr), c.turkish);
        // German has no translation, so it falls back to English.
        EXPECT_EQ(c.error.description(QuilLanguage::de), c.english);
        EXPECT_EQ(std::string(c.error.what()), c.english);
    }
}

TEST(QuilProcessError, DescriptionIsResolvedWhenReadAndWhatStaysEnglish) {
    const QuilProcessError error = QuilProcessError::cancelled();
    // The no-argument description reads the current language on each call, while what() stays
    // English; switching back to English keeps later tests unaffected.
    QuilLanguage::setCurrent(QuilLanguage::tr);
    EXPECT_EQ(error.description(), "İşlem iptal edildi.");
    EXPECT_EQ(std::string(error.what()), "Operation cancelled.");
    QuilLanguage::setCurrent(QuilLanguage::en);
    EXPECT_EQ(error.description(), "Operation cancelled.");
}

TEST(QuilProcessError, NonZeroExitShowsTrimmedStandardErrorElseTheCode) {
    struct Case {
        std::int32_t code;
        std::string stderrText;
        std::string expected;
    };
    // Whitespace, including \r, is trimmed at both ends but kept inside. Unicode spaces such as
    // U+00A0, U+2028 and U+3000 also count, so case 5 is blank. Invalid UTF-8 in case 255 is
    // passed through unchanged.
    for (const Case& c : std::vector<Case>{
             {1, "  boom: bad input\n", "boom: bad input"},
             {2, "\n line one\nline two \r\n", "line one\nline two"},
             {3, " \n\t\r ", "Process exited with code 3."},
             {4, "", "Process exited with code 4."},
             {5, "\u00A0\u2028\u3000", "Process exited with code 5."},
             {-1, "\n", "Process exited with code -1."},
             {255, "\xC3 broken\n", "\xC3 broken"}}) {
        SCOPED_TRACE(c.code);
        const QuilProcessError error = QuilProcessError::nonZeroExit(c.code, c.stderrText);
        EXPECT_EQ(error.kind(), QuilProcessError::Kind::nonZeroExit);
        EXPECT_EQ(error.exitCode(), c.code);
        EXPECT_EQ(error.stderrText(), c.stderrText);
        EXPECT_EQ(error.description(QuilLanguage::en), c.expected);
        // Process output is shown as it was written, so the Turkish text matches the English.
        EXPECT_EQ(error.description(QuilLanguage::tr), c.expected) << "never translated";
        EXPECT_EQ(std::string(error.what()), c.expected);
    }
}

TEST(QuilProcessResult, StringsReplaceEachIllFormedSequenceOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Each maximal subpart becomes one U+FFFD. E2 82 is a valid prefix cut off by 'x', so it
    // yields one mark. After F0 the byte 80 is not allowed, and after ED the byte A0 is not either
    // (it would encode a surrogate), so every byte there gets its own mark. NUL passes through.
    for (const Case& c : std::vector<Case>{
             {"plain", "plain"},
             {"caf\xC3\xA9", "café"},
             {"a\xC3", "a" + fffd},                         // cut short at the end
             {"\xA9" "b", fffd + "b"},                       // stray continuation byte
             {"\xE2\x82" "x", fffd + "x"},                   // one maximal subpart, one mark
             {"\xF0\x80\x80\x80", fffd + fffd + fffd + fffd}, // overlong
             {"\xED\xA0\x80", fffd + fffd + fffd},           // surrogate
             {"\xFF", fffd},
             {std::string("nul\0in", 6), std::string("nul\0in", 6)}}) {
        SCOPED_TRACE(c.text);
        // Both streams get the same bytes, so stdoutString and stderrString must decode them
        // identically.
        const QuilProcessResult result{.exitCode = 0,
                                       .stdout = std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()),
                                       .stderr = std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())};
        EXPECT_EQ(result.stdoutString(), c.text);
        EXPECT_EQ(result.stderrString(), c.text);
    }
}
