/*
 * Exercises the model registry against real local HTTP servers: loading the cached or bundled
 * catalog, deciding when to synchronise, conditional requests with ETags, storing or rejecting
 * replies, refusing addresses, total deadlines, discovery of models on local servers, and the
 * observable store. RegistryFixture gives each test a temporary cache folder and a temporary
 * resources folder, installed as the main bundle's resources while the test lives. It also
 * provides a catalog server whose status, body and ETag a test sets, and a shared curl session.
 * Each registry() call makes a new registry over the same folders, so state passes between calls
 * only through files in the cache.
 */
#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/AI/QuilAIModelCatalogStore.hpp"
#include "QuilKit/Cloud/AI/QuilAIModelRegistry.hpp"
#include "QuilKit/Cloud/AICatalogFixtures.hpp"
#include "QuilKit/Cloud/FakeHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <thread>
#include <future>

#include <atomic>
#include <fstream>

using namespace quilkit;
using namespace std::chrono_literals;
using nlohmann::json;
using quiltest::catalogDocumentJSON;
using quiltest::catalogModelJSON;

namespace {

using Clock = std::chrono::system_clock;

// Points the program's resources at a folder of the test's own, and back afterwards.
class ResourcesGuard {
public:
    // Copies the current main bundle, changes only its resources directory and installs the copy.
    // The destructor reinstalls the saved bundle, so the test folder does not stay in use once the
    // test ends.
    explicit ResourcesGuard(const std::filesystem::path& folder) : saved_(QuilBundle::main()) {
        QuilBundle bundle = saved_;
        bundle.resourcesDirectory = folder;
        QuilBundle::setMain(bundle);
    }
    ~ResourcesGuard() { QuilBundle::setMain(saved_); }

private:
    // The main bundle as it was before construction.
    QuilBundle saved_;
};

// A catalog server on 127.0.0.1 that records the If-None-Match of every request.
struct CatalogServer {
    quiltest::LocalHttpServer http;
    // Guards ifNoneMatch, because the handler runs on server threads while the test reads the log.
    std::mutex lock;
    // Holds one entry per request, in arrival order. An entry is empty when the request had no
    // If-None-Match header.
    std::vector<std::optional<std::string>> ifNoneMatch;
    // Tests set the reply status, body and optional ETag before they trigger a request.
    int status = 200;
    std::string body;
    std::optional<std::string> etag;

    CatalogServer() {
        http.server().Get("/models.json", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard guard(lock);
            ifNoneMatch.push_back(request.has_header("If-None-Match")
                                      ? std::optional(request.get_header_value("If-None-Match"))
                                      : std::nullopt);
            response.status = status;
            if (etag) {
                response.set_header("ETag", *etag);
            }
            // A 304 reply carries no body, so content is set only for other statuses. The ETag
            // header is sent in both cases.
            if (status != 304) {
                response.set_content(body, "application/json");
            }
        });
    }
    std::string url() const { return http.url() + "/models.json"; }
    // Tests compare the counts before and after a sync to see whether it contacted the server.
    std::size_t requests() {
        std::lock_guard guard(lock);
        return ifNoneMatch.size();
    }
};

struct RegistryFixture : ::testing::Test {
    quiltest::TempDir cache;
    quiltest::TempDir resources;
    // Declared after resources, so it is constructed once that folder exists and destroyed before
    // the folder is removed.
    ResourcesGuard guard{resources.path()};
    CatalogServer server;
    std::shared_ptr<QuilHttpSession> session = std::make_shared<QuilCurlHttpSession>();

    // Each call makes a fresh registry. Anything one call learned reaches a later call only
    // through the cache folder.
    QuilAIModelRegistry registry() { return QuilAIModelRegistry(cache.path(), server.url(), session); }

    // Writes the meta file only when a meta is given, so tests can build a cache that has a
    // catalog but no meta.
    void writeCache(const json& document, std::optional<QuilAIModelSyncMeta> meta) {
        quiltest::writeFile(cache / "models.json", document.dump());
        if (meta) {
            quiltest::writeFile(cache / "sync-meta.json", json(*meta).dump());
        }
    }
    // Builds a remote meta whose last check was age ago, with version v1 and the fixture server's
    // address. The TTL and conditional-request tests use it.
    QuilAIModelSyncMeta checkedAgo(std::chrono::seconds age, std::optional<std::string> etag = std::nullopt) {
        return QuilAIModelSyncMeta{.etag = std::move(etag),
                                   .lastCheckedAt = QuilAIModelRegistry::timestamp(Clock::now() - age),
                                   .sourceUrl = server.url(),
                                   .catalogVersion = "v1",
                                   .origin = QuilAICatalogOrigin::remote};
    }
};

} // namespace

