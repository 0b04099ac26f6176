/*
 * Tests the credits formatter's pure functions through tables: credit amounts per language, byte
 * sizes, reading a typed spending cap, and writing a cap back as editable text. A round-trip check
 * over fixed and seeded random caps shows that reading back written text gives the cap to the
 * cent. expectEverything gathers all checks so they run twice: once as is, and once with a
 * comma-decimal C locale in force while a QApplication exists, where every output and reading must
 * stay the same.
 */
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "Support/CommaDecimalLocale.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using namespace quilkit;

namespace {

// Non-finite inputs that every formatter must turn into "0" or an empty text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expectCredits() {
    struct Case {
        double credits;
        QuilLanguage language;
        std::string text;
    };
    // From 100 up amounts round to whole credits with grouping, below 100 to at most two decimals
    // without trailing zeros; ties go half to even (0.125 to 0.12, 100.5 to 100, 101.5 to 102).
    // Negative and non-finite amounts show 0; Turkish, German and Brazilian Portuguese group with
    // dots and use a decimal comma, Simplified Chinese groups with commas.
    for (const Case& c : std::vector<Case>{
             {0, QuilLanguage::en, "0"},
             {5, QuilLanguage::en, "5"},
             {2.004, QuilLanguage::en, "2"},
             {12.5, QuilLanguage::en, "12.5"},
             {2.95, QuilLanguage::en, "2.95"},
             {150.7, QuilLanguage::en, "151"},
             {1234.4, QuilLanguage::en, "1,234"},
             {2500, QuilLanguage::en, "2,500"},
             {99.999, QuilLanguage::en, "100"},
             {99.95, QuilLanguage::en, "99.95"},
             {0.001, QuilLanguage::en, "0"},
             {0.125, QuilLanguage::en, "0.12"}, // half to even
             {100.5, QuilLanguage::en, "100"},
             {101.5, QuilLanguage::en, "102"},
             {-3, QuilLanguage::en, "0"},
             {inf, QuilLanguage::en, "0"},
             {-inf, QuilLanguage::en, "0"},
             {nan, QuilLanguage::en, "0"},
             {1234.4, QuilLanguage::tr, "1.234"},
             {2500, QuilLanguage::tr, "2.500"},
             {12.5, QuilLanguage::tr, "12,5"},
             {0.5, QuilLanguage::tr, "0,5"},
             {1234567, QuilLanguage::de, "1.234.567"},
             {12.5, QuilLanguage::ptBR, "12,5"},
             {1234, QuilLanguage::zhHans, "1,234"},
         }) {
        SCOPED_TRACE(::testing::Message() << c.credits << " in " << c.language.rawValue());
        EXPECT_EQ(QuilCreditsUIFormatter::formatCredits(c.credits, c.language), c.text);
    }
}

void expectBytes() {
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    // Zero and negative sizes give empty text; below 2^30 bytes whole MB (500000000 / 1048576 ≈
    // 476.8, shown as 477), from 2^30 GB with one decimal, so 2^30 - 1 rounds up to "1024 MB".
    for (const Case& c : std::vector<Case>{
             {0, ""},
             {-1, ""},
             {1000, "0 MB"},
             {1073741824, "1.0 GB"},
             {1073741823, "1024 MB"},
             {4700000000, "4.4 GB"},
             {500000000, "477 MB"},
             {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
         }) {
        EXPECT_EQ(QuilCreditsUIFormatter::formatBytes(c.bytes), c.text) << c.bytes;
    }
}

void expectLimitInputs() {
    struct Case {
        std::string text;
        QuilLimitInput result;
    };
    // Valid with no value means no cap: blank input and zero both read this way.
    const QuilLimitInput noCap{.valid = true, .value = std::nullopt};
    const QuilLimitInput invalid{.valid = false, .value = std::nullopt};
    // Outer whitespace, including a no-break space, is trimmed; inner spaces group with a decimal
    // comma, and a lone dot is a decimal point, so "1.000" is 1. Mixed separators, negatives,
    // words for infinity or NaN, hex, trailing text, and a tab or no-break space inside the number
    // are invalid; "1e999" overflows and is invalid, while "1e-999" underflows to zero and means
    // no cap.
    for (const Case& c : std::vector<Case>{
             {"", noCap},
             {"    ", noCap},
             {"\n\t ", noCap},
             {"0", noCap},
             {"0.000", noCap},
             {"-0", noCap},
             {"1e-999", noCap}, // below the smallest double: zero
             {"  1 500,5  ", {true, 1500.5}},
             {"1,000.5", invalid},
             {"1.000", {true, 1}},
             {"1e3", {true, 1000}},
             {"+5", {true, 5}},
             {".5", {true, 0.5}},
             {"\u00A012\n", {true, 12}},
             {"-5", invalid},
             {"abc", invalid},
             {"inf", invalid},
             {"+inf", invalid},
             {"Infinity", invalid},
             {"nan", invalid},
             {"NaN", invalid},
             {"1e999", invalid},
             {"++5", invalid},
             {"+-5", invalid},
             {"+", invalid},
             {".", invalid},
             {"1e", invalid},
             {"0x10", invalid},
             {"12abc", invalid},
             {"1\t000", invalid},
             {"1\u00A0000", invalid},
         }) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(QuilCreditsUIFormatter::parseLimitInput(c.text), c.result);
    }
}

