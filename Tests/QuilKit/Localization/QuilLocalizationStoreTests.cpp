/*
 * Exercises how the localization store finds a translation. A store built with a folder list
 * searches those folders first, then the custom packs folder, the bundle's Localizations folder
 * and the shared suite folder, merging entry by entry. In each folder a compressed .json.lzfse
 * catalog is tried before the plain one, and a file is read as a pack, then as a flat object, or
 * refused whole. Answers are cached until reloadCatalogs. loadJSONPack installs overrides that win
 * over every catalog. The fixture gives every test fresh folders and resets the shared store
 * around it; the last tests check races with reloads, blocking files and concurrent use.
 */
#include "QuilKit/Localization/LZFSEDecoder.hpp"
#include "QuilKit/Localization/QuilLocalizationPack.hpp"
#include "QuilKit/Localization/QuilLocalizationStore.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <future>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using quilkit::QuilBundle;
using quilkit::QuilLanguage;
using quilkit::QuilLocalizationPackError;
using quilkit::QuilLocalizationStore;

namespace fs = std::filesystem;

namespace {

// The smallest valid compressed stream: one stored (uncompressed) block, then the end marker.
std::string storedLZFSE(const std::string& payload) {
    // The length follows the four-character tag, low byte first: a 300-byte payload adds the bytes
    // 0x2C, 0x01, 0x00, 0x00, and then the payload and the end tag follow.
    std::string stream = "bvx-";
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        stream.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    return stream + payload + "bvx$";
}

// Every test gets its own data folder (so its own shared suite and custom packs folders) and a
// main bundle whose resources folder is a fresh temporary folder; both are restored afterwards.
// English texts used here start with "Quiltest" so that no real catalog of a developer build
// can translate them.
class QuilLocalizationStoreTest : public ::testing::Test {
protected:
    // Only the resources folder of the main bundle is replaced, so bundleFolder() lies under
    // resources_. The shared store then drops any custom pack and cached catalogs, so nothing left
    // over from an earlier test can answer.
    void SetUp() override {
        savedBundle_ = QuilBundle::main();
        QuilBundle bundle = savedBundle_;
        bundle.resourcesDirectory = resources_.path();
        QuilBundle::setMain(bundle);
        QuilLocalizationStore::shared().clearCustomPack();
        QuilLocalizationStore::shared().reloadCatalogs();
    }
    // The same cleanup runs before the saved bundle is restored, so the overrides from
    // QuilTextResolvesInOrder do not reach the next test.
    void TearDown() override {
        QuilLocalizationStore::shared().clearCustomPack();
        QuilLocalizationStore::shared().reloadCatalogs();
        QuilBundle::setMain(savedBundle_);
    }

    static fs::path customFolder() { return QuilLocalizationStore::customLanguagePacksDirectory(); }
    static fs::path sharedFolder() { return QuilLocalizationStore::sharedSuiteLocalizationsDirectory(); }
    fs::path bundleFolder() const { return resources_.path() / "Localizations"; }

    // Members are built in declaration order: dataHome_ exists before dataHomeEnv_ points
    // XDG_DATA_HOME at it. They are destroyed in reverse, so the variable is restored before the
    // folder goes away.
    quiltest::TempDir dataHome_;
    quiltest::ScopedEnv dataHomeEnv_{"XDG_DATA_HOME", dataHome_.path().c_str()};
    quiltest::TempDir resources_;
    QuilBundle savedBundle_;
};

TEST_F(QuilLocalizationStoreTest, QuilTextResolvesInOrder) {
    quiltest::writeFile(customFolder() / "de.json", R"({"Quiltest German": "Deutsch",
        "Quiltest empty override": "Leer überschrieben", "Quiltest overridden": "Katalog"})");
    quiltest::writeFile(customFolder() / "pt-BR.json",
                        R"({"Quiltest only Brazilian": "Só brasileiro", "Quiltest both": "Ambos BR"})");
    quiltest::writeFile(customFolder() / "pt-PT.json", R"({"Quiltest both": "Ambos PT"})");
    quiltest::writeFile(customFolder() / "zh-Hans.json", R"({"Quiltest only Simplified": "简体"})");
    // English and Turkish never read catalogs, even when one exists.
    quiltest::writeFile(customFolder() / "en.json", R"({"Quiltest German": "from an English catalog"})");
    quiltest::writeFile(customFolder() / "tr.json", R"({"Quiltest no Turkish": "from a Turkish catalog"})");
    // quilText goes through the shared store, so the override pack is loaded there; TearDown
    // clears it again.
    const quiltest::TempDir packs;
    quiltest::writeFile(packs / "overrides.json",
                        R"({"Quiltest overridden": "Override!", "Quiltest empty override": ""})");
    QuilLocalizationStore::shared().loadJSONPack(packs / "overrides.json");