TEST(QuilAIModelRegistryTimestamps, WholeUtcSecondsWithZOnly) {
    // The time is 700 ms past a whole second. Formatting drops the fraction, and parsing gives
    // back the whole second.
    const auto time = Clock::time_point(std::chrono::seconds(1767322245)) + 700ms;
    EXPECT_EQ(QuilAIModelRegistry::timestamp(time), "2026-01-02T02:50:45Z");
    EXPECT_EQ(QuilAIModelRegistry::parseTimestamp("2026-01-02T02:50:45Z"),
              Clock::time_point(std::chrono::seconds(1767322245)));
    // Each of these is rejected: fractional seconds, a numeric offset instead of Z, a day that
    // does not exist, a space in place of T, hour 24, and empty text.
    for (const char* bad : {"2026-01-02T02:50:45.000Z", "2026-01-02T02:50:45+00:00", "2026-02-30T00:00:00Z",
                            "2026-01-02 02:50:45Z", "2026-01-02T24:00:00Z", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QuilAIModelRegistry::parseTimestamp(bad));
    }
}

TEST(QuilAIModelRegistryAddress, FirstNonBlankSourceWinsTrimmed) {
    // Clears the environment variable and the defaults key, leaving only the built-in address. A
    // blank explicit override then falls through to it.
    quiltest::ScopedEnv env("LUMIGROVE_AI_MODELS_URL", nullptr);
    QuilDefaults::standard().remove(std::string(QuilAIModelRegistry::catalogURLDefaultsKey));
    EXPECT_EQ(QuilAIModelRegistry::resolvedCatalogURL(std::string("  ")), "https://lumigrove.example/api/v1/ai/models.json");
    // A defaults value beats the built-in address, and it is trimmed of spaces and newlines.
    QuilDefaults::standard().set(std::string(QuilAIModelRegistry::catalogURLDefaultsKey), " https://d.invalid/m \n");
    EXPECT_EQ(QuilAIModelRegistry::resolvedCatalogURL(std::nullopt), "https://d.invalid/m");
    {
        // The environment variable beats the defaults value, and a non-blank explicit override
        // beats both. Each is trimmed.
        quiltest::ScopedEnv set("LUMIGROVE_AI_MODELS_URL", "\thttps://e.invalid/m ");
        EXPECT_EQ(QuilAIModelRegistry::resolvedCatalogURL(std::string(" ")), "https://e.invalid/m");
        EXPECT_EQ(QuilAIModelRegistry::resolvedCatalogURL(std::string(" https://o.invalid ")), "https://o.invalid");
    }
    // Removes the key again, so later tests find no defaults value.
    QuilDefaults::standard().remove(std::string(QuilAIModelRegistry::catalogURLDefaultsKey));
}

TEST(QuilAIModelRegistryFallback, ShippedCatalogDecodesWithTheQuickPickModels) {
    // Reads the catalog file from the source tree and checks that it decodes and that each listed
    // provider and model id is found in it.
    std::ifstream in(std::filesystem::path(QUIL_TEST_SOURCE_DIR) / "Resources" / "ai-models-default.json");
    const auto document = json::parse(in).get<QuilAIModelCatalogDocument>();
    for (const char* provider : {"openai", "anthropic", "google", "ollama", "lmstudio", "lumigrove"}) {
        EXPECT_TRUE(document.provider(provider)) << provider;
    }
    for (const char* model : {"openai/gpt-5-mini", "google/gemini-2.5-flash", "anthropic/claude-sonnet-4-5",
                              "openai/gpt-5", "google/gemini-2.5-pro", "ollama/qwen3:8b", "ollama/llama3.2",
                              "ollama/gemma3:12b"}) {
        EXPECT_TRUE(document.model(model)) << model;
    }
}

