/*
 * Tests how catalog rows relate to the active QuilAIConfig: whether a row counts as selected,
 * which name the picker shows, which row each quick-pick slot resolves to, and the complete config
 * that apply writes for a row. The rows are built by hand with makeRow and managedAuto, not by the
 * catalog builder, so each test controls exactly the ids, API ids, providers and local flags the
 * selection code reads. apply also receives a decoded catalog document. Its provider entries
 * decide the endpoint for local and OpenAI-compatible rows, and unknown or unsuitable providers
 * fall back to fixed defaults.
 */
#include "QuilKit/Cloud/AI/QuilModelSelection.hpp"
#include "QuilKit/Cloud/AICatalogFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace quilkit;
using nlohmann::json;
using quiltest::catalogDocumentJSON;
using quiltest::catalogModelJSON;
using quiltest::catalogProviderJSON;
using Rows = QuilModelSelection::Rows;

namespace {

// Builds a row whose display name is the id plus " name", so name lookups can be told apart from
// id matches. Local, installed and tag are off unless given.
QuilUnifiedModelRowItem makeRow(std::string id, std::string api, std::string provider, bool local = false,
                                bool installed = false, std::optional<std::string> tag = std::nullopt) {
    QuilUnifiedModelRowItem row;
    row.id = std::move(id);
    row.apiModelId = std::move(api);
    row.displayName = row.id + " name";
    row.providerId = std::move(provider);
    row.isLocal = local;
    row.isInstalledLocally = installed;
    row.ollamaTag = std::move(tag);
    return row;
}

// The auto-router row, marked as managed. Its display name is the text activeModelName is expected
// to return for it.
QuilUnifiedModelRowItem managedAuto() {
    auto row = makeRow("lumigrove/lumigrove-auto", "lumigrove-auto", "lumigrove");
    row.isLumigroveManaged = true;
    row.displayName = "Lumigrove Auto (Smart Cost Router)";
    return row;
}

} // namespace

TEST(QuilModelSelection, MatchesTheTrimmedLowerCasedModel) {
    const Rows rows{managedAuto(), makeRow("ollama/q", "q-api", "ollama", true, true, "Qwen3:8B")};
    const auto config = [](std::string model) { return QuilAIConfig(QuilAIProvider::openAI, std::nullopt, model); };
    // The model is trimmed and compared case-insensitively against the API id (" LUMIGROVE-AUTO
    // \n") and also against the full row id ("Lumigrove/Lumigrove-Auto").
    EXPECT_TRUE(QuilModelSelection::isRowSelected(rows[0], config(" LUMIGROVE-AUTO \n")));
    EXPECT_TRUE(QuilModelSelection::isRowSelected(rows[0], config("Lumigrove/Lumigrove-Auto")));
    // The ollama tag also counts, ignoring case ("Qwen3:8B" against "qwen3:8b"). "qwen3" is only a
    // prefix and fails, so the comparison covers the whole string.
    EXPECT_TRUE(QuilModelSelection::isRowSelected(rows[1], config("qwen3:8b")));
    EXPECT_FALSE(QuilModelSelection::isRowSelected(rows[1], config("qwen3")));
    EXPECT_EQ(QuilModelSelection::activeModelName(rows, config(" LUMIGROVE-AUTO ")), "Lumigrove Auto (Smart Cost Router)");
    // An empty model selects no row, and a fixed "Lumigrove Auto" is shown instead of the row's
    // longer display name.
    EXPECT_EQ(QuilModelSelection::activeModelName(rows, config("")), "Lumigrove Auto");
    // A model that matches no row is shown exactly as typed, surrounding spaces included.
    EXPECT_EQ(QuilModelSelection::activeModelName(rows, config(" typed-model ")), " typed-model ");
}

TEST(QuilModelSelection, CandidateOrderOutranksRowOrder) {
    // The rows are listed in an order different from the preference order, so each pick proves it
    // follows its own candidate list.
    const Rows rows{managedAuto(), makeRow("google/gemini-2.5-pro", "gemini-2.5-pro", "google"),
                    makeRow("anthropic/claude-sonnet-4-5", "claude-sonnet-4-5", "anthropic"),
                    makeRow("openai/gpt-5-mini", "gpt-5-mini", "openai"),
                    makeRow("ollama/qwen3:8b", "qwen3:8b", "ollama", true, false)};
    EXPECT_EQ(QuilModelSelection::autoRow(rows)->id, "lumigrove/lumigrove-auto");
    // gpt-5-mini wins the fast slot even though gemini-2.5-pro comes earlier in the rows.
    EXPECT_EQ(QuilModelSelection::fastRow(rows)->id, "openai/gpt-5-mini");
    EXPECT_EQ(QuilModelSelection::capableRow(rows)->id, "anthropic/claude-sonnet-4-5");
    // When nothing is installed, a local row that is not installed is still accepted as the free
    // choice.
    EXPECT_EQ(QuilModelSelection::freeLocalRow(rows)->id, "ollama/qwen3:8b"); // a fallback, not installed

    Rows withInstalled = rows;
    withInstalled.push_back(makeRow("lmstudio/phi", "phi", "lmstudio", true, true));
    // An installed local row beats the earlier uninstalled one, even though it is appended last.
    EXPECT_EQ(QuilModelSelection::freeLocalRow(withInstalled)->id, "lmstudio/phi");

    const Rows onlyAuto{managedAuto()};
    // The managed auto row is never used to fill the fast, capable or free-local slots, so each of
    // them comes back empty.
    EXPECT_FALSE(QuilModelSelection::fastRow(onlyAuto));
    EXPECT_FALSE(QuilModelSelection::capableRow(onlyAuto));
    EXPECT_FALSE(QuilModelSelection::freeLocalRow(onlyAuto));
}