    struct Case {
        QuilLanguage language;
        const char* en;
        const char* tr;
        const char* expected;
    };
    // The cases follow this order. A non-empty override wins for every language, English and
    // Turkish included. English otherwise returns its own text. Turkish returns the tr argument,
    // or the English text when that argument is empty. Any other language tries its catalog, then
    // its parent's catalog (pt-PT to pt-BR, zh-Hant to zh-Hans), then the English text. The tr
    // argument is never used for other languages, as the fr case shows.
    for (const Case& c : std::vector<Case>{
             {QuilLanguage::en, "Quiltest overridden", "Geçersiz", "Override!"},
             {QuilLanguage::tr, "Quiltest overridden", "Geçersiz", "Override!"},
             {QuilLanguage::de, "Quiltest overridden", "Geçersiz", "Override!"},
             {QuilLanguage::en, "Quiltest empty override", "Boş", "Quiltest empty override"},
             {QuilLanguage::tr, "Quiltest empty override", "Boş", "Boş"},
             {QuilLanguage::de, "Quiltest empty override", "Boş", "Leer überschrieben"},
             {QuilLanguage::en, "Quiltest German", "Almanca", "Quiltest German"},
             {QuilLanguage::tr, "Quiltest German", "Almanca", "Almanca"},
             {QuilLanguage::tr, "Quiltest no Turkish", "", "Quiltest no Turkish"},
             {QuilLanguage::de, "Quiltest German", "Almanca", "Deutsch"},
             {QuilLanguage::ptPT, "Quiltest both", "", "Ambos PT"},
             {QuilLanguage::ptPT, "Quiltest only Brazilian", "", "Só brasileiro"},
             {QuilLanguage::ptBR, "Quiltest only Brazilian", "", "Só brasileiro"},
             {QuilLanguage::zhHant, "Quiltest only Simplified", "", "简体"},
             {QuilLanguage::zhHans, "Quiltest only Simplified", "", "简体"},
             {QuilLanguage::de, "Quiltest only Brazilian", "", "Quiltest only Brazilian"}, // no parent
             {QuilLanguage::fr, "Quiltest nowhere", "Hiçbir yerde", "Quiltest nowhere"},
         }) {
        SCOPED_TRACE(c.language.rawValue() + " " + c.en);
        EXPECT_EQ(quilkit::quilText(c.en, c.tr, c.language), c.expected);
    }
}

TEST_F(QuilLocalizationStoreTest, KeyedEntriesWinOverTheEnglishText) {
    const quiltest::TempDir folder;
    // The keyed entry and the English-text entry coexist in one catalog. Only the key decides
    // which one a lookup uses.
    quiltest::writeFile(folder / "de.json", R"j({"quiltest.title": "Titel (Schlüssel)", "Quiltest title": "Titel"})j");
    quiltest::writeFile(folder / "pack.json", R"({"quiltest.save": "Save by key", "Quiltest save": "Save by text"})");
    QuilLocalizationStore store({folder.path()});
    // string tries the key first and falls back to the English text when the key is absent.
    // resolve with no key uses the text alone.
    EXPECT_EQ(store.string("quiltest.title", "Quiltest title", "", QuilLanguage::de), "Titel (Schlüssel)");
    EXPECT_EQ(store.string("quiltest.other", "Quiltest title", "", QuilLanguage::de), "Titel");
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest title", "", QuilLanguage::de), "Titel");

    store.loadJSONPack(folder / "pack.json");
    // Overrides are keyed the same way and apply even to Turkish, ahead of the tr argument.
    EXPECT_EQ(store.string("quiltest.save", "Quiltest save", "Kaydet", QuilLanguage::tr), "Save by key");
    EXPECT_EQ(store.string("quiltest.nothing", "Quiltest save", "Kaydet", QuilLanguage::tr), "Save by text");
}