TEST_F(RegistryFixture, FreshFolderGivesTheFallbackWithABundledMeta) {
    // With an empty cache and no shipped resource, loading gives a built-in fallback: version
    // fallback, a TTL of 21600 seconds, no models, and a bundled meta that points at the fixture
    // server. Nothing is written to the cache.
    auto current = registry().loadCurrent();
    EXPECT_EQ(current.document.catalogVersion, "fallback");
    EXPECT_EQ(current.document.ttlSeconds, 21600);
    EXPECT_TRUE(current.document.models.empty());
    EXPECT_EQ(current.meta, (QuilAIModelSyncMeta{.sourceUrl = server.url(), .catalogVersion = "fallback",
                                                 .origin = QuilAICatalogOrigin::bundled}));
    EXPECT_FALSE(std::filesystem::exists(cache / "models.json"));

    // Once the resources folder holds a shipped catalog, that catalog replaces the built-in
    // fallback and sets the meta's version.
    quiltest::writeFile(resources / "ai-models-default.json",
                        catalogDocumentJSON(json::array({catalogModelJSON("m")}), "shipped").dump());
    current = registry().loadCurrent();
    EXPECT_EQ(current.document.catalogVersion, "shipped");
    EXPECT_EQ(current.meta.catalogVersion, "shipped");

    // A cached document without models counts as none; one with models comes with a made meta.
    writeCache(catalogDocumentJSON(json::array(), "empty"), std::nullopt);
    EXPECT_EQ(registry().loadCurrent().meta.origin, QuilAICatalogOrigin::bundled);
    writeCache(catalogDocumentJSON(json::array({catalogModelJSON("m")}), "cached"), std::nullopt);
    current = registry().loadCurrent();
    // The made meta has only sourceUrl, the cached version and the localCache origin, with no etag
    // or timestamps.
    EXPECT_EQ(current.meta, (QuilAIModelSyncMeta{.sourceUrl = server.url(), .catalogVersion = "cached",
                                                 .origin = QuilAICatalogOrigin::localCache}));
}

TEST_F(RegistryFixture, TimeToLiveIsAtLeastFiveMinutes) {
    struct Case {
        long long ttl;
        std::chrono::seconds age;
        bool asks;
    };
    server.body = catalogDocumentJSON(json::array({catalogModelJSON("new")}), "v2").dump();
    // A TTL below 300 seconds is raised to 300. With a TTL of 60, an age of 200 s is still fresh
    // and 300 s is due. A TTL of 3600 keeps a cache checked 1000 s ago fresh. Each case rewrites
    // the cache and counts requests, so a fresh cache must cause no request at all.
    for (const Case& c : std::vector<Case>{{60, 200s, false}, {60, 300s, true}, {3600, 1000s, false}}) {
        SCOPED_TRACE(std::to_string(c.ttl) + "/" + std::to_string(c.age.count()));
        writeCache(catalogDocumentJSON(json::array({catalogModelJSON("old")}), "v1", c.ttl), checkedAgo(c.age));
        const std::size_t before = server.requests();
        const auto result = registry().syncIfNeeded(false);
        EXPECT_EQ(server.requests() - before, c.asks ? 1u : 0u);
        // updated is true only when the v2 document was downloaded and accepted.
        EXPECT_EQ(result.updated, c.asks);
    }
}

TEST_F(RegistryFixture, ConditionalRequestAnd304RewriteOnlyTheMeta) {
    const std::string cachedBytes = catalogDocumentJSON(json::array({catalogModelJSON("old")})).dump();
    quiltest::writeFile(cache / "models.json", cachedBytes);
    // Without a meta the first synchronisation asks at once, unconditionally.
    server.status = 304;
    // A 304 with only a catalog and no meta leaves updated false. It also shows that the first
    // request carried no If-None-Match.
    EXPECT_FALSE(registry().syncIfNeeded(false).updated);
    ASSERT_EQ(server.requests(), 1u);
    EXPECT_FALSE(server.ifNoneMatch[0]);

    // The meta has ETag e1 and was checked 4000 s ago, old enough that the next sync makes a
    // conditional request and gets 304.
    quiltest::writeFile(cache / "sync-meta.json", json(checkedAgo(4000s, "\"e1\"")).dump());
    const auto result = registry().syncIfNeeded(false);
    ASSERT_EQ(server.requests(), 2u);
    EXPECT_EQ(server.ifNoneMatch[1], "\"e1\"");
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.meta.etag, "\"e1\"");
    // A 304 moves lastCheckedAt to now and keeps the etag, while the catalog file stays the same
    // byte for byte.
    const auto checked = QuilAIModelRegistry::parseTimestamp(result.meta.lastCheckedAt.value());
    ASSERT_TRUE(checked);
    EXPECT_LT(Clock::now() - *checked, 60s);
    EXPECT_EQ(quiltest::readFile(cache / "models.json"), cachedBytes);
    const json stored = json::parse(quiltest::readFile(cache / "sync-meta.json"));
    // The meta rewritten to disk decodes to the same value the sync returned.
    EXPECT_EQ(stored.get<QuilAIModelSyncMeta>(), result.meta);
    EXPECT_NE(quiltest::readFile(cache / "sync-meta.json").find("\n  \"catalogVersion\""), std::string::npos); // pretty, sorted

    // A forced sync asks even though the last check was moments ago.
    registry().syncIfNeeded(true);
    ASSERT_EQ(server.requests(), 3u);
    EXPECT_FALSE(server.ifNoneMatch[2]); // never conditional when forced
}