void expectEditableTexts() {
    struct Case {
        std::optional<double> value;
        std::string text;
    };
    // Empty for no value, zero, negative or non-finite; otherwise rounded to cents, whole amounts
    // without decimals and others with two, never grouped, and large values as full integer
    // digits.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, ""},
             {0, ""},
             {-1, ""},
             {nan, ""},
             {inf, ""},
             {50, "50"},
             {50.004, "50"},
             {12.5, "12.50"},
             {1234.5, "1234.50"},
             {0.004, "0"},
             {0.01, "0.01"},
             {9223372036854775808.0, "9223372036854775808"},
             {1e19, "10000000000000000000"},
         }) {
        EXPECT_EQ(QuilCreditsUIFormatter::editableNumberText(c.value), c.text) << c.value.value_or(-999);
    }
    // Far beyond any integer type: still the whole number's digits.
    EXPECT_EQ(QuilCreditsUIFormatter::editableNumberText(1e300).size(), 301U);
    // 0.004 is written as "0", which reads back as no cap rather than a tiny one.
    EXPECT_EQ(QuilCreditsUIFormatter::parseLimitInput(QuilCreditsUIFormatter::editableNumberText(0.004)),
              (QuilLimitInput{.valid = true, .value = std::nullopt}));
}

// parseLimitInput(editableNumberText(x)) is x to two decimals, for caps from 0.01 to below 2^63.
void expectRoundTrips() {
    // Half-cent ties plus values near 2^52, 2^53, 2^62 and the largest double below 2^63, where
    // doubles lose their fractional digits.
    std::vector<double> caps{0.01, 0.015, 0.994, 0.995, 0.996, 1, 12.345, 50.004, 99.999, 1000000.25,
                             4503599627370495.5, 9007199254740993.0, 4611686018427387904.0,
                             std::nextafter(9223372036854775808.0, 0.0)};
    // A fixed seed gives the same random caps on every run.
    std::mt19937_64 random(33);
    // Caps run from 10^-2 = 0.01 up to 10^18.96 ≈ 9.1e18, below 2^63 ≈ 9.22e18.
    std::uniform_real_distribution<double> exponent(-2, 18.96);
    for (int i = 0; i < 2000; ++i) {
        caps.push_back(std::pow(10.0, exponent(random)));
    }
    for (const double x : caps) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << x);
        const QuilLimitInput read = QuilCreditsUIFormatter::parseLimitInput(QuilCreditsUIFormatter::editableNumberText(x));
        ASSERT_TRUE(read.valid);
        ASSERT_TRUE(read.value.has_value());
        // Within half a cent of x, and itself a whole number of cents (exactly, where doubles
        // still have cents).
        EXPECT_LE(std::fabs(*read.value - x), 0.005 + x * 1e-15);
        // Above 1e13 the value in cents passes 1e15, close to 2^53, so cents are no longer exact
        // and the check is skipped.
        if (x < 1e13) {
            const double cents = *read.value * 100;
            EXPECT_LE(std::fabs(cents - std::round(cents)), cents * 1e-15);
        }
    }
}

void expectEverything() {
    expectCredits();
    expectBytes();
    expectLimitInputs();
    expectEditableTexts();
    expectRoundTrips();
}

} // namespace

TEST(QuilCreditsUIFormatter, FormatsAndReadsBackCreditsSizesAndCaps) { expectEverything(); }

TEST(QuilCreditsUIFormatter, KeepsItsOutputsUnderACommaDecimalLocaleWithAnApplicationAlive) {
    ASSERT_NE(QApplication::instance(), nullptr);
    // Switches the process's C locale to one with a decimal comma for the rest of the test.
    quiltest::CommaDecimalLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no German locale available";
    }
    // printf uses the C locale, so "1,5" proves the switch took effect before the tables run.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is really in force";
    expectEverything();
}
