/*
 * Checks how the AI model catalog document decodes from JSON, encodes back and answers queries.
 * The decoding tests take fixture JSON, spoil one field at a time, and expect a QuilDecodingError
 * for the whole document, while optional fields may be absent or null. Other tests cover the
 * localized text fallback, RAM-fit classification against a given host memory, lookup of models
 * and providers with catalog order kept, and the free-pricing rule. Each test builds its own
 * values, so none depends on another's state.
 */
#include "QuilKit/Cloud/AI/QuilAIModelCatalogDocument.hpp"
#include "QuilKit/Cloud/AICatalogFixtures.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace quilkit;
using nlohmann::json;
using quiltest::catalogDocumentJSON;
using quiltest::catalogModelJSON;

namespace {

// Wraps the given models in a fixture document and decodes it. A decoding failure propagates as an
// exception, so any test expecting success fails on bad input.
QuilAIModelCatalogDocument documentWith(std::vector<json> models) {
    return catalogDocumentJSON(json(models)).get<QuilAIModelCatalogDocument>();
}

} // namespace

TEST(QuilAIModelCatalogDocument, DecodesWithEmptyModelsAndAbsentOrNullOptionalFields) {
    // An empty models array is valid and decodes to an empty list rather than failing.
    EXPECT_TRUE(catalogDocumentJSON(json::array()).get<QuilAIModelCatalogDocument>().models.empty());

    json withNulls = catalogModelJSON("a");
    // Each listed optional field is set to JSON null explicitly, so the second model checks that
    // null decodes the same as an absent key.
    for (const char* key : {"pricing", "performance", "localSpecs", "releaseDate", "knowledgeCutoff", "license"}) {
        withNulls[key] = nullptr;
    }
    const auto document = documentWith({catalogModelJSON("plain"), withNulls});
    ASSERT_EQ(document.models.size(), 2u);
    // Index 1 is the model with nulls; its optionals come out empty instead of throwing.
    EXPECT_FALSE(document.models[1].pricing);
    EXPECT_FALSE(document.models[1].license);
}

TEST(QuilAIModelCatalogDocument, OneBadFieldAnywhereFailsTheWholeDocument) {
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
    };
    // Each case breaks one field of model b while model a stays valid, so a throw shows that one
    // bad model rejects the whole document rather than being skipped. The cases are missing or
    // null required fields, values of the wrong JSON kind, and numbers that do not fit an integer
    // field: 8192.5 has a fraction, and 1e19 is rejected too.
    for (const Case& c : std::vector<Case>{
             {"aliases missing", [](json& m) { m.erase("aliases"); }},
             {"aliases null", [](json& m) { m["aliases"] = nullptr; }},
             {"pricing as text", [](json& m) { m["pricing"] = "free"; }},
             {"license as number", [](json& m) { m["license"] = 3; }},
             {"fractional integer", [](json& m) { m["contextWindow"] = 8192.5; }},
             {"integer beyond 64 bits", [](json& m) { m["contextWindow"] = 1e19; }},
             {"Boolean for an integer", [](json& m) { m["sortOrder"] = true; }},
             {"number for a Boolean", [](json& m) { m["supportsTemperature"] = 1; }},
             {"Boolean for a double", [](json& m) { m["defaultTemperature"] = false; }},
             {"capability missing", [](json& m) { m["capabilities"].erase("audioOutput"); }},
             {"local spec of wrong type", [](json& m) { m["localSpecs"] = {{"minRamGb", "8"}}; }},
             {"summary without tr", [](json& m) { m["summary"].erase("tr"); }},
         }) {
        // All cases share one assertion, so the trace names the failing case in the output.
        SCOPED_TRACE(c.name);
        json bad = catalogModelJSON("b");
        c.spoil(bad);
        // Model a comes first and is valid, so any throw must come from the spoiled b.
        EXPECT_THROW(catalogDocumentJSON(json::array({catalogModelJSON("a"), bad})).get<QuilAIModelCatalogDocument>(),
                     QuilDecodingError);
    }
    // An integral number written with a fraction of zero is an integer.
    json whole = catalogModelJSON("w");
    // 8192.0 has a zero fraction, so unlike 8192.5 above it decodes as the integer 8192.
    whole["contextWindow"] = 8192.0;
    EXPECT_EQ(documentWith({whole}).models[0].contextWindow, 8192);
}