TEST_F(RegistryFixture, DownloadStoresTheBytesAsReceivedAndKeepsTheOldEtag) {
    writeCache(catalogDocumentJSON(json::array({catalogModelJSON("old")})), checkedAgo(1000s, "\"old\""));
    // The reply has leading spaces, three-space indentation and trailing newlines, so the file
    // comparison below shows that the raw bytes are stored rather than a re-encoded document.
    const std::string reply = "  " + catalogDocumentJSON(json::array({catalogModelJSON("new")}), "v2").dump(3) + "\n\n";
    server.body = reply;
    const auto result = registry().syncIfNeeded(true);
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.document.models.at(0).id, "new");
    // The server sent no ETag header this time, so the previous etag is kept.
    EXPECT_EQ(result.meta.etag, "\"old\"");
    EXPECT_EQ(result.meta.origin, QuilAICatalogOrigin::remote);
    EXPECT_EQ(result.meta.catalogVersion, "v2");
    // A successful download sets both times to the same value.
    EXPECT_EQ(result.meta.lastSyncedAt, result.meta.lastCheckedAt);
    EXPECT_EQ(quiltest::readFile(cache / "models.json"), reply);

    server.etag = "\"fresh\"";
    // When the reply carries an ETag, it replaces the kept one.
    EXPECT_EQ(registry().syncIfNeeded(true).meta.etag, "\"fresh\"");
}

TEST_F(RegistryFixture, AReplyThatIsNotAUsableCatalogChangesNothing) {
    writeCache(catalogDocumentJSON(json::array({catalogModelJSON("old")})), checkedAgo(1000s, "\"e\""));
    const std::string models = quiltest::readFile(cache / "models.json");
    const std::string meta = quiltest::readFile(cache / "sync-meta.json");
    struct Case {
        int status;
        std::string body;
    };
    json broken = catalogDocumentJSON(json::array({catalogModelJSON("x")}));
    broken["models"][0].erase("aliases");
    // The cases are malformed JSON, a model missing a required field, a valid document with no
    // models, and a valid catalog under status 500. Each is forced, yet none may change the loaded
    // document or either cache file.
    for (const Case& c : std::vector<Case>{{200, "{not json"},
                                           {200, broken.dump()},
                                           {200, catalogDocumentJSON(json::array()).dump()},
                                           {500, catalogDocumentJSON(json::array({catalogModelJSON("x")})).dump()}}) {
        SCOPED_TRACE(c.status);
        server.status = c.status;
        server.body = c.body;
        auto r = registry();
        const auto result = r.syncIfNeeded(true);
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.document.models.at(0).id, "old");
        EXPECT_EQ(quiltest::readFile(cache / "models.json"), models);
        EXPECT_EQ(quiltest::readFile(cache / "sync-meta.json"), meta);
    }
}

TEST_F(RegistryFixture, ACatalogServerThatDripsIsCutOffByTheTotalDeadline) {
    writeCache(catalogDocumentJSON(json::array({catalogModelJSON("old")})), checkedAgo(1000s));
    std::atomic<bool> finish{false};
    // This route sends one space every 100 ms and never finishes. Each write keeps the connection
    // from going idle, so only a total deadline can stop the download.
    server.http.server().Get("/drip.json", [&](const httplib::Request&, httplib::Response& response) {
        // Not a JSON type: the test server would compress that and hold the bytes back.
        response.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            // Never idle long enough for the inactivity limit, never done.
            while (!finish.load()) {
                // The write fails once the client has disconnected, and returning false ends the
                // provider.
                if (!sink.write(" ", 1)) {
                    return false;
                }
                std::this_thread::sleep_for(100ms);
            }
            sink.done();
            return true;
        });
    });
    // Every limit of this session is at most 2 s: the catalog's total deadline with it.
    QuilCurlHttpSession::Options quick;
    quick.timeoutCeiling = 2s;
    QuilAIModelRegistry dripping(cache.path(), server.http.url() + "/drip.json",
                                 std::make_shared<QuilCurlHttpSession>(quick));
    // Lets the test cancel the sync if the deadline does not work, so the test cannot hang
    // forever.
    std::stop_source guard;
    const auto started = std::chrono::steady_clock::now();
    auto sync = std::async(std::launch::async, [&] { return dripping.syncIfNeeded(true, guard.get_token()); });
    // 60 s is a safety net far above the expected cut-off.
    if (sync.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the download outlived its total deadline";
        guard.request_stop();
    }
    const auto result = sync.get();
    const auto took = std::chrono::steady_clock::now() - started;
    // Ends the drip loop so the server thread can finish.
    finish = true;
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.document.models.at(0).id, "old");
    // 20 s leaves room above the 2 s ceiling for loaded machines and stays well under the 60 s
    // net.
    EXPECT_LT(took, 20s);
}