TEST_F(QuilLocalizationStoreTest, EarlierFoldersWinEntryByEntryAndAllFoldersMerge) {
    const quiltest::TempDir first;
    const quiltest::TempDir second;
    const quiltest::TempDir newest;
    quiltest::writeFile(sharedFolder() / "de.json",
                        R"({"Quiltest 1":"S","Quiltest 2":"S","Quiltest 3":"S","Quiltest 4":"S","Quiltest 5":"S"})");
    quiltest::writeFile(bundleFolder() / "de.json",
                        R"({"Quiltest 1":"R","Quiltest 2":"R","Quiltest 3":"R","Quiltest 4":"R"})");
    quiltest::writeFile(customFolder() / "de.json", R"({"Quiltest 1":"C","Quiltest 2":"C","Quiltest 3":"C"})");
    quiltest::writeFile(second / "de.json", R"({"Quiltest 1":"B","Quiltest 2":"B"})");
    quiltest::writeFile(first / "de.json", R"({"Quiltest 1":"A"})");
    quiltest::writeFile(newest / "de.json", R"({"Quiltest 1":"N","Quiltest 5":"N"})");
    QuilLocalizationStore store({first.path(), second.path()});

    const auto translations = [&] {
        std::string all;
        for (const char* en : {"Quiltest 1", "Quiltest 2", "Quiltest 3", "Quiltest 4", "Quiltest 5", "Quiltest 6"}) {
            all += store.resolve(std::nullopt, en, "", QuilLanguage::de) + "|";
        }
        return all;
    };
    // Tracing "Quiltest 2": the first folder lacks it, so the second folder's B answers before C,
    // R or S. "Quiltest 6" is in no folder and comes back as English.
    EXPECT_EQ(translations(), "A|B|C|R|S|Quiltest 6|");

    store.registerSearchDirectory(newest.path());
    // The newest folder now leads, so "Quiltest 1" and "Quiltest 5" read N, and the older folders
    // still fill the rest.
    EXPECT_EQ(translations(), "N|B|C|R|N|Quiltest 6|") << "the newest registration comes first";

    // Registering a listed folder again keeps the order but reads the files afresh.
    quiltest::writeFile(first / "de.json", R"({"Quiltest 1":"A2","Quiltest 6":"A2"})");
    EXPECT_EQ(translations(), "N|B|C|R|N|Quiltest 6|") << "still cached";
    // The trailing separator still names the same folder. "Quiltest 1" keeps reading N, which
    // shows the first folder did not move to the front, while its rewritten file now supplies A2.
    store.registerSearchDirectory(first.path() / "");
    EXPECT_EQ(translations(), "N|B|C|R|N|A2|");
}

TEST_F(QuilLocalizationStoreTest, WithoutABundleResourcesFolderTheOtherFoldersStillServe) {
    QuilBundle bundle = QuilBundle::main();
    bundle.resourcesDirectory = std::nullopt;
    QuilBundle::setMain(bundle);
    quiltest::writeFile(sharedFolder() / "sv.json", R"({"Quiltest shared":"Delad"})");
    // Built with no folder list, the store still reads the shared suite folder even though the
    // bundle has no resources folder.
    QuilLocalizationStore store;
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest shared", "", QuilLanguage::sv), "Delad");
}

TEST_F(QuilLocalizationStoreTest, ACatalogThatDoesNotDecompressFallsBackToThePlainFile) {
    const quiltest::TempDir folder;
    // This text is not a valid stream, so decoding fails and the lookup has to use the plain
    // de.json beside it.
    quiltest::writeFile(folder / "de.json.lzfse", "bvx2 this is not a compressed stream");
    quiltest::writeFile(folder / "de.json", R"({"Quiltest plain": "Einfach"})");
    QuilLocalizationStore store({folder.path()});
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest plain", "", QuilLanguage::de), "Einfach");
}

