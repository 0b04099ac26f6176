/*
 * Checks three parts of the AI client layer against fixed expectations: how provider raw values
 * parse and which default endpoints they give, how QuilAIConfig is built and round-trips through
 * JSON, and the localized error texts. The config constructor takes its defaults from the
 * provider, so the openAI endpoint expected here is the same string the provider test checks. The
 * credits endpoint depends on the LUMIGROVE_API_URL environment variable. Each block that needs a
 * particular gateway sets it through a quiltest::ScopedEnv held only for that block.
 */
#include "QuilKit/Cloud/AI/QuilAIClientError.hpp"
#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace quilkit;
using nlohmann::json;

TEST(QuilAIProvider, RawValuesMatchExactlyAndDefaultsFollowTheGateway) {
    EXPECT_EQ(QuilAIProvider::fromRawValue("openAI"), QuilAIProvider::openAI);
    // Parsing is case-sensitive. "OpenAI" differs from the raw value "openAI" only in its first
    // letter, and it gives an empty result.
    EXPECT_FALSE(QuilAIProvider::fromRawValue("OpenAI"));
    // The count covers openAI, ollamaLocal and lumigroveCredits, so adding a provider means
    // changing this number.
    EXPECT_EQ(QuilAIProvider::allCases().size(), 3u);

    EXPECT_EQ(QuilAIProvider(QuilAIProvider::openAI).defaultEndpoint(), "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(QuilAIProvider(QuilAIProvider::ollamaLocal).defaultEndpoint(), "http://127.0.0.1:11434/api/chat");
    {
        // The gateway value has surrounding spaces and a trailing slash. The expected URL shows
        // that both are stripped before "/v1/ai/chat/completions" is appended, so no double slash
        // appears.
        quiltest::ScopedEnv gateway("LUMIGROVE_API_URL", " https://gw.invalid/ ");
        EXPECT_EQ(QuilAIProvider(QuilAIProvider::lumigroveCredits).defaultEndpoint(),
                  "https://gw.invalid/v1/ai/chat/completions");
    }
    {
        // A gateway with a port and no trailing slash is joined unchanged. Trimming removes only
        // what is actually present.
        quiltest::ScopedEnv gateway("LUMIGROVE_API_URL", "http://127.0.0.1:9");
        EXPECT_EQ(QuilAIProvider(QuilAIProvider::lumigroveCredits).defaultEndpoint(),
                  "http://127.0.0.1:9/v1/ai/chat/completions");
    }
    // displayName depends on the language, and the credits provider's name includes the account
    // host.
    EXPECT_EQ(QuilAIProvider(QuilAIProvider::lumigroveCredits).displayName(QuilLanguage::tr),
              "Lumigrove Kredisi (account.lumigrove.example)");
    EXPECT_EQ(QuilAIProvider(QuilAIProvider::ollamaLocal).displayName(QuilLanguage::en), "Local Ollama (100% Offline)");
}

TEST(QuilAIConfig, FillsDefaultsOnlyWhenAbsentAndDecodesStrictly) {
    const QuilAIConfig openAI(QuilAIProvider::openAI);
    EXPECT_EQ(openAI.endpointURL, "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(openAI.model, "gpt-4o-mini");
    // An explicit empty model stays empty. The "gpt-4o-mini" default is filled only when the model
    // argument is std::nullopt, not when it is blank.
    EXPECT_EQ(QuilAIConfig(QuilAIProvider::openAI, std::nullopt, std::string()).model, "");

    const QuilAIConfig config(QuilAIProvider::ollamaLocal, std::string("http://127.0.0.1:1/x"), std::string("m"));
    // Encoding writes exactly three keys and stores the provider as its raw value. Decoding that
    // JSON gives back an equal config.
    const json written = config;
    EXPECT_EQ(written, (json{{"provider", "ollamaLocal"}, {"endpointURL", "http://127.0.0.1:1/x"}, {"model", "m"}}));
    EXPECT_EQ(written.get<QuilAIConfig>(), config);

    json noModel = written;
    noModel.erase("model");
    // Decoding is strict. A missing "model" key throws QuilDecodingError instead of falling back
    // to the provider's default model.
    EXPECT_THROW(noModel.get<QuilAIConfig>(), QuilDecodingError);
    json badProvider = written;
    // A provider string that matches a case only when case is ignored is still rejected, just as
    // in fromRawValue.
    badProvider["provider"] = "OllamaLocal";
    EXPECT_THROW(badProvider.get<QuilAIConfig>(), QuilDecodingError);
}

TEST(QuilAIClientError, TextsAppendATrimmedDetailOnlyWhenNotBlank) {
    const std::string host = "account.lumigrove.example";
    // Each case pairs an error with a language and the full text expected, so the trim and
    // blank-detail rules can be checked in both languages.
    struct Case {
        QuilAIClientError error;
        QuilLanguage language;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {QuilAIClientError::makeInsufficientCredits(std::string(" \n ")), QuilLanguage::en,
              "Insufficient Lumigrove Credits. Top up at " + host +
                  "/en/credits or switch to your own API key / local Ollama."},
             {QuilAIClientError::makeInsufficientCredits(std::string(" low ")), QuilLanguage::en,
              "Insufficient Lumigrove Credits. Top up at " + host +
                  "/en/credits or switch to your own API key / local Ollama. (low)"},
             {QuilAIClientError::makeAppBudgetExceeded(std::string(" Quil "), std::string("cap")), QuilLanguage::en,
              "Quil reached its Lumigrove credit spending limit. Increase or remove the limit from the Credits menu or " +
                  host + "/en/usage, or switch to your own API key / local Ollama. (cap)"},
             {QuilAIClientError::makeAppBudgetExceeded(std::string("  "), std::nullopt), QuilLanguage::tr,
              "Bu uygulama için belirlediğiniz Lumigrove kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi "
              "menüsünden veya " +
                  host + "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel Ollama'ya "
                         "geçebilirsiniz."},
             {QuilAIClientError::makeHttpError(500, "boom"), QuilLanguage::tr, "HTTP 500: boom"},
             {QuilAIClientError(QuilAIClientError::missingAPIKey), QuilLanguage::tr,
              "Bu sağlayıcı için API anahtarı veya Lumigrove kredi jetonu gereklidir."},
         }) {
        // The expected text is attached to any failure so the failing row can be identified.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.error.localizedDescription(c.language), c.expected);
    }
    EXPECT_EQ(QuilAIClientError(QuilAIClientError::emptyResponse), QuilAIClientError(QuilAIClientError::emptyResponse));
    // Equality also compares the payload: two HTTP errors with the same body but status 500 versus
    // 501 are not equal.
    EXPECT_FALSE(QuilAIClientError::makeHttpError(500, "a") == QuilAIClientError::makeHttpError(501, "a"));
}