TEST_F(RegistryFixture, RefusesCatalogAddressesThatAreNotHttpsOrLoopback) {
    auto fake = std::make_shared<quiltest::FakeHttpSession>();
    // Plain http to a non-loopback host, file, ftp even on loopback, and text that is not an
    // address are each refused before any request is made, as the fake session's empty log
    // confirms.
    for (const char* address : {"http://catalog.invalid/models.json", "file:///etc/passwd", "ftp://127.0.0.1/m",
                                "not an address"}) {
        SCOPED_TRACE(address);
        QuilAIModelRegistry r(cache.path(), std::string(address), fake);
        EXPECT_FALSE(r.syncIfNeeded(true).updated);
    }
    EXPECT_TRUE(fake->requests().empty());
    // A good address gets the catalog request as specified.
    QuilAIModelRegistry good(cache.path(), std::string("https://catalog.invalid/models.json"), fake);
    good.syncIfNeeded(true);
    ASSERT_EQ(fake->requests().size(), 1u);
    const QuilHttpRequest request = fake->requests()[0];
    // The catalog request carries its own user agent and a JSON Accept header. It follows at most
    // 3 redirects, caps the body at 8 × 1024 × 1024 = 8388608 bytes and allows 8 s.
    EXPECT_EQ(request.header("User-Agent"), "QuilKit-AICatalog/1.0");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.maxRedirects, 3);
    EXPECT_EQ(request.maxBodyBytes, 8 * 1024 * 1024);
    EXPECT_EQ(request.timeout, 8s);
}

TEST_F(RegistryFixture, DiscoversOllamaAndLMStudioModels) {
    // A catalog model with a prefixed id whose apiModelId is the bare name, so discovery must
    // match it by the bare name.
    json known = catalogModelJSON("ollama/qwen3:8b");
    known["displayName"] = "Qwen Known";
    known["apiModelId"] = "qwen3:8b";
    // This model can be found only through its alias llama3.2.
    json bare = catalogModelJSON("llama-bare");
    bare["aliases"] = {"llama3.2"};
    bare["displayName"] = "Llama Bare";
    writeCache(catalogDocumentJSON(json::array({known, bare})), checkedAgo(10s));

    quiltest::LocalHttpServer ollama;
    ollama.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        // The tag list has a fractional size, an entry without a size, a size of 1e30, an empty
        // name, an entry without a name, and a bare string. The last three are skipped, leaving
        // three models from this server.
        response.set_content(json{{"models",
                                   {{{"name", "qwen3:8b"}, {"size", 5200000000.7}},
                                    {{"name", "llama3.2"}},
                                    {{"name", "other"}, {"size", 1e30}},
                                    {{"name", ""}},
                                    {{"size", 3}},
                                    "text"}}}
                                 .dump(),
                             "application/json");
    });
    quiltest::LocalHttpServer lmStudio;
    lmStudio.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        // id 7 is not text and is skipped, leaving two models from this server.
        response.set_content(R"({"data":[{"id":"qwen3:8b"},{"id":7},{"id":"phi"}]})", "application/json");
    });
    // Both base addresses end in a slash, and discovery still reaches the /api/tags and /v1/models
    // routes.
    const auto found = registry().discoverLocalModels(ollama.url() + "/", lmStudio.url() + "/v1/");
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].id, "ollama/qwen3:8b");
    EXPECT_EQ(found[0].displayName, "Qwen Known");
    // The fractional size 5200000000.7 is kept as the whole number 5200000000.
    EXPECT_EQ(found[0].sizeBytes, 5200000000);
    EXPECT_EQ(found[1].displayName, "Llama Bare");
    EXPECT_FALSE(found[1].sizeBytes);
    // An unmatched name gets its raw name plus a server suffix, no catalog match and no size,
    // because 1e30 fits no byte count.
    EXPECT_EQ(found[2].displayName, "other (Ollama)");
    EXPECT_FALSE(found[2].sizeBytes);
    EXPECT_FALSE(found[2].catalogMatch);
    // Entries from the second server get the lmstudio prefix and provider, after all entries from
    // the first server.
    EXPECT_EQ(found[3].id, "lmstudio/qwen3:8b");
    EXPECT_EQ(found[3].providerId, "lmstudio");
    EXPECT_EQ(found[3].displayName, "Qwen Known"); // matched through the bare id
    EXPECT_FALSE(found[3].sizeBytes);
    EXPECT_EQ(found[4].displayName, "phi (LM Studio)");
}

