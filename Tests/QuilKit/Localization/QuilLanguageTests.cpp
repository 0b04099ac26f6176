/*
 * Tests how the language in force is chosen and announced. Locale tags are mapped onto the 37
 * supported languages, and a stored preference under QuilLanguage::defaultsKey either names one or
 * follows the system. The system list comes from an injected provider or from the locale
 * environment variables. The fixture pins the system to fr-FR and clears the preference before and
 * after each test, so "system" resolves to French throughout. Changes through setCurrent,
 * setFollowSystem and applyFollowSystem are observed on the default notification center, whose
 * posts carry the new QuilLanguage as a std::any payload.
 */
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Localization/QuilLocalizationStore.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <any>
#include <stdexcept>
#include <thread>

using quilkit::QuilDefaults;
using quilkit::QuilDefaultsValue;
using quilkit::QuilLanguage;
using quilkit::QuilLanguageSelection;
using quilkit::QuilNotification;
using quilkit::QuilNotificationCenter;
using quilkit::QuilObservation;

namespace {

// The key the tests set, remove and read directly through QuilDefaults, bypassing QuilLanguage.
const std::string preferenceKey(QuilLanguage::defaultsKey);

// Turns an optional language into its raw code or "(none)", so optional results compare as strings
// and failures print readable codes.
std::string describe(const std::optional<QuilLanguage>& language) {
    return language ? language->rawValue() : "(none)";
}

// Every test here sees French as the system language, a blank stored preference and an empty
// shared catalog cache, whatever ran before it in the same process.
class QuilLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the system's preferred list, so every system-language result below is fr.
        QuilLanguage::setPreferredLanguagesProvider([] { return std::vector<std::string>{"fr-FR"}; });
        QuilDefaults::standard().remove(preferenceKey);
        quilkit::QuilLocalizationStore::shared().reloadCatalogs();
    }
    void TearDown() override {
        // A null provider brings back reading the environment, which
        // WithoutAProviderTheEnvironmentIsRead relies on.
        QuilLanguage::setPreferredLanguagesProvider(nullptr);
        QuilDefaults::standard().remove(preferenceKey);
        quilkit::QuilLocalizationStore::shared().reloadCatalogs();
    }

    // Records the languages posted with the change notification.
    struct Recorder {
        std::vector<std::string> names;
        std::vector<QuilLanguage> languages;
        // Held as a member so observing lasts as long as the recorder; the callback pushes into
        // this recorder through the captured this pointer.
        QuilObservation observation;

        Recorder() {
            observation = QuilObservation(QuilNotificationCenter::defaultCenter(),
                                          std::string(QuilLanguage::didChangeNotification),
                                          [this](const QuilNotification& note) {
                                              names.push_back(note.name);
                                              // std::any_cast throws std::bad_any_cast if the post
                                              // carries anything but a QuilLanguage, which fails
                                              // the test.
                                              languages.push_back(std::any_cast<QuilLanguage>(note.object));
                                          });
        }
    };
};