TEST_F(QuilLocalizationStoreTest, ACompressedCatalogWithEntriesHidesThePlainOne) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "de.json.lzfse", storedLZFSE(R"({"Quiltest packed": "Gepackt"})"));
    quiltest::writeFile(folder / "de.json", R"({"Quiltest packed": "Einfach", "Quiltest only plain": "Nur einfach"})");
    // A compressed catalog that decodes with entries replaces the plain file of the same folder
    // entirely. The two are not merged, so "Quiltest only plain" falls back to English.
    QuilLocalizationStore store({folder.path()});
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest packed", "", QuilLanguage::de), "Gepackt");
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest only plain", "", QuilLanguage::de), "Quiltest only plain");
}

TEST_F(QuilLocalizationStoreTest, CatalogsCompressedByTheReferenceEncoderAreUsed) {
    // Real LZVN and LZFSE streams, not only stored blocks: the flat catalog and the pack with
    // templates must both translate exactly like their plain twins.
    const fs::path fixtures = fs::path(QUIL_TEST_FIXTURES_DIR) / "lzfse";
    for (const char* name : {"de-small", "de-pack"}) {
        SCOPED_TRACE(name);
        const quiltest::TempDir compressed;
        const quiltest::TempDir plain;
        fs::copy_file(fixtures / (std::string(name) + ".json.lzfse"), compressed / "de.json.lzfse");
        fs::copy_file(fixtures / (std::string(name) + ".json"), plain / "de.json");
        QuilLocalizationStore fromCompressed({compressed.path()});
        QuilLocalizationStore fromPlain({plain.path()});
        const auto document = nlohmann::json::parse(quiltest::readFile(fixtures / (std::string(name) + ".json")));
        // A pack keeps its translations under "strings"; a flat catalog is the object itself.
        const auto& strings = document.contains("strings") ? document["strings"] : document;
        ASSERT_FALSE(strings.empty());
        for (const auto& [english, translation] : strings.items()) {
            EXPECT_EQ(fromCompressed.resolve(std::nullopt, english, "", QuilLanguage::de), translation.get<std::string>());
        }
        if (document.contains("templates")) {
            int translatedPatterns = 0;
            for (const auto& [pattern, translated] : document["templates"].items()) {
                // Fill every placeholder with a word so the pattern can match.
                std::string text = pattern;
                for (int i = 0; i < 10; ++i) {
                    const std::string marker = "{" + std::to_string(i) + "}";
                    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
                        text.replace(at, marker.size(), "w" + std::to_string(i));
                    }
                }
                EXPECT_EQ(fromCompressed.resolve(std::nullopt, text, "", QuilLanguage::de),
                          fromPlain.resolve(std::nullopt, text, "", QuilLanguage::de))
                    << pattern << " -> " << translated;
                // A bool adds 0 or 1. Requiring at least one change keeps two equally untranslated
                // answers from passing the comparison above by accident.
                translatedPatterns += fromCompressed.resolve(std::nullopt, text, "", QuilLanguage::de) != text;
            }
            EXPECT_GT(translatedPatterns, 0);
        }
    }
}