TEST_F(RegistryFixture, DiscoveryAsksLoopbackOnlyAndGivesUpOnASilentServer) {
    auto fake = std::make_shared<quiltest::FakeHttpSession>();
    QuilAIModelRegistry remote(cache.path(), server.url(), fake);
    // Non-loopback hosts are refused with no request, for discovery too.
    EXPECT_TRUE(remote.discoverLocalModels("http://ollama.invalid:11434", "https://lm.invalid/v1").empty());
    EXPECT_TRUE(fake->requests().empty());

    // This listener accepts connections but never answers, so the first server's probe has to time
    // out.
    quiltest::SilentListener silent;
    quiltest::LocalHttpServer lmStudio;
    lmStudio.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"data":[{"id":"phi"}]})", "application/json");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto found = registry().discoverLocalModels(silent.url(), lmStudio.url() + "/v1");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "lmstudio/phi");
    // The probe waits at least 1300 ms before giving up, and the answer from the second server is
    // still returned.
    EXPECT_GE(elapsed, 1300ms);
    EXPECT_LT(elapsed, 14s); // 1.4 s, with 10x slack for loaded machines
}

TEST_F(RegistryFixture, StorePublishesTwiceAndIgnoresARefreshWhileBusy) {
    writeCache(catalogDocumentJSON(json::array({catalogModelJSON("cached")}), "v1"), std::nullopt);
    server.body = catalogDocumentJSON(json::array({catalogModelJSON("remote")}), "v2").dump();
    auto executor = std::make_shared<QuilManualExecutor>();
    // The discovery addresses use port 9 on loopback, and the test expects no discovered models
    // from them.
    QuilAIModelCatalogStore store(std::make_shared<QuilAIModelRegistry>(cache.path(), server.url(), session), executor, "http://127.0.0.1:9",
                                  "http://127.0.0.1:9/v1");
    // Before any refresh, the store reports a bundled meta with the built-in address, even though
    // the cache already holds a catalog.
    EXPECT_EQ(store.meta().sourceUrl, "https://lumigrove.example/api/v1/ai/models.json");
    EXPECT_EQ(store.meta().origin, QuilAICatalogOrigin::bundled);

    std::vector<QuilAIModelCatalogStore::Field> changes;
    store.addObserver([&](QuilAIModelCatalogStore::Field field) { changes.push_back(field); });
    std::atomic<int> completions{0};
    // The first refresh starts a sync and marks the store busy.
    store.refresh(false, false, [&] { ++completions; });
    EXPECT_TRUE(store.isSyncing());
    // A refresh while busy starts nothing, even when forced, but still runs its completion.
    store.refresh(true, true, [&] { ++completions; });
    EXPECT_EQ(completions.load(), 1); // the second returned at once
    EXPECT_TRUE(quiltest::eventually([&] {
        // Draining the manual executor runs the queued work on this thread. The loop repeats until
        // the sync has finished.
        executor->drain();
        return !store.isSyncing();
    }));
    EXPECT_EQ(completions.load(), 2);
    // A single request shows that the second refresh did not sync.
    EXPECT_EQ(server.requests(), 1u);
    using F = QuilAIModelCatalogStore::Field;
    // Observers see busy on, then the cached document and meta, then the remote document and meta,
    // then busy off.
    EXPECT_EQ(changes, (std::vector<F>{F::isSyncing, F::document, F::meta, F::document, F::meta, F::isSyncing}));
    EXPECT_EQ(store.document().models.at(0).id, "remote");
    EXPECT_EQ(store.meta().origin, QuilAICatalogOrigin::remote);
    EXPECT_TRUE(store.discoveredLocalModels().empty());
}