// match ignores case, accepts - or _ between subtags, trims whitespace including Unicode
// separators and skips a leading separator. Portuguese is ptBR unless the region is PT. Chinese is
// zhHant for the Hant script or the HK, MO or TW regions, and the region wins over Hans. iw and in
// map to he and id_, and nn and no map to nb. Unsupported languages such as Serbian, locale names
// like C.UTF-8 and unknown first subtags ("zhx", "english") give nothing.
TEST_F(QuilLanguageTest, MatchMapsLocaleTagsOntoLanguages) {
    struct Case {
        const char* tag;
        std::optional<QuilLanguage> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"en_US", QuilLanguage::en},
             {"EN", QuilLanguage::en},
             {"pt-br", QuilLanguage::ptBR},
             {"pt", QuilLanguage::ptBR},
             {"pt-AO", QuilLanguage::ptBR},
             {"pt_PT", QuilLanguage::ptPT},
             {"pt-PT-x-lisbon", QuilLanguage::ptPT},
             {"ZH-HANT", QuilLanguage::zhHant},
             {"zh-Hant-TW", QuilLanguage::zhHant},
             {"zh-Hans-HK", QuilLanguage::zhHant}, // the region rule outranks the script
             {"zh_HK", QuilLanguage::zhHant},
             {"zh-MO", QuilLanguage::zhHant},
             {"zh-SG", QuilLanguage::zhHans},
             {"zh", QuilLanguage::zhHans},
             {"zh-Hans", QuilLanguage::zhHans},
             {"nn-NO", QuilLanguage::nb},
             {"no", QuilLanguage::nb},
             {"nb", QuilLanguage::nb},
             {"iw-IL", QuilLanguage::he},
             {"iw", QuilLanguage::he},
             {"in", QuilLanguage::id_},
             {"in-ID", QuilLanguage::id_},
             {"de-CH", QuilLanguage::de},
             {"-de", QuilLanguage::de},
             {" fr\n", QuilLanguage::fr},
             {"\u00A0de\u2028", QuilLanguage::de}, // no-break space and line separator trim too
             {"ar_EG", QuilLanguage::ar},
             {"sr-Latn", std::nullopt},
             {"", std::nullopt},
             {"  \t", std::nullopt},
             {"--", std::nullopt},
             {"C.UTF-8", std::nullopt},
             {"zhx", std::nullopt},
             {"english", std::nullopt},
         }) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(describe(QuilLanguage::match(c.tag)), describe(c.expected));
    }
}

// resolve returns the first tag match accepts, skipping the rest; with no tags or none accepted it
// returns English. So "fr-CA" wins over a later "de", and an empty first entry is passed over.
TEST_F(QuilLanguageTest, ResolveTakesTheFirstAcceptedTagElseEnglish) {
    struct Case {
        std::vector<std::string> tags;
        QuilLanguage expected;
    };
    for (const Case& c : std::vector<Case>{
             {{}, QuilLanguage::en},
             {{"sr-RS", "zh-Hant-HK"}, QuilLanguage::zhHant},
             {{"xx", "sr-Latn", "C"}, QuilLanguage::en},
             {{"fr-CA", "de"}, QuilLanguage::fr},
             {{"", "de_AT"}, QuilLanguage::de},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.tags));
        EXPECT_EQ(QuilLanguage::resolve(c.tags).rawValue(), c.expected.rawValue());
    }
}

// storedPreferenceCode trims the stored text but keeps its case and separators; absent, blank or
// non-text values read as "system". The word system counts in any case, so "SYSTEM" follows the
// system yet is returned as stored. An unknown code such as "xx" does not follow the system, but
// current falls back to the system language, giving explicitLanguage(fr).
TEST_F(QuilLanguageTest, StoredPreferenceDecidesTheLanguageInForce) {
    struct Case {
        const char* label;
        std::optional<QuilDefaultsValue> stored;
        std::string code;
        bool following;
        QuilLanguage current;
        QuilLanguageSelection selection;
    };
    const auto fr = QuilLanguage(QuilLanguage::fr);
    const auto system = QuilLanguageSelection::system();
    for (const Case& c : std::vector<Case>{
             {"absent", std::nullopt, "system", true, fr, system},
             {"blank", QuilDefaultsValue("  \n"), "system", true, fr, system},
             {"not text", QuilDefaultsValue(5), "system", true, fr, system},
             {"spaced de", QuilDefaultsValue(" de "), "de", false, QuilLanguage::de,
              QuilLanguageSelection::explicitLanguage(QuilLanguage::de)},
             {"capital SYSTEM", QuilDefaultsValue("SYSTEM"), "SYSTEM", true, fr, system},
             {"tag pt_br", QuilDefaultsValue("pt_br"), "pt_br", false, QuilLanguage::ptBR,
              QuilLanguageSelection::explicitLanguage(QuilLanguage::ptBR)},
             // An unknown code shows the system language but is neither rewritten nor "system".
             {"unknown xx", QuilDefaultsValue("xx"), "xx", false, fr, QuilLanguageSelection::explicitLanguage(fr)},
         }) {
        SCOPED_TRACE(c.label);
        // Every row writes or clears the same key, so the previous row's value never carries over.
        if (c.stored) {
            QuilDefaults::standard().set(preferenceKey, *c.stored);
        } else {
            QuilDefaults::standard().remove(preferenceKey);
        }
        EXPECT_EQ(QuilLanguage::storedPreferenceCode(), c.code);
        EXPECT_EQ(QuilLanguage::isFollowingSystem(), c.following);
        EXPECT_EQ(QuilLanguage::current().rawValue(), c.current.rawValue());
        EXPECT_EQ(QuilLanguageSelection::current(), c.selection);
        EXPECT_EQ(QuilDefaults::standard().value(preferenceKey), c.stored) << "reading never rewrites";
    }
}