TEST_F(QuilLocalizationStoreTest, CatalogFilesAreReadAsPackThenFlatAndRefusedWhole) {
    struct Case {
        const char* label;
        const char* earlier; // in the first folder
        const char* expected;
    };
    // The later folder always holds the fallback translation "Später".
    for (const Case& c : std::vector<Case>{
             {"pack", R"({"code":"de","isRTL":false,"strings":{"Quiltest text":"Paket"}})", "Paket"},
             {"pack with nulls", R"({"code":null,"strings":{"Quiltest text":"Paket"},"templates":null})", "Paket"},
             {"pack with only templates", R"({"templates":{"Quiltest {0}!":"Vorlage {0}"}})", "Später"},
             {"flat", R"({"Quiltest text":"Flach"})", "Flach"},
             {"empty flat object", "{}", "Später"},
             {"wrong-typed pack key", R"({"isRTL":"no","strings":{"Quiltest text":"Paket"}})", "Später"},
             {"flat with a number", R"({"Quiltest text":"Flach","count":3})", "Später"},
             {"empty translation ignored", R"({"Quiltest text":""})", "Später"},
             {"not JSON", "Quiltest text = Kaputt", "Später"},
         }) {
        SCOPED_TRACE(c.label);
        const quiltest::TempDir earlier;
        const quiltest::TempDir later;
        quiltest::writeFile(earlier / "de.json", c.earlier);
        quiltest::writeFile(later / "de.json", R"({"Quiltest text":"Später"})");
        QuilLocalizationStore store({earlier.path(), later.path()});
        EXPECT_EQ(store.resolve(std::nullopt, "Quiltest text", "", QuilLanguage::de), c.expected);
    }
}

TEST_F(QuilLocalizationStoreTest, EmptyTranslationsFallBackAsIfMissing) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "pt-PT.json",
                        R"({"strings":{"Quiltest empty":""},"templates":{"Quiltest {0} x":""}})");
    quiltest::writeFile(folder / "pt-BR.json", R"({"Quiltest empty":"Vazio no Brasil"})");
    QuilLocalizationStore store({folder.path()});
    // The empty pt-PT entry counts as missing, so the pt-BR parent answers.
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest empty", "", QuilLanguage::ptPT), "Vazio no Brasil");
    // An empty template is skipped too. With no parent template, the text comes back unchanged.
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest 5 x", "", QuilLanguage::ptPT), "Quiltest 5 x");
}

TEST_F(QuilLocalizationStoreTest, PatternsTranslateThroughTheCatalog) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "de.json", R"({"templates":{
        "Quiltest saved {0} of {1}": "{1}: {0}",
        "Quiltest copy {0} to {1}": "A",
        "Quiltest copy {0}": "B:{0}",
        "{0} quiltest files": "{0} Dateien"}})");
    QuilLocalizationStore store({folder.path()});
    struct Case {
        const char* en;
        const char* expected;
    };
    // Captures are moved by number, so "{1}: {0}" swaps them. Placeholder-like input is captured
    // literally. In the copy case the longer pattern would leave {0} empty and so fails; "Quiltest
    // copy {0}" then captures " to x", leading space included. The last case shows an empty
    // capture never matches.
    for (const Case& c : std::vector<Case>{
             {"Quiltest saved 3 of 5", "5: 3"},
             {"Quiltest saved {1} of 5", "5: {1}"},
             {"Quiltest saved 3 of {0}", "{0}: 3"},
             {"Quiltest copy  to x", "B: to x"},
             {"12 quiltest files", "12 Dateien"},
             {"Quiltest saved  of 5", "Quiltest saved  of 5"},
         }) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ(store.resolve(std::nullopt, c.en, "", QuilLanguage::de), c.expected);
    }
}

TEST_F(QuilLocalizationStoreTest, ALanguageFoundNowhereIsCachedUntilReload) {
    const quiltest::TempDir folder;
    QuilLocalizationStore store({folder.path()});
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest later", "", QuilLanguage::fi), "Quiltest later");
    quiltest::writeFile(folder / "fi.json", R"({"Quiltest later": "Myöhemmin"})");
    // The miss for Finnish was cached, so the newly written file stays unseen until reloadCatalogs
    // drops the cache.
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest later", "", QuilLanguage::fi), "Quiltest later");
    store.reloadCatalogs();
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest later", "", QuilLanguage::fi), "Myöhemmin");
}

TEST_F(QuilLocalizationStoreTest, PreloadReadsTheCatalogOnce) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "ko.json", R"({"Quiltest preload": "미리"})");
    QuilLocalizationStore store({folder.path()});
    // preloadIfNeeded reads the catalog at once, so the file can be removed before the lookup.
    store.preloadIfNeeded(QuilLanguage::ko);
    fs::remove(folder / "ko.json");
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest preload", "", QuilLanguage::ko), "미리");
}

