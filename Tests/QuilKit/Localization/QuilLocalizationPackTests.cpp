/*
 * Checks how a localization pack is read from and written to JSON. fromJSON accepts any subset of
 * its six keys, treats null as absent and ignores every other key. Malformed text, a non-object
 * document or a wrongly typed value throws QuilLocalizationPackError, which carries a kind and the
 * offending key. toJSON writes all six keys, and both toJSON/fromJSON and the nlohmann conversions
 * give back an equal pack.
 */
#include "QuilKit/Localization/QuilLocalizationPack.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using quilkit::QuilLocalizationPack;
using quilkit::QuilLocalizationPackError;

namespace {

// Builds the expected pack for a case. nativeName and englishName keep their defaults, so a case
// that needs them sets them afterwards, as the first case does inside its lambda.
QuilLocalizationPack pack(std::string code, bool isRTL = false, std::map<std::string, std::string> strings = {},
                          std::map<std::string, std::string> templates = {}) {
    QuilLocalizationPack result;
    result.code = std::move(code);
    result.isRTL = isRTL;
    result.strings = std::move(strings);
    result.templates = std::move(templates);
    return result;
}

TEST(QuilLocalizationPack, ReadsAnySubsetOfItsKeys) {
    struct Case {
        const char* label;
        const char* json;
        QuilLocalizationPack expected;
    };
    // Each case compares the whole pack with operator==, so a field read from the wrong key, or
    // left non-default, fails. The flat case shows that an object of bare translations is not a
    // pack: its keys are simply ignored.
    for (const Case& c : std::vector<Case>{
             {"everything",
              R"({"code":"de","nativeName":"Deutsch","englishName":"German","isRTL":false,
                  "strings":{"Done":"Fertig"},"templates":{"Saved {0}":"{0} gespeichert"}})",
              [] {
                  auto full = pack("de", false, {{"Done", "Fertig"}}, {{"Saved {0}", "{0} gespeichert"}});
                  full.nativeName = "Deutsch";
                  full.englishName = "German";
                  return full;
              }()},
             {"nothing", "{}", pack("")},
             {"nulls count as absent",
              R"({"code":null,"nativeName":null,"englishName":null,"isRTL":null,"strings":null,"templates":null})",
              pack("")},
             {"other keys ignored", R"({"isRTL":true,"version":3,"authors":["x"]})", pack("", true)},
             {"a flat object reads as an empty pack", R"({"Done":"Fertig"})", pack("")},
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(QuilLocalizationPack::fromJSON(c.json), c.expected);
    }
}

TEST(QuilLocalizationPack, RefusesMalformedDocumentsAndWrongTypes) {
    using Kind = QuilLocalizationPackError::Kind;
    struct Case {
        const char* json;
        Kind kind;
        const char* key;
    };
    // Parse and shape errors carry an empty key. A bad top-level value names its key, and a bad
    // entry inside a map is named as map.entry, e.g. strings.Count. The integer 1 is refused for
    // isRTL, so numbers are not taken as booleans.
    for (const Case& c : std::vector<Case>{
             {"{", Kind::invalidJSON, ""},
             {"", Kind::invalidJSON, ""},
             {"{\"code\":\"\xff\"}", Kind::invalidJSON, ""},
             {"[]", Kind::notAnObject, ""},
             {"\"de\"", Kind::notAnObject, ""},
             {R"({"code":5})", Kind::typeMismatch, "code"},
             {R"({"nativeName":[]})", Kind::typeMismatch, "nativeName"},
             {R"({"englishName":{}})", Kind::typeMismatch, "englishName"},
             {R"({"isRTL":"true"})", Kind::typeMismatch, "isRTL"},
             {R"({"isRTL":1})", Kind::typeMismatch, "isRTL"},
             {R"({"strings":[]})", Kind::typeMismatch, "strings"},
             {R"({"strings":{"Done":"Fertig","Count":3}})", Kind::typeMismatch, "strings.Count"},
             {R"({"strings":{"Done":null}})", Kind::typeMismatch, "strings.Done"},
             {R"({"strings":{"Done":"Fertig"},"templates":"none"})", Kind::typeMismatch, "templates"},
         }) {
        SCOPED_TRACE(c.json);
        // If fromJSON returns, the case fails as accepted. An exception of any other type leaves
        // the loop and fails the whole test.
        try {
            QuilLocalizationPack::fromJSON(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const QuilLocalizationPackError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.key(), c.key);
        }
    }
}

TEST(QuilLocalizationPack, WritesAllSixKeysAndReadsBackEqual) {
    const QuilLocalizationPack empty;
    // Comparing parsed documents makes key order and spacing irrelevant; only the six keys and
    // their default values count.
    const auto written = nlohmann::json::parse(empty.toJSON());
    EXPECT_EQ(written, nlohmann::json::parse(R"({"code":"","nativeName":"","englishName":"","isRTL":false,
                                                 "strings":{},"templates":{}})"));

    // The empty-string key and the accented text must survive the round trip unchanged.
    auto full = pack("pt-BR", false, {{"Done", "Concluído"}, {"", "vazio"}}, {{"{0} files", "{0} arquivos"}});
    full.nativeName = "Português (Brasil)";
    full.englishName = "Portuguese (Brazil)";
    EXPECT_EQ(QuilLocalizationPack::fromJSON(full.toJSON()), full);
    EXPECT_EQ(nlohmann::json(full).get<QuilLocalizationPack>(), full);
    // A pack that shares only the code must compare unequal, so equality looks beyond the code.
    EXPECT_NE(full, pack("pt-BR"));
}

} // namespace