// The provider is asked again on each call to current, so changing the captured string switches
// the answer from de to sv.
TEST_F(QuilLanguageTest, CurrentFollowsTheSystemLanguageAtEveryRead) {
    std::string system = "de_DE";
    QuilLanguage::setPreferredLanguagesProvider([&] { return std::vector<std::string>{system}; });
    EXPECT_EQ(QuilLanguage::current(), QuilLanguage::de);
    system = "sv_SE";
    EXPECT_EQ(QuilLanguage::current(), QuilLanguage::sv);
}

// decode trims its input; the word system in any case, an empty string, a non-string (nullopt) and
// an unknown code all give the system language, here fr, so decoding has no failure case.
TEST_F(QuilLanguageTest, DecodingAlwaysYieldsALanguage) {
    struct Case {
        std::optional<std::string> value; // absent: a value that is not a string
        QuilLanguage expected;
    };
    for (const Case& c : std::vector<Case>{
             {"pt_br", QuilLanguage::ptBR},
             {"zh-Hant", QuilLanguage::zhHant},
             {"EN", QuilLanguage::en},
             {"de", QuilLanguage::de},
             {" System ", QuilLanguage::fr},
             {"\tsystem\n", QuilLanguage::fr},
             {"", QuilLanguage::fr},
             {std::nullopt, QuilLanguage::fr},
             {"xx", QuilLanguage::fr},
         }) {
        SCOPED_TRACE(c.value.value_or("(not a string)"));
        EXPECT_EQ(QuilLanguage::decode(c.value).rawValue(), c.expected.rawValue());
    }
}

// Writing gives the raw code as a JSON string; reading follows the decode rules, so numbers, null
// and arrays fall back to fr instead of throwing. Reading "zh_TW" shows that JSON input goes
// through match, since the TW region gives zhHant.
TEST_F(QuilLanguageTest, JsonHoldsTheCodeAndReadsLikeDecoding) {
    for (QuilLanguage language : QuilLanguage::allCases()) {
        const nlohmann::json written = language;
        EXPECT_EQ(written, nlohmann::json(language.rawValue()));
        EXPECT_EQ(written.get<QuilLanguage>(), language) << language.rawValue();
    }
    struct Case {
        nlohmann::json value;
        QuilLanguage expected;
    };
    for (const Case& c : std::vector<Case>{
             {"pt_br", QuilLanguage::ptBR},
             {"de", QuilLanguage::de},
             {" System ", QuilLanguage::fr},
             {"", QuilLanguage::fr},
             {"xx", QuilLanguage::fr},
             {42, QuilLanguage::fr},
             {nullptr, QuilLanguage::fr},
             {nlohmann::json::array({"de"}), QuilLanguage::fr},
         }) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(c.value.get<QuilLanguage>().rawValue(), c.expected.rawValue());
    }
    const auto record = nlohmann::json::parse(R"({"language": "zh_TW"})");
    EXPECT_EQ(record.at("language").get<QuilLanguage>(), QuilLanguage::zhHant);
}