TEST(QuilAIModelCatalogDocument, EncodingLeavesAbsentFieldsOutAndRoundTrips) {
    json source = catalogModelJSON("m");
    source["pricing"] = {{"currency", "USD"}, {"inputPer1M", 0.5}, {"freeTierAvailable", false}};
    source["localSpecs"] = {{"appleSiliconOptimized", true}, {"mlxRepo", "org/repo"}, {"minRamGb", 8}};
    const auto document = documentWith({source});
    // Encoding omits keys whose optionals are empty: license was never set, and outputPer1M was
    // left out of the pricing object.
    const json written = document;
    const json& model = written["models"][0];
    EXPECT_FALSE(model.contains("license"));
    EXPECT_FALSE(model["pricing"].contains("outputPer1M"));
    EXPECT_TRUE(model["localSpecs"]["appleSiliconOptimized"].get<bool>());
    EXPECT_EQ(model["localSpecs"]["mlxRepo"], "org/repo");
    // Decoding the written JSON again gives a document equal to the first decode.
    EXPECT_EQ(written.get<QuilAIModelCatalogDocument>(), document);

    // Only sourceUrl and origin are set, so etag stays empty and must be absent from the encoded
    // meta. The origin enum encodes as its lowercase raw text.
    QuilAIModelSyncMeta meta{.sourceUrl = "https://x.invalid/m.json", .origin = QuilAICatalogOrigin::remote};
    const json metaJSON = meta;
    EXPECT_FALSE(metaJSON.contains("etag"));
    EXPECT_EQ(metaJSON["origin"], "remote");
    EXPECT_EQ(metaJSON.get<QuilAIModelSyncMeta>(), meta);
}

TEST(QuilAIModelCatalogDocument, SyncMetaOriginMatchesExactly) {
    const auto meta = [](const char* origin) {
        return json{{"sourceUrl", "u"}, {"origin", origin}}.get<QuilAIModelSyncMeta>();
    };
    EXPECT_EQ(meta("localCache").origin, QuilAICatalogOrigin::localCache);
    // Origin text must match exactly: localCache decodes but LocalCache throws. The next line
    // shows that a meta without sourceUrl also throws.
    EXPECT_THROW(meta("LocalCache"), QuilDecodingError);
    EXPECT_THROW((json{{"origin", "remote"}}.get<QuilAIModelSyncMeta>()), QuilDecodingError);
    // fromRawValue on the RAM-fit enum is also case-sensitive, and it returns an empty optional
    // instead of throwing.
    EXPECT_FALSE(QuilAIRamFit::fromRawValue("Tight"));
    EXPECT_EQ(QuilAIRamFit::fromRawValue("tight"), QuilAIRamFit::tight);
}

TEST(QuilAILocalizedText, ChoosesTheLanguageAndFallsBackOnEmpty) {
    struct Case {
        QuilAILocalizedText text;
        QuilLanguage language;
        std::string expected;
    };
    // The first text serves tr, and the second serves de and en. An empty choice falls back to the
    // other text, a single space counts as non-empty, and two empty texts give an empty result.
    for (const Case& c : std::vector<Case>{
             {{"", "English"}, QuilLanguage::tr, "English"},
             {{"Türkçe", "English"}, QuilLanguage::de, "English"},
             {{"Türkçe", ""}, QuilLanguage::en, "Türkçe"},
             {{" ", "English"}, QuilLanguage::tr, " "},
             {{"", ""}, QuilLanguage::tr, ""},
         }) {
        // Cases are traced by their expected text, because the struct holds no name.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text.resolved(c.language), c.expected);
    }
    // The list form follows the same rule: for tr, an empty first list falls back to the second.
    const QuilAILocalizedList list{{}, {"a", "b"}};
    EXPECT_EQ(list.resolved(QuilLanguage::tr), (std::vector<std::string>{"a", "b"}));
}

TEST(QuilAIModelSpec, RamFitFollowsTheLocalNeeds) {
    struct Case {
        const char* deployment;
        std::optional<QuilAILocalModelSpecs> specs;
        double host;
        QuilAIRamFit expected;
    };
    const QuilAILocalModelSpecs none{};
    const QuilAILocalModelSpecs upsideDown{.minRamGb = 16, .recommendedRamGb = 8};
    const QuilAILocalModelSpecs minimumOnly{.minRamGb = 16};
    // Each case sets only deployment and local specs, then classifies a host memory given in GB.
    // Deployment matches with any case (LOCAL, local). Absent specs or a cloud deployment give
    // cloud. With default specs, 12 is comfortable, 8 tight and 7.99 exceeds. With only a minimum
    // of 16, 20 is tight and 24 comfortable. With a minimum of 16 above a recommended 8, a host of
    // 10 is comfortable. NaN lands on exceeds.
    for (const Case& c : std::vector<Case>{
             {"LOCAL", none, 12, QuilAIRamFit::comfortable},
             {"LOCAL", none, 8, QuilAIRamFit::tight},
             {"LOCAL", none, 7.99, QuilAIRamFit::exceeds},
             {"local", std::nullopt, 64, QuilAIRamFit::cloud},
             {"cloud", none, 64, QuilAIRamFit::cloud},
             {"local", upsideDown, 10, QuilAIRamFit::comfortable},
             {"local", minimumOnly, 20, QuilAIRamFit::tight},
             {"local", minimumOnly, 24, QuilAIRamFit::comfortable},
             {"local", none, std::numeric_limits<double>::quiet_NaN(), QuilAIRamFit::exceeds},
         }) {
        SCOPED_TRACE(std::string(c.deployment) + " " + std::to_string(c.host));
        QuilAIModelSpec model;
        model.deployment = c.deployment;
        model.localSpecs = c.specs;
        EXPECT_EQ(model.ramFit(c.host), c.expected);
    }
    // This reads the real machine's memory, so only a positive lower bound can be checked.
    EXPECT_GT(QuilAIModelSpec::hostPhysicalMemoryGB(), 0.1);
}