TEST(QuilModelSelection, ApplyWritesACompleteConfigurationPerRowKind) {
    // Fixes the gateway so the expected endpoints for managed rows and credit-based configs are
    // known.
    quiltest::ScopedEnv gateway("LUMIGROVE_API_URL", "https://gw.invalid/");
    json lmStudio = catalogProviderJSON("lmstudio");
    // A base URL with a trailing slash plus chatPath "/chat" is expected to join as ".../v1/chat"
    // with a single slash.
    lmStudio["defaultBaseUrl"] = "http://127.0.0.1:4321/v1/";
    lmStudio["chatPath"] = "/chat";
    json remoteLocal = catalogProviderJSON("farlocal");
    // A local provider whose base URL is not on this machine is ignored. Its row falls back to the
    // same loopback default as an unknown local provider.
    remoteLocal["defaultBaseUrl"] = "http://lan.invalid:1234/v1";
    json compatible = catalogProviderJSON("google");
    // A compatible provider gets "chat/completions" appended to its base URL, again with a single
    // slash.
    compatible["defaultBaseUrl"] = "https://g.invalid/openai/";
    json otherCase = catalogProviderJSON("mixed");
    // An apiFormat string that differs only in case is not treated as compatible, so the row uses
    // the openAI default endpoint.
    otherCase["apiFormat"] = "OpenAI-Compatible";
    json plainHttp = catalogProviderJSON("plain");
    // A cloud base URL using plain http is not used, and the openAI default endpoint takes its
    // place.
    plainHttp["defaultBaseUrl"] = "http://plain.invalid/v1";
    json doc = catalogDocumentJSON(json::array());
    doc["providers"] = {lmStudio, remoteLocal, compatible, otherCase, plainHttp};
    const auto document = doc.get<QuilAIModelCatalogDocument>();

    const QuilAIConfig onKey(QuilAIProvider::openAI, std::nullopt, std::string("x"));
    const QuilAIConfig onCredits(QuilAIProvider::lumigroveCredits, std::nullopt, std::string("x"));
    const std::string openAIURL = "https://api.openai.com/v1/chat/completions";
    struct Case {
        const char* name;
        QuilUnifiedModelRowItem row;
        QuilAIConfig current;
        QuilAIConfig expected;
    };
    // The provider id is matched without regard to case ("Ollama"), and a row's ollama tag takes
    // precedence over its API id. On credits a cloud row sends its full row id, not its API id. An
    // unknown cloud provider switches even an ollamaLocal config to openAI.
    for (const Case& c : std::vector<Case>{
             {"managed", managedAuto(), onKey,
              QuilAIConfig(QuilAIProvider::lumigroveCredits, std::string("https://gw.invalid/v1/ai/chat/completions"),
                           std::string("lumigrove-auto"))},
             {"ollama with tag", makeRow("ollama/q", "q-api", "Ollama", true, false, "qwen3:8b"), onKey,
              QuilAIConfig(QuilAIProvider::ollamaLocal, std::string("http://127.0.0.1:11434/api/chat"), std::string("qwen3:8b"))},
             {"ollama without tag", makeRow("ollama/q", "q-api", "ollama", true), onCredits,
              QuilAIConfig(QuilAIProvider::ollamaLocal, std::string("http://127.0.0.1:11434/api/chat"), std::string("q-api"))},
             {"lm studio from the catalog", makeRow("lmstudio/phi", "phi", "lmstudio", true), onKey,
              QuilAIConfig(QuilAIProvider::openAI, std::string("http://127.0.0.1:4321/v1/chat"), std::string("phi"))},
             {"local provider unknown", makeRow("other/phi", "phi", "other", true), onKey,
              QuilAIConfig(QuilAIProvider::openAI, std::string("http://127.0.0.1:1234/v1/chat/completions"), std::string("phi"))},
             {"local provider off this machine", makeRow("farlocal/phi", "phi", "farlocal", true), onKey,
              QuilAIConfig(QuilAIProvider::openAI, std::string("http://127.0.0.1:1234/v1/chat/completions"), std::string("phi"))},
             {"cloud on credits sends the row id", makeRow("openai/gpt-5-mini", "gpt-5-mini", "openai"), onCredits,
              QuilAIConfig(QuilAIProvider::lumigroveCredits, std::string("https://gw.invalid/v1/ai/chat/completions"),
                           std::string("openai/gpt-5-mini"))},
             {"cloud compatible provider", makeRow("google/g", "g-api", "google"), onKey,
              QuilAIConfig(QuilAIProvider::openAI, std::string("https://g.invalid/openai/chat/completions"), std::string("g-api"))},
             {"cloud apiFormat in other case", makeRow("mixed/m", "m-api", "mixed"), onKey,
              QuilAIConfig(QuilAIProvider::openAI, openAIURL, std::string("m-api"))},
             {"cloud over plain http", makeRow("plain/p", "p-api", "plain"), onKey,
              QuilAIConfig(QuilAIProvider::openAI, openAIURL, std::string("p-api"))},
             {"cloud provider unknown", makeRow("x/y", "y", "nobody"),
              QuilAIConfig(QuilAIProvider::ollamaLocal), QuilAIConfig(QuilAIProvider::openAI, openAIURL, std::string("y"))},
         }) {
        SCOPED_TRACE(c.name);
        // Only provider, endpoint and model are compared, which are all three fields a config
        // carries.
        const QuilAIConfig result = QuilModelSelection::apply(c.row, c.current, document);
        EXPECT_EQ(result.provider, c.expected.provider);
        EXPECT_EQ(result.endpointURL, c.expected.endpointURL);
        EXPECT_EQ(result.model, c.expected.model);
    }
}