// There are 37 cases, starting with ar, with en at index 8 and zhHant last, and id() equals the
// raw code for each. fromRawValue accepts only the exact code: another case or separator,
// surrounding space, the word system or an empty string give nullopt.
TEST_F(QuilLanguageTest, RawValuesAreExactCodes) {
    ASSERT_EQ(QuilLanguage::allCases().size(), 37u);
    for (QuilLanguage language : QuilLanguage::allCases()) {
        EXPECT_EQ(QuilLanguage::fromRawValue(language.rawValue()), language);
        EXPECT_EQ(language.id(), language.rawValue());
    }
    EXPECT_EQ(QuilLanguage::allCases().front(), QuilLanguage::ar);
    EXPECT_EQ(QuilLanguage::allCases()[8], QuilLanguage::en);
    EXPECT_EQ(QuilLanguage::allCases().back(), QuilLanguage::zhHant);
    for (const char* inexact : {"pt-br", "EN", " de", "pt_BR", "system", ""}) {
        EXPECT_EQ(QuilLanguage::fromRawValue(inexact), std::nullopt) << inexact;
    }
}

// Display names put the native name first and the English name in parentheses, English alone being
// bare. Short codes are uppercase; ptPT and zhHant add a region (PT-PT, ZH-TW) and fall back to
// ptBR and zhHans, whose short codes are the bare PT and ZH.
TEST_F(QuilLanguageTest, NamesCodesAndParents) {
    struct Case {
        QuilLanguage language;
        const char* displayName;
        const char* shortCode;
        bool rtl;
        std::optional<QuilLanguage> parent;
    };
    for (const Case& c : std::vector<Case>{
             {QuilLanguage::en, "English", "EN", false, std::nullopt},
             {QuilLanguage::de, "Deutsch (German)", "DE", false, std::nullopt},
             {QuilLanguage::ptBR, "Português (Brasil) (Portuguese (Brazil))", "PT", false, std::nullopt},
             {QuilLanguage::ptPT, "Português (Portugal) (Portuguese (Portugal))", "PT-PT", false, QuilLanguage::ptBR},
             {QuilLanguage::zhHans, "简体中文 (Chinese (Simplified))", "ZH", false, std::nullopt},
             {QuilLanguage::zhHant, "繁體中文 (Chinese (Traditional))", "ZH-TW", false, QuilLanguage::zhHans},
             {QuilLanguage::nb, "Norsk Bokmål (Norwegian Bokmål)", "NB", false, std::nullopt},
             {QuilLanguage::ar, "العربية (Arabic)", "AR", true, std::nullopt},
             {QuilLanguage::fa, "فارسی (Persian)", "FA", true, std::nullopt},
             {QuilLanguage::he, "עברית (Hebrew)", "HE", true, std::nullopt},
         }) {
        SCOPED_TRACE(c.language.rawValue());
        EXPECT_EQ(c.language.displayName(), c.displayName);
        EXPECT_EQ(c.language.shortCode(), c.shortCode);
        EXPECT_EQ(c.language.isRTL(), c.rtl);
        EXPECT_EQ(describe(c.language.fallbackParent()), describe(c.parent));
        EXPECT_EQ(c.language.locale(), c.language.rawValue());
    }
    // Across all cases exactly three are right-to-left (ar, fa and he from the table) and exactly
    // two have a fallback parent.
    int rtl = 0;
    int withParent = 0;
    for (QuilLanguage language : QuilLanguage::allCases()) {
        rtl += language.isRTL() ? 1 : 0;
        withParent += language.fallbackParent() ? 1 : 0;
    }
    EXPECT_EQ(rtl, 3);
    EXPECT_EQ(withParent, 2);
}

