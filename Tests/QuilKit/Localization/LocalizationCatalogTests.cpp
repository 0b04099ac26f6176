/*
 * Checks the three pieces behind pattern translation. GraphemeText counts, cuts and tests
 * boundaries in user-perceived characters. CompiledTemplate splits an English pattern at {0}, {1},
 * ... into fixed literals, matches text against them and fills a target template.
 * LoadedLanguageCatalog indexes the compiled patterns by a short key taken from their fixed text
 * and answers lookups, trying direct strings before patterns. Counts, prefixes and suffixes are in
 * characters, while isBoundary takes a byte offset.
 */
#include "QuilKit/Localization/detail/CompiledTemplate.hpp"
#include "QuilKit/Localization/detail/GraphemeText.hpp"
#include "QuilKit/Localization/detail/LoadedLanguageCatalog.hpp"

#include <gtest/gtest.h>

using quilkit::detail::CompiledTemplate;
using quilkit::detail::GraphemeText;
using quilkit::detail::LoadedLanguageCatalog;

namespace {

// Decomposed "é" (e + combining acute) and a family emoji joined by zero-width joiners: one
// user-perceived character each, however many bytes and code points.
const std::string eAcute = "e\u0301";
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// A single-code-point emoji; three of them make a three-character index key in the catalog test.
const std::string thumbs = "\U0001F44D";

// Each row gives the character count and the two-character prefix and suffix, and prefix(99) shows
// that asking past the end returns the whole text. CR LF counts as one character, so "a\r\nb" has
// 3 and its 2-prefix is "a\r\n"; "Straße" has 6 though ß takes two bytes.
TEST(GraphemeText, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string prefix2;
        std::string suffix2;
    };
    for (const Case& c : std::vector<Case>{
             {"", 0, "", ""},
             {"a", 1, "a", "a"},
             {"abc", 3, "ab", "bc"},
             {"a\r\nb", 3, "a\r\n", "\r\nb"},
             {"caf" + eAcute, 4, "ca", "f" + eAcute},
             {family + "!" + family, 3, family + "!", "!" + family},
             {"Stra\u00DFe", 6, "St", "\u00DFe"},
         }) {
        SCOPED_TRACE(c.text);
        const GraphemeText text(c.text);
        EXPECT_EQ(text.count(), c.count);
        EXPECT_EQ(text.prefix(2), c.prefix2);
        EXPECT_EQ(text.suffix(2), c.suffix2);
        EXPECT_EQ(text.prefix(99), c.text);
    }
    // The offset is in bytes: "caf" ends at byte 3, and byte 4 falls between the e and its
    // combining accent.
    const GraphemeText accented("caf" + eAcute);
    EXPECT_TRUE(accented.isBoundary(3));
    EXPECT_FALSE(accented.isBoundary(4)) << "inside the accented character";
}

// Placeholders are taken only in the order {0}, {1}, {2}...; brace text that is not the next index
// stays in a literal, so "a{0}b{2}" gives "a" and "b{2}", and a repeated {0} or a leading {1} or
// {10} is fixed text. The weight is the literals' total characters: "Saved {0} of {1}" gives 6 + 4
// + 0 = 10. A pattern without {0} or with weight under 2 is refused, so "a{0}{1}" (weight 1) fails
// while "{0}{1}ab" (weight 2) compiles.
TEST(CompiledTemplate, CutsTheEnglishPatternAtAscendingPlaceholders) {
    struct Case {
        std::string source;
        std::optional<std::vector<std::string>> literals; // absent: refused
        std::size_t weight;
    };
    for (const Case& c : std::vector<Case>{
             {"Saved {0} of {1}", {{"Saved ", " of ", ""}}, 10},
             {"{0} files", {{"", " files"}}, 6},
             {"{1} before {0}", {{"{1} before ", ""}}, 11},
             {"a{0}b{2}", {{"a", "b{2}"}}, 5},
             {"{0}{1}ab", {{"", "", "ab"}}, 2},
             {"x{0}y{0}", {{"x", "y{0}"}}, 5},
             {"{10}{0}ab", {{"{10}", "ab"}}, 6},
             {"No placeholder", std::nullopt, 0},
             {"{0}", std::nullopt, 0},
             {"{0}x", std::nullopt, 0},
             {"a{0}{1}", std::nullopt, 0},
             {eAcute + "{0}", std::nullopt, 0}, // 3 bytes but 1 character
             {family + "{0}", std::nullopt, 0}, // 18 bytes but 1 character
             {eAcute + "x{0}", {{eAcute + "x", ""}}, 2},
             {family + "!{0}", {{family + "!", ""}}, 2},
         }) {
        SCOPED_TRACE(c.source);
        const auto compiled = CompiledTemplate::compile(c.source, "T");
        ASSERT_EQ(compiled.has_value(), c.literals.has_value());
        if (compiled) {
            EXPECT_EQ(compiled->sourceLiterals(), *c.literals);
            // n placeholders leave n + 1 literals, empty ones included.
            EXPECT_EQ(compiled->placeholderCount(), c.literals->size() - 1);
            EXPECT_EQ(compiled->literalWeight(), c.weight);
            EXPECT_EQ(compiled->targetTemplate(), "T");
        }
    }
}