TEST_F(QuilLocalizationStoreTest, LoadJSONPackReplacesOverridesOrKeepsThemOnFailure) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "flat.json", R"({"Quiltest a": "Flat A"})");
    quiltest::writeFile(folder / "pack.json", R"({"code":"xx","isRTL":true,
        "strings":{"Quiltest b":"Pack B"},"templates":{"Quiltest {0} c":"Pattern {0}"}})");
    quiltest::writeFile(folder / "broken.json", R"({"Quiltest a": "Broken)");
    quiltest::writeFile(folder / "wrong.json", R"({"strings":{"Quiltest a":"X"},"isRTL":1})");
    quiltest::writeFile(folder / "pack.json.lzfse", "bvx2 not a compressed stream");
    quiltest::writeFile(folder / "PACK.JSON.LZFSE", "bvx2 not a compressed stream");
    quiltest::writeFile(folder / "pack.lzfse.json", R"({"Quiltest a": "Not compressed"})");
    QuilLocalizationStore store;
    const auto a = [&] { return store.resolve(std::nullopt, "Quiltest a", "", QuilLanguage::en); };
    const auto b = [&] { return store.resolve(std::nullopt, "Quiltest b", "", QuilLanguage::en); };

    // A flat file becomes the overrides, which answer even for English.
    store.loadJSONPack(folder / "flat.json");
    EXPECT_EQ(a(), "Flat A");

    store.loadJSONPack(folder / "pack.json");
    EXPECT_EQ(a(), "Quiltest a") << "replaced, not merged";
    EXPECT_EQ(b(), "Pack B");
    // The pack's templates are not used for lookups, not even for German.
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest 1 c", "", QuilLanguage::de), "Quiltest 1 c")
        << "a pack's patterns are not overrides";

    EXPECT_THROW(store.loadJSONPack(folder / "broken.json"), QuilLocalizationPackError);
    try {
        // wrong.json fails as a pack at isRTL and fails as a flat object because "strings" holds
        // an object. The reported error comes from reading it as a pack.
        store.loadJSONPack(folder / "wrong.json");
        ADD_FAILURE() << "accepted";
    } catch (const QuilLocalizationPackError& error) {
        // Neither form fits; the pack reading's error is the one reported.
        EXPECT_EQ(error.kind(), QuilLocalizationPackError::Kind::typeMismatch);
        EXPECT_EQ(error.key(), "isRTL");
    }
    EXPECT_THROW(store.loadJSONPack(folder / "missing.json"), fs::filesystem_error);
    EXPECT_THROW(store.loadJSONPack(folder.path()), fs::filesystem_error);
    // A name ending in .lzfse, in any letter case, is decompressed first. These files do not
    // decode, so LZFSEError is thrown.
    EXPECT_THROW(store.loadJSONPack(folder / "pack.json.lzfse"), quilkit::LZFSEError);
    EXPECT_THROW(store.loadJSONPack(folder / "PACK.JSON.LZFSE"), quilkit::LZFSEError);
    EXPECT_EQ(b(), "Pack B") << "failed loads keep the previous overrides";

    // This name ends in .json, so the file is read as plain JSON.
    store.loadJSONPack(folder / "pack.lzfse.json");
    EXPECT_EQ(a(), "Not compressed");

    store.clearCustomPack();
    EXPECT_EQ(a(), "Quiltest a");
    EXPECT_EQ(b(), "Quiltest b");
}

TEST_F(QuilLocalizationStoreTest, ACompressedPackLoads) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "pack.json.LZFSE", storedLZFSE(R"({"Quiltest z": "Packed Z"})"));
    QuilLocalizationStore store;
    store.loadJSONPack(folder / "pack.json.LZFSE");
    EXPECT_EQ(store.resolve(std::nullopt, "Quiltest z", "", QuilLanguage::tr), "Packed Z");
}