// The order is by English name without regard to case, not by raw code, so zhHans and zhHant land
// after Catalan and ptPT after ptBR, both after Polish.
TEST_F(QuilLanguageTest, SortedCasesOrderByEnglishNameIgnoringCase) {
    std::vector<std::string> names;
    for (QuilLanguage language : QuilLanguage::sortedCases()) {
        names.push_back(language.englishName());
    }
    const std::vector<std::string> expected{
        "Arabic", "Azerbaijani", "Bulgarian", "Catalan", "Chinese (Simplified)", "Chinese (Traditional)",
        "Croatian", "Czech", "Danish", "Dutch", "English", "Finnish", "French", "German", "Greek", "Hebrew",
        "Hindi", "Hungarian", "Indonesian", "Italian", "Japanese", "Korean", "Malay", "Norwegian Bokmål",
        "Persian", "Polish", "Portuguese (Brazil)", "Portuguese (Portugal)", "Romanian", "Russian", "Slovak",
        "Spanish", "Swedish", "Thai", "Turkish", "Ukrainian", "Vietnamese"};
    EXPECT_EQ(names, expected);
}

// environmentPreferredLanguages reads LANGUAGE as a colon list, then LC_ALL, LC_MESSAGES and LANG,
// in that order. It drops the codeset after a dot and the modifier after @, skips empty entries
// and ignores C and POSIX values, so "de_DE.UTF-8@euro" gives "de_DE", and an LC_ALL of "C.UTF-8"
// lets LANG's "pt_BR" through.
TEST_F(QuilLanguageTest, EnvironmentGivesThePreferredLanguages) {
    struct Case {
        const char* label;
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"list then locale", "de_DE.UTF-8:fr", nullptr, nullptr, "C.UTF-8", {"de_DE", "fr"}},
             {"POSIX names no language", nullptr, nullptr, nullptr, "POSIX", {}},
             {"plain C", "", "C", nullptr, nullptr, {}},
             {"modifiers dropped", nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", {"de_DE"}},
             {"modifier without codeset", nullptr, nullptr, nullptr, "ca_ES@valencia", {"ca_ES"}},
             {"empty list entries", "::sv::", nullptr, nullptr, nullptr, {"sv"}},
             {"C before a real locale", "", "C.UTF-8", nullptr, "pt_BR.UTF-8", {"pt_BR"}},
             {"every variable in order", "ja", "nl_NL.UTF-8", "it_IT", "es_ES", {"ja", "nl_NL", "it_IT", "es_ES"}},
             {"nothing set", nullptr, nullptr, nullptr, nullptr, {}},
         }) {
        SCOPED_TRACE(c.label);
        quiltest::ScopedEnv language("LANGUAGE", c.language);
        quiltest::ScopedEnv lcAll("LC_ALL", c.lcAll);
        quiltest::ScopedEnv lcMessages("LC_MESSAGES", c.lcMessages);
        quiltest::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(QuilLanguage::environmentPreferredLanguages(), c.expected);
    }
}

// Without a provider, LANGUAGE yields sr_RS and zh_TW and LANG adds en_GB. systemResolved resolves
// that list: sr_RS is unsupported, so zh_TW gives zhHant before en_GB is reached.
TEST_F(QuilLanguageTest, WithoutAProviderTheEnvironmentIsRead) {
    QuilLanguage::setPreferredLanguagesProvider(nullptr);
    quiltest::ScopedEnv language("LANGUAGE", "sr_RS:zh_TW.UTF-8");
    quiltest::ScopedEnv lcAll("LC_ALL", nullptr);
    quiltest::ScopedEnv lcMessages("LC_MESSAGES", nullptr);
    quiltest::ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(QuilLanguage::preferredLanguages(), (std::vector<std::string>{"sr_RS", "zh_TW", "en_GB"}));
    EXPECT_EQ(QuilLanguage::systemResolved(), QuilLanguage::zhHant);
}

// setCurrent stores the raw code and posts on every call, also when nothing changes, so two
// identical calls give two posts; ptPT is stored as "pt-PT".
TEST_F(QuilLanguageTest, SetCurrentStoresAndNotifiesEvenWithoutAChange) {
    Recorder recorder;
    QuilLanguage::setCurrent(QuilLanguage::de);
    QuilLanguage::setCurrent(QuilLanguage::de);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "de");
    EXPECT_EQ(QuilLanguage::current(), QuilLanguage::de);
    ASSERT_EQ(recorder.languages.size(), 2u);
    // The notification name is compared as literal text, so a change to the constant's value fails
    // here.
    EXPECT_EQ(recorder.names.front(), "com.lumigrove.languageDidChange");
    EXPECT_EQ(recorder.languages[0], QuilLanguage::de);
    EXPECT_EQ(recorder.languages[1], QuilLanguage::de);

    QuilLanguage::setCurrent(QuilLanguage::ptPT);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "pt-PT");
    EXPECT_EQ(recorder.languages.back(), QuilLanguage::ptPT);
}