TEST(CompiledTemplate, MatchesFixedTextOnWholeCharactersOnly) {
    struct Case {
        std::string source;
        std::string text;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"Le{0} ok", "Lea ok", "<a>"},
             {"Le{0} ok", "Le\u0301a ok", std::nullopt},             // "Le" would end inside "é"
             {"{0}\u0301 ok", "x\n\u0301 ok", "<x\n>"},              // after a line break the accent stands alone
             {"{0}\u0301 ok", "caf" + eAcute + " ok", std::nullopt}, // the accent belongs to "é"
         }) {
        SCOPED_TRACE(c.text);
        const auto compiled = CompiledTemplate::compile(c.source, "<{0}>");
        ASSERT_TRUE(compiled);
        EXPECT_EQ(compiled->apply(GraphemeText(c.text)), c.expected);
    }
}

// Only exact {n} tokens whose n indexes values are replaced, in one left-to-right pass, so
// inserted text is never scanned again: "{0}/{1}" with "{1}" and "5" gives "{1}/5". Malformed
// tokens ({01}, {+1}, {}, a lone brace) and out-of-range {2} or {10} are copied unchanged; in
// "{{0}}" only the inner {0} is replaced.
TEST(CompiledTemplate, SubstitutesEveryPlaceholderInOnePass) {
    struct Case {
        std::string target;
        std::vector<std::string_view> values;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"{1}: {0}", {"3", "5"}, "5: 3"},
             {"{0} and {0}", {"x"}, "x and x"},
             {"{0}/{1}", {"{1}", "5"}, "{1}/5"}, // a captured "{1}" is carried over as it is
             {"{1}{0}", {"{0}", "{1}"}, "{1}{0}"},
             {"{2} {01} {+1} {} {", {"a", "b"}, "{2} {01} {+1} {} {"},
             {"{{0}}", {"v"}, "{v}"},
             {"{10}", {"a", "b"}, "{10}"},
         }) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(CompiledTemplate::substitute(c.target, c.values), c.expected);
    }
}