namespace {

// Whether this process has `file` open right now.
bool isOpenHere(const fs::path& file) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == file) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(QuilLocalizationStoreTest, ACatalogReadBeforeAReloadIsNotKeptAfterIt) {
    // A large catalog keeps its load busy reading for a while; the reload comes once the loading
    // thread is seen holding the file open, i.e. after the load began. A load that ends before
    // it is seen proves nothing and is tried again.
    const quiltest::TempDir folder;
    const fs::path catalog = folder / "it.json";
    std::string stale = R"({"Quiltest stale": "Vecchio")";
    // About 200000 filler entries make parsing slow enough that the load can be caught while it is
    // still reading.
    for (int i = 0; i < 200000; ++i) {
        stale += ",\"Quiltest filler " + std::to_string(i) + "\": \"Riempitivo\"";
    }
    stale += "}";
    bool raced = false;
    // Up to 50 attempts are made. Each one builds a fresh store so that no cache is carried
    // between attempts.
    for (int attempt = 0; attempt < 50 && !raced; ++attempt) {
        quiltest::writeFile(catalog, stale);
        QuilLocalizationStore store({folder.path()});
        std::atomic<bool> done{false};
        std::string firstAnswer;
        std::thread loader([&] {
            firstAnswer = store.resolve(std::nullopt, "Quiltest stale", "", QuilLanguage::it);
            done = true;
        });
        // Spins until either the loader finishes or its descriptor for the catalog appears.
        while (!done && !isOpenHere(catalog)) {
        }
        if (!done) {
            raced = true;
            store.reloadCatalogs();
            // A new file in its place: the open load keeps reading the old one.
            quiltest::writeFile(folder / "next.json", R"({"Quiltest stale": "Nuovo"})");
            // The rename swaps in a new file under the same name, while the loader's open
            // descriptor still reads the old contents.
            fs::rename(folder / "next.json", catalog);
        }
        loader.join();
        if (raced) {
            // The interrupted load may still answer its own caller with the old text. Its result
            // must not be cached, though, so the next lookup reads the new file.
            EXPECT_EQ(firstAnswer, "Vecchio");
            EXPECT_EQ(store.resolve(std::nullopt, "Quiltest stale", "", QuilLanguage::it), "Nuovo");
        }
    }
    if (!raced) {
        // Skipping instead of failing keeps a fast machine from reporting a race it could never
        // create.
        GTEST_SKIP() << "every load ended before it could be seen";
    }
}

TEST_F(QuilLocalizationStoreTest, ANamedPipeInASearchFolderNeverBlocksALookup) {
    const quiltest::TempDir first;
    const quiltest::TempDir second;
    // Nobody ever writes into the pipe: opening it for reading would wait forever.
    ASSERT_EQ(mkfifo((first / "it.json").c_str(), 0600), 0);
    quiltest::writeFile(second / "it.json", R"({"Quiltest piped": "Tubo"})");
    QuilLocalizationStore store({first.path(), second.path()});
    auto lookup = std::async(std::launch::async, [&] {
        return store.resolve(std::nullopt, "Quiltest piped", "", QuilLanguage::it);
    });
    // The lookup must finish within 30 seconds and answer from the second folder, so the pipe
    // counts as no catalog.
    ASSERT_EQ(lookup.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lookup blocked";
    EXPECT_EQ(lookup.get(), "Tubo");
}

TEST_F(QuilLocalizationStoreTest, ConcurrentLookupsReloadsAndOverridesStayConsistent) {
    const quiltest::TempDir folder;
    quiltest::writeFile(folder / "nl.json", R"({"Quiltest busy": "Druk"})");
    quiltest::writeFile(folder / "pack.json", R"({"Quiltest other": "Overridden"})");
    QuilLocalizationStore store({folder.path()});
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Four readers make 200 lookups each while the main thread cycles reload, override load,
    // folder registration and clearing 50 times.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (store.resolve(std::nullopt, "Quiltest busy", "", QuilLanguage::nl) != "Druk") {
                    ++wrong;
                }
                const std::string other = store.resolve(std::nullopt, "Quiltest other", "", QuilLanguage::nl);
                // The override may be present or cleared at any moment. Either answer is fine, but
                // any third value counts as wrong.
                if (other != "Overridden" && other != "Quiltest other") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        store.reloadCatalogs();
        store.loadJSONPack(folder / "pack.json");
        store.registerSearchDirectory(folder.path());
        store.clearCustomPack();
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