TEST_F(QuilLanguageTest, ObserversRunWithNoLockHeld) {
    // An observer that reads the language and resolves a text would deadlock if the change were
    // posted under the preference's, the guard's or the store's lock.
    std::vector<std::string> seen;
    const std::string untranslated = "Quiltest: nothing translates this";
    QuilObservation observation(QuilNotificationCenter::defaultCenter(),
                                std::string(QuilLanguage::didChangeNotification), [&](const QuilNotification&) {
                                    const QuilLanguage now = QuilLanguage::current();
                                    // Uses the language read inside the observer: tr gives
                                    // "Bitti", while fr gives the English text back.
                                    const std::string text = quilkit::quilText(untranslated, "Bitti", now);
                                    seen.push_back(now.rawValue() + "/" + text);
                                });
    QuilLanguage::setCurrent(QuilLanguage::tr);
    QuilLanguage::applyFollowSystem([] {});
    // setCurrent posts tr; applyFollowSystem with an empty body posts once, with the system
    // language fr.
    EXPECT_EQ(seen, (std::vector<std::string>{"tr/Bitti", "fr/" + untranslated}));
}

TEST_F(QuilLanguageTest, SetCurrentPreloadsTheCatalogBeforeNotifying) {
    const auto catalog = quilkit::QuilLocalizationStore::sharedSuiteLocalizationsDirectory() / "de.json";
    // A one-entry German catalog written into the shared localizations folder before the change.
    quiltest::writeFile(catalog, R"({"Only in the preloaded catalog": "Nur im vorab geladenen Katalog"})");
    std::string seenInObserver;
    {
        QuilObservation observation(QuilNotificationCenter::defaultCenter(),
                                    std::string(QuilLanguage::didChangeNotification), [&](const QuilNotification&) {
                                        // The file is gone by the time the observer runs: only a
                                        // catalog loaded before the notification can answer.
                                        std::filesystem::remove(catalog);
                                        seenInObserver = quilkit::quilText("Only in the preloaded catalog", "",
                                                                           QuilLanguage::de);
                                    });
        // The de catalog has to be loaded into the store before the post; the observer deletes the
        // file, so the lookup can only be answered from memory.
        QuilLanguage::setCurrent(QuilLanguage::de);
    }
    // Shows the observer ran and the file is gone, so the text below came from the already loaded
    // catalog.
    EXPECT_FALSE(std::filesystem::exists(catalog));
    EXPECT_EQ(seenInObserver, "Nur im vorab geladenen Katalog");
}

// Created after setCurrent(de), the recorder hears only setFollowSystem, which stores "system" and
// posts the system language fr, not the earlier de.
TEST_F(QuilLanguageTest, SetFollowSystemStoresSystemAndAnnouncesTheSystemLanguage) {
    QuilLanguage::setCurrent(QuilLanguage::de);
    Recorder recorder;
    QuilLanguage::setFollowSystem();
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "system");
    EXPECT_TRUE(QuilLanguage::isFollowingSystem());
    EXPECT_EQ(recorder.languages, (std::vector<QuilLanguage>{QuilLanguage::fr}));
}

// applyFollowSystem stores "system" and posts fr, then runs the body; the body's setCurrent(de) is
// posted but not stored, so "system" stays stored.
TEST_F(QuilLanguageTest, ApplyFollowSystemKeepsSystemStoredWhileTheBodyRuns) {
    QuilLanguage::setCurrent(QuilLanguage::it);
    Recorder recorder;
    QuilLanguage::applyFollowSystem([] { QuilLanguage::setCurrent(QuilLanguage::de); });
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "system");
    EXPECT_EQ(recorder.languages, (std::vector<QuilLanguage>{QuilLanguage::fr, QuilLanguage::de}));

    QuilLanguage::setCurrent(QuilLanguage::es);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "es") << "storing resumes after the body";
}