// A match needs every capture non-empty and every literal found in order, so "Saved 3 of " fails
// on an empty {1}. A failed pattern passes to the next one under the same key: "Copy  to x" falls
// from "Copy {0} to {1}" to "Copy {0}" and yields "B: to x". Heavier patterns run first; equal
// weights keep std::map order, where "Ab c{0}z" sorts before "Ab {0} z".
TEST(LoadedLanguageCatalog, TranslatesThroughPatterns) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> templates;
        std::string en;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"prefix indexed", {{"Saved {0} of {1}", "{1}: {0}"}}, "Saved 3 of 5", "5: 3"},
             {"suffix indexed", {{"{0} files", "{0} Dateien"}}, "12 files", "12 Dateien"},
             {"short first literal, suffix indexed", {{"#{0}ab", "Nr. {0}"}}, "#5ab", "Nr. 5"},
             {"prefix of exactly two", {{"Go{0}!!", "<{0}>"}}, "Go far!!", "< far>"},
             {"different fixed text", {{"Saved {0} of {1}", "{1}: {0}"}}, "Saving 3 of 5", std::nullopt},
             {"empty capture at the end", {{"Saved {0} of {1}", "{1}: {0}"}}, "Saved 3 of ", std::nullopt},
             {"empty capture inside", {{"Saved {0} of {1}", "{1}: {0}"}}, "Saved  of 5", std::nullopt},
             {"missing inner literal", {{"Saved {0} of {1}", "{1}: {0}"}}, "Saved 3 from 5", std::nullopt},
             {"2-character text", {{"Hi{0}", "Hallo {0}"}}, "Hi", std::nullopt},
             {"adjacent placeholders", {{"{0}{1} items", "{0}-{1}"}}, "12 items", std::nullopt},
             {"literals shorter than 2", {{"a{0}b", "A{0}B"}}, "aXYZb", std::nullopt},
             {"no {0}", {{"Total", "Summe"}}, "Total", std::nullopt},
             {"{1} before {0} stays fixed text", {{"{1} before {0}", "[{0}]"}}, "{1} before now", "[now]"},
             {"{1} before {0} needs the braces", {{"{1} before {0}", "[{0}]"}}, "x before now", std::nullopt},
             {"captured {1} not replaced again", {{"Saved {0} of {1}", "{0} / {1}"}}, "Saved {1} of 5", "{1} / 5"},
             {"heavier pattern first", {{"Ab {0}", "light"}, {"Ab {0} end", "heavy"}}, "Ab x end", "heavy"},
             {"empty capture tries the next pattern",
              {{"Copy {0} to {1}", "A"}, {"Copy {0}", "B:{0}"}},
              "Copy  to x",
              "B: to x"},
             {"equal weights keep the map order", {{"Ab {0} z", "first"}, {"Ab c{0}z", "second"}}, "Ab c z", "second"},
             {"prefix ends inside a character", {{"Le{0} ok", "<{0}>"}}, "Le\u0301a ok", std::nullopt},
             {"prefix on a boundary", {{"Le{0} ok", "<{0}>"}}, "Lea ok", "<a>"},
             {"inner literal only on whole characters",
              {{"Pick {0}e{1}", "{0}|{1}"}},
              "Pick caf" + eAcute + " or tea",
              "caf" + eAcute + " or t|a"},
             {"emoji index key",
              {{thumbs + thumbs + thumbs + " {0}", "Super: {0}"}},
              thumbs + thumbs + thumbs + " great",
              "Super: great"},
             {"joined emoji is one character", {{family + " {0}", "Familie {0}"}}, family + " home", "Familie home"},
             {"accented suffix key", {{"{0} caf" + eAcute, "{0} Kaffee"}}, "Un caf" + eAcute, "Un Kaffee"},
         }) {
        SCOPED_TRACE(c.label);
        const LoadedLanguageCatalog catalog({}, c.templates);
        EXPECT_EQ(catalog.lookup(std::nullopt, c.en), c.expected);
    }
}

// The key is up to three characters of the first literal, or, when that literal has fewer than
// two, the last up to three of the final literal: "Sav" for both Saved patterns, "Sa" for "Sa{0}",
// "les" for "{0} files". Patterns with neither key ("x{0}y"), an empty target or no {0} are
// dropped. Within a key the weight-10 "b" precedes the weight-6 "a".
TEST(LoadedLanguageCatalog, IndexesPatternsByTheirFixedTextLongestFirst) {
    const LoadedLanguageCatalog catalog({}, {{"Saved {0}", "a"},
                                             {"Saved {0} of {1}", "b"},
                                             {"Sa{0}", "c"},
                                             {"{0} files", "d"},
                                             {"x{0}y", "dropped"},
                                             {"Ignored {0}", ""},
                                             {"No placeholder", "dropped"}});
    ASSERT_EQ(catalog.byPrefix().size(), 2u);
    const auto& sav = catalog.byPrefix().at("Sav");
    ASSERT_EQ(sav.size(), 2u);
    EXPECT_EQ(sav[0].targetTemplate(), "b");
    EXPECT_EQ(sav[1].targetTemplate(), "a");
    EXPECT_EQ(catalog.byPrefix().at("Sa").size(), 1u);
    ASSERT_EQ(catalog.bySuffix().size(), 1u);
    EXPECT_EQ(catalog.bySuffix().at("les").front().targetTemplate(), "d");
}

// The strings table is tried with the key first, then with the English text, and only then are
// patterns tried; an unknown key falls through to the English text.
TEST(LoadedLanguageCatalog, KeyWinsOverEnglishTextAndStringsOverPatterns) {
    const LoadedLanguageCatalog catalog({{"greeting.title", "Hallo (Schlüssel)"}, {"Hello there", "Hallo"}},
                                        {{"Hello {0}", "Servus {0}"}});
    EXPECT_EQ(catalog.lookup(std::string("greeting.title"), "Hello there"), "Hallo (Schlüssel)");
    EXPECT_EQ(catalog.lookup(std::string("unknown.key"), "Hello there"), "Hallo");
    EXPECT_EQ(catalog.lookup(std::nullopt, "Hello there"), "Hallo");
    EXPECT_EQ(catalog.lookup(std::nullopt, "Hello world"), "Servus world");
    EXPECT_EQ(LoadedLanguageCatalog().lookup(std::nullopt, "Hello world"), std::nullopt);
    EXPECT_TRUE(LoadedLanguageCatalog().isEmpty());
}

} // namespace