TEST(QuilAIModelCatalogDocument, LookupsIgnoreCaseAndKeepCatalogOrder) {
    json first = catalogModelJSON("first");
    // The alias of the first model equals, apart from case, the id of the second, which makes the
    // lookup order visible.
    first["aliases"] = {"Shared-Name"};
    json second = catalogModelJSON("shared-name", "Anthropic");
    second["capabilities"]["vision"] = true;
    second["recommendedFor"] = {"coding"};
    second["sortOrder"] = -5;
    json third = catalogModelJSON("straße");
    third["deployment"] = "Local";
    auto document = documentWith({first, second, third});
    // Replaces the providers with a single fixture provider and leaves the decoded models
    // untouched.
    document.providers = {json(quiltest::catalogProviderJSON("OpenAI")).get<QuilAIProviderSpec>()};

    EXPECT_EQ(document.model("  SHARED-name \n")->id, "first"); // an alias of an earlier model wins
    EXPECT_EQ(document.model("FIRST")->id, "first");
    // Only ASCII letters differ in case between the query and the id; the ß is identical in both.
    EXPECT_EQ(document.model("STRAßE")->id, "straße");
    // A blank query trims to empty and finds nothing, instead of matching some model.
    EXPECT_FALSE(document.model("   "));
    EXPECT_FALSE(document.model("missing"));

    EXPECT_EQ(document.provider("OPENAI")->id, "OpenAI");
    // Provider lookup ignores case but does not trim, so a leading space makes it fail, unlike
    // model lookup.
    EXPECT_FALSE(document.provider(" openai"));

    const auto ids = [](const std::vector<QuilAIModelSpec>& models) {
        std::vector<std::string> out;
        for (const auto& m : models) out.push_back(m.id);
        return out;
    };
    using V = std::vector<std::string>;
    // The arguments are provider, deployment, recommended use, then two flags. With no filters,
    // all three models come back in catalog order, and the sortOrder of -5 on the second does not
    // move it forward.
    EXPECT_EQ(ids(document.modelsMatching(std::string(), std::nullopt, std::nullopt, false, false)), (V{"first", "shared-name", "straße"}));
    // The provider filter ignores case: the lowercase query matches the capitalized provider of
    // the second model.
    EXPECT_EQ(ids(document.modelsMatching(std::string("anthropic"), std::nullopt, std::nullopt, false, false)), (V{"shared-name"}));
    // The deployment filter also ignores case: LOCAL matches the Local deployment of the third
    // model.
    EXPECT_EQ(ids(document.modelsMatching(std::nullopt, std::string("LOCAL"), std::nullopt, false, false)), (V{"straße"}));
    EXPECT_EQ(ids(document.modelsMatching(std::nullopt, std::nullopt, std::string("coding"), false, false)), (V{"shared-name"}));
    // The recommended-use filter is exact: coding matches, but Coding does not.
    EXPECT_EQ(ids(document.modelsMatching(std::nullopt, std::nullopt, std::string("Coding"), false, false)), V{});
    // The fifth flag keeps only the model with vision set. The fourth flag keeps none of these
    // fixture models.
    EXPECT_EQ(ids(document.modelsMatching(std::nullopt, std::nullopt, std::nullopt, false, true)), (V{"shared-name"}));
    EXPECT_EQ(ids(document.modelsMatching(std::nullopt, std::nullopt, std::nullopt, true, false)), V{});
    // isLocal accepts the mixed-case deployment Local.
    EXPECT_TRUE(document.models[2].isLocal());
}

TEST(QuilAIModelPricing, IsFreeReadsOnlyTheTwoMainPrices) {
    struct Case {
        std::optional<double> input, output;
        bool freeTier;
        bool expected;
    };
    // A pricing counts as free when each main price that is set is zero, so prices that are both
    // absent count as free. Any nonzero price such as 0.01 makes it not free, and a free tier
    // alone does not make 1.0 and 2.0 free.
    for (const Case& c : std::vector<Case>{
             {0.0, std::nullopt, false, true},
             {std::nullopt, 0.0, false, true},
             {std::nullopt, std::nullopt, false, true},
             {0.0, 0.01, false, false},
             {1.0, 2.0, true, false},
         }) {
        QuilAIModelPricing pricing{.currency = "USD", .inputPer1M = c.input, .outputPer1M = c.output,
                                   .freeTierAvailable = c.freeTier};
        EXPECT_EQ(pricing.isFree(), c.expected);
    }
}