// Suppression covers every thread: setCurrent(es) on another thread during the body is not stored.
// Nested calls stack, so after the inner call setCurrent(de) is still not stored; storing resumes
// only after the outer body.
TEST_F(QuilLanguageTest, ApplyFollowSystemSuppressesStoringOnEveryThreadAndNests) {
    QuilLanguage::applyFollowSystem([] {
        std::thread other([] { QuilLanguage::setCurrent(QuilLanguage::es); });
        other.join();
        QuilLanguage::applyFollowSystem([] {});
        // The inner call lifted only its own suppression.
        QuilLanguage::setCurrent(QuilLanguage::de);
    });
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "system");
    QuilLanguage::setCurrent(QuilLanguage::de);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "de");
}

// The exception reaches the caller, "system" stays stored because the body's setCurrent(de) was
// suppressed, and the later setCurrent(nl) is stored, showing the suppression was lifted.
TEST_F(QuilLanguageTest, ApplyFollowSystemLiftsTheSuppressionWhenTheBodyThrows) {
    EXPECT_THROW(QuilLanguage::applyFollowSystem([] {
                     QuilLanguage::setCurrent(QuilLanguage::de);
                     throw std::runtime_error("host failed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "system");
    QuilLanguage::setCurrent(QuilLanguage::nl);
    EXPECT_EQ(QuilDefaults::standard().string(preferenceKey), "nl");
}

// Selections compare and hash by the choice made, not by the language it resolves to: system()
// differs from explicitLanguage(fr) though both resolve to fr here.
TEST_F(QuilLanguageTest, SelectionsCompareAndHashByTheirChoice) {
    using S = QuilLanguageSelection;
    const std::hash<S> hash;
    EXPECT_EQ(S::system(), S::system());
    EXPECT_EQ(S::explicitLanguage(QuilLanguage::de), S::explicitLanguage(QuilLanguage::de));
    EXPECT_NE(S::explicitLanguage(QuilLanguage::de), S::explicitLanguage(QuilLanguage::fr));
    EXPECT_NE(S::system(), S::explicitLanguage(QuilLanguage::fr)) << "even when the system language is French";
    EXPECT_EQ(hash(S::explicitLanguage(QuilLanguage::de)), hash(S::explicitLanguage(QuilLanguage::de)));
    EXPECT_EQ(hash(S::system()), hash(S::system()));

    EXPECT_EQ(S::explicitLanguage(QuilLanguage::de).resolvedLanguage(), QuilLanguage::de);
    EXPECT_EQ(S::system().resolvedLanguage(), QuilLanguage::fr);
}

// setCurrent runs first so the defaults file has been written. rfind(root, 0) == 0 is a
// starts-with test: the defaults file and the catalog folders lie under the sandbox root, and the
// custom language packs folder is nested in the shared one.
TEST_F(QuilLanguageTest, PreferenceAndCatalogFoldersStayInsideTheSandbox) {
    QuilLanguage::setCurrent(QuilLanguage::de);
    const std::string root = quiltest::sandboxRoot().string();
    const auto defaultsFile = QuilDefaults::standard().filePath();
    EXPECT_EQ(defaultsFile.string().rfind(root, 0), 0u) << defaultsFile;
    EXPECT_TRUE(std::filesystem::exists(defaultsFile));
    const auto shared = quilkit::QuilLocalizationStore::sharedSuiteLocalizationsDirectory();
    EXPECT_EQ(shared, quilkit::QuilPaths::dataHome() / "Lumigrove" / "Localizations");
    EXPECT_EQ(shared.string().rfind(root, 0), 0u) << shared;
    EXPECT_EQ(quilkit::QuilLocalizationStore::customLanguagePacksDirectory(), shared / "Custom");
}

} // namespace
