/*
 * Tests the language picker, the language menu button and the helpers around them from a fixed
 * start. The fixture reports German as the only system language and removes the stored preference
 * before and after each test. The controls read the stored preference from QuilDefaults to decide
 * whether the system entry or a language is selected. On a user choice they store the new value,
 * post didChangeNotification and call the host's callback; NotificationCount and captured vectors
 * record these. The last tests check name fonts, installed Qt translations, layout direction and
 * locales per language.
 */
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Localization/QuilLocalizationStore.hpp"
#include "QuilKit/UI/Language/QuilLanguageEnvironment.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"
#include "QuilKit/UI/Language/QuilLanguagePicker.hpp"
#include "QuilKit/UI/Language/QuilQtTranslations.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include "Support/PixelProbe.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <vector>

using namespace quilkit;

namespace {

// The defaults key the language preference lives under, held as a std::string for QuilDefaults
// calls.
const std::string preferenceKey(QuilLanguage::defaultsKey);

// German is the system language and nothing is stored, whatever ran before.
class LanguageControlsTest : public ::testing::Test {
protected:
    // Removing the key makes every test start from following the system, whatever earlier tests
    // stored.
    void SetUp() override { useSystemLanguages({"de-DE"}); QuilDefaults::standard().remove(preferenceKey); }
    void TearDown() override {
        QuilLanguage::setPreferredLanguagesProvider(nullptr);
        QuilDefaults::standard().remove(preferenceKey);
    }

    static void useSystemLanguages(std::vector<std::string> tags) {
        // The lambda copies tags, so the list outlives the caller's vector.
        QuilLanguage::setPreferredLanguagesProvider([tags] { return tags; });
    }
    static void store(const std::optional<std::string>& value) {
        if (value) {
            QuilDefaults::standard().set(preferenceKey, QuilDefaultsValue(*value));
        } else {
            QuilDefaults::standard().remove(preferenceKey);
        }
    }
    static std::string stored() { return QuilLanguage::storedPreferenceCode(); }

    // The menu entry whose data is `code` ("system" for the first).
    static QAction* entry(QuilLanguageMenuButton& button, const QString& code) {
        // The menu is filled only when it opens, so it is rebuilt before searching. A code with no
        // entry gives nullptr.
        button.rebuildMenu();
        for (QAction* action : button.menu()->actions()) {
            if (action->data().toString() == code) {
                return action;
            }
        }
        return nullptr;
    }
    static std::vector<QString> checkedEntries(QuilLanguageMenuButton& button) {
        // Rebuilding reads the preference and the host language at that moment, so this shows what
        // the menu would check if opened now.
        button.rebuildMenu();
        std::vector<QString> checked;
        for (QAction* action : button.menu()->actions()) {
            if (action->isChecked()) {
                checked.push_back(action->data().toString());
            }
        }
        return checked;
    }

    // Counts the change notifications posted while it lives.
    struct NotificationCount {
        int count = 0;
        // Declared after count, so count is initialised before the observer can fire.
        QuilObservation observation{QuilNotificationCenter::defaultCenter(), std::string(QuilLanguage::didChangeNotification),
                                    [this](const QuilNotification&) { ++count; }};
    };
};

} // namespace

TEST_F(LanguageControlsTest, StoredPreferenceDecidesTheSelectedAndCheckedEntry) {
    struct Case { std::optional<std::string> stored; const char* selected; };
    // Absent, empty and any capitalisation of "system" all mean following the system. Only a
    // language code selects that language.
    for (const Case& c : {Case{std::nullopt, "system"}, Case{"", "system"}, Case{"SYSTEM", "system"},
                          Case{"System", "system"}, Case{"de", "de"}}) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        store(c.stored);
        // Construction reads the stored value and showing resyncs it, so both paths must agree.
        QuilLanguagePicker picker(std::nullopt, QuilLanguage::de, true, nullptr);
        quiltest::showAndSettle(picker);
        EXPECT_EQ(picker.comboBox()->currentData().toString(), QString::fromLatin1(c.selected));

        QuilLanguageMenuButton button(QuilLanguage::de, nullptr);
        quiltest::showAndSettle(button);
        EXPECT_EQ(checkedEntries(button), std::vector<QString>{QString::fromLatin1(c.selected)});
    }
}

TEST_F(LanguageControlsTest, PickerListsSystemSeparatorThenLanguagesByEnglishName) {
    QuilLanguagePicker picker(std::nullopt, QuilLanguage::en, true, nullptr);
    QComboBox& combo = *picker.comboBox();
    // One system entry, one separator, then one entry per language.
    ASSERT_EQ(combo.count(), 2 + QuilLanguage::caseCount);
    // The system entry names the resolved system language, German here, in its own name.
    EXPECT_EQ(combo.itemText(0), QStringLiteral("System Language (Deutsch)"));
    EXPECT_TRUE(combo.itemText(1).isEmpty());
    // The first language entry is the front of sortedCases.
    EXPECT_EQ(combo.itemData(2).toString(), QString::fromStdString(QuilLanguage::sortedCases().front().rawValue()));
    EXPECT_EQ(picker.titleLabel()->text(), QStringLiteral("Language"));
    EXPECT_EQ(picker.titleLabel()->textFormat(), Qt::PlainText);

    QuilLanguagePicker turkish(std::nullopt, QuilLanguage::tr, true, nullptr);
    EXPECT_EQ(turkish.titleLabel()->text(), QStringLiteral("Dil"));
    // The title and system entry follow the picker's Turkish, while the language in parentheses
    // keeps its own name.
    EXPECT_EQ(turkish.comboBox()->itemText(0), QStringLiteral("Sistem Dili (Deutsch)"));
}

TEST_F(LanguageControlsTest, ChoosingTheSystemEntryWhileFollowingStoresAndNotifiesOnce) {
    for (const bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "menu button" : "picker");
        store(std::nullopt);
        std::vector<QuilLanguage> selected;
        // A host that switches the language in force from its callback.
        auto onSelect = [&selected](QuilLanguage language) {
            selected.push_back(language);
            QuilLanguage::setCurrent(language);
        };
        NotificationCount notifications;
        if (menu) {
            QuilLanguageMenuButton button(QuilLanguage::de, onSelect);
            entry(button, QStringLiteral("system"))->trigger();
        } else {
            QuilLanguagePicker picker(std::nullopt, QuilLanguage::de, true, onSelect);
            // setCurrentIndex alone doesn't act, so activated is emitted by hand, as a user's
            // choice would be.
            picker.comboBox()->setCurrentIndex(QuilLanguagePicker::systemIndex);
            Q_EMIT picker.comboBox()->activated(QuilLanguagePicker::systemIndex);
            EXPECT_EQ(picker.comboBox()->currentIndex(), QuilLanguagePicker::systemIndex);
        }
        EXPECT_EQ(stored(), "system") << "the host's setCurrent must not replace it";
        // One from storing "system"; the host's setCurrent inside the callback announces again.
        EXPECT_GE(notifications.count, 1);
        // Following the system resolves to German, so the callback receives de once.
        EXPECT_EQ(selected, std::vector<QuilLanguage>{QuilLanguage::de});
    }
}

TEST_F(LanguageControlsTest, ChoosingALanguageStoresItBeforeCallingOnSelectOnce) {
    for (const bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "menu button" : "picker");
        store(std::nullopt);
        std::vector<std::string> storedDuringSelect;
        auto onSelect = [&](QuilLanguage language) {
            EXPECT_EQ(language, QuilLanguage::fr);
            // Reads the preference inside the callback, which proves the store happened first.
            storedDuringSelect.push_back(stored());
        };
        NotificationCount notifications;
        if (menu) {
            QuilLanguageMenuButton button(QuilLanguage::en, onSelect);
            entry(button, QStringLiteral("fr"))->trigger();
            EXPECT_EQ(checkedEntries(button), std::vector<QString>{QStringLiteral("fr")});
            // The button's text becomes the chosen code in capitals.
            EXPECT_EQ(button.text(), QStringLiteral("FR"));
        } else {
            QuilLanguagePicker picker(std::nullopt, QuilLanguage::en, true, onSelect);
            const int index = picker.comboBox()->findData(QStringLiteral("fr"));
            picker.comboBox()->setCurrentIndex(index);
            Q_EMIT picker.comboBox()->activated(index);
            EXPECT_EQ(picker.comboBox()->currentData().toString(), QStringLiteral("fr"));
        }
        EXPECT_EQ(storedDuringSelect, std::vector<std::string>{"fr"});
        // Exactly one notification, because this callback sets no language itself.
        EXPECT_EQ(notifications.count, 1);
    }
}

TEST_F(LanguageControlsTest, ChoosingTheShownLanguageAgainActsAgain) {
    store("de");
    int calls = 0;
    QuilLanguagePicker picker(std::nullopt, QuilLanguage::de, true, [&](QuilLanguage) { ++calls; });
    const int index = picker.comboBox()->currentIndex();
    // Activating the entry already selected still calls onSelect.
    Q_EMIT picker.comboBox()->activated(index);
    EXPECT_EQ(calls, 1);
    // Selecting programmatically (as the picker does when it resyncs) never acts.
    picker.comboBox()->setCurrentIndex(QuilLanguagePicker::systemIndex);
    EXPECT_EQ(calls, 1);
}

TEST_F(LanguageControlsTest, OnlyUnsupportedSystemLanguagesFallBackToEnglish) {
    // Neither tag is a supported language, so the system entry resolves to English.
    useSystemLanguages({"xx-YY", "tlh"});
    std::vector<QuilLanguage> selected;
    QuilLanguagePicker picker(std::nullopt, QuilLanguage::en, true, [&](QuilLanguage l) { selected.push_back(l); });
    EXPECT_EQ(picker.comboBox()->itemText(0), QStringLiteral("System Language (English)"));
    Q_EMIT picker.comboBox()->activated(QuilLanguagePicker::systemIndex);
    EXPECT_EQ(selected, std::vector<QuilLanguage>{QuilLanguage::en});
}

TEST_F(LanguageControlsTest, CheckMarkFollowsTheHostsLanguageNotTheOneInForce) {
    // The stored fr doesn't decide the check mark; the host's ja does.
    store("fr");
    QuilLanguageMenuButton button(QuilLanguage::ja, nullptr);
    EXPECT_EQ(checkedEntries(button), std::vector<QString>{QStringLiteral("ja")});
    button.setLanguage(QuilLanguage::ko);
    EXPECT_EQ(checkedEntries(button), std::vector<QString>{QStringLiteral("ko")});
}

TEST_F(LanguageControlsTest, BoundFormsReadAndWriteTheHostsLanguage) {
    QuilLanguage hostLanguage = QuilLanguage::it;
    auto get = [&] { return hostLanguage; };
    auto set = [&](QuilLanguage language) { hostLanguage = language; };
    store("it");
    // Bound forms call get and set when they are used, so the host's variable decides what is
    // shown.
    QuilLanguagePicker picker(std::nullopt, get, set, false);
    QuilLanguageMenuButton button(get, set);
    EXPECT_EQ(picker.comboBox()->currentData().toString(), QStringLiteral("it"));
    // Choosing nl writes through set.
    entry(button, QStringLiteral("nl"))->trigger();
    EXPECT_EQ(hostLanguage, QuilLanguage::nl);
    EXPECT_EQ(button.text(), QStringLiteral("NL"));
    quiltest::showAndSettle(picker);
    // The picker was built showing it and picks up nl only when shown.
    EXPECT_EQ(picker.comboBox()->currentData().toString(), QStringLiteral("nl")) << "resynced when shown";
}

TEST_F(LanguageControlsTest, ResyncsWithThePreferenceWhenShown) {
    store("de");
    QuilLanguagePicker picker(std::nullopt, QuilLanguage::de, true, nullptr);
    EXPECT_FALSE(picker.isFollowingSystem());
    // Changed behind the picker's back, so nothing updates until the picker is shown.
    store("system");
    EXPECT_EQ(picker.comboBox()->currentData().toString(), QStringLiteral("de"));
    quiltest::showAndSettle(picker);
    EXPECT_TRUE(picker.isFollowingSystem());
    EXPECT_EQ(picker.comboBox()->currentIndex(), QuilLanguagePicker::systemIndex);
}

// Another control (the app's File menu) stores the choice while the button stays on screen: its
// menu checks what is stored when it opens, not what was stored when the button was shown.
TEST_F(LanguageControlsTest, MenuButtonChecksAChoiceMadeElsewhere) {
    struct Case { std::optional<std::string> before; const char* after; const char* checked; };
    for (const Case& c : {Case{std::nullopt, "ar", "ar"}, Case{"de", "system", "system"}, Case{"de", "tr", "tr"}}) {
        SCOPED_TRACE(c.after);
        // Each case stores a value after the button is shown, then rebuilds the menu as opening it
        // would.
        store(c.before);
        QuilLanguage hostLanguage = QuilLanguage::de;
        QuilLanguageMenuButton button([&] { return hostLanguage; }, nullptr);
        quiltest::showAndSettle(button);
        store(std::string(c.after));
        // When the code names no language, value_or leaves the host on German.
        hostLanguage = QuilLanguage::fromRawValue(c.checked).value_or(QuilLanguage::de);
        EXPECT_EQ(checkedEntries(button), std::vector<QString>{QString::fromLatin1(c.checked)});
    }
}

TEST_F(LanguageControlsTest, HiddenTitleKeepsThePickerBetween190And260Wide) {
    QuilLanguagePicker picker(std::nullopt, QuilLanguage::en, false, nullptr);
    EXPECT_EQ(picker.titleLabel(), nullptr);
    // Widths below, inside and above the range all settle between 190 and 260.
    for (const int width : {100, 220, 600}) {
        SCOPED_TRACE(width);
        quiltest::showAndSettle(picker, {width, 30});
        EXPECT_GE(picker.width(), 190);
        EXPECT_LE(picker.width(), 260);
    }
}

TEST_F(LanguageControlsTest, MenuButtonShowsTheShortCodeAndTooltip) {
    struct Case { QuilLanguage language; const char* code; const char* tooltip; };
    // Brazilian Portuguese and Simplified Chinese show the bare code, while the other two forms
    // add a suffix. The tooltip follows the button's language.
    for (const Case& c : {Case{QuilLanguage::ptBR, "PT", "Language"}, Case{QuilLanguage::ptPT, "PT-PT", "Language"},
                          Case{QuilLanguage::zhHans, "ZH", "Language"}, Case{QuilLanguage::zhHant, "ZH-TW", "Language"},
                          Case{QuilLanguage::de, "DE", "Language"}, Case{QuilLanguage::tr, "TR", "Dil"}}) {
        SCOPED_TRACE(c.code);
        QuilLanguageMenuButton button(c.language, nullptr);
        EXPECT_EQ(button.text(), QString::fromLatin1(c.code));
        EXPECT_EQ(button.toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
        EXPECT_EQ(button.menu()->actions().size(), 0) << "filled when it opens";
    }
}

TEST_F(LanguageControlsTest, PickerIsAGlassFieldNotAStockComboBox) {
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, Qt::black);
    backdrop.setPalette(palette);
    // Over a black backdrop, the combo box's top inside edge must show the glass surface colour
    // composited onto black.
    auto* picker = new QuilLanguagePicker(std::nullopt, QuilLanguage::en, false, nullptr, &backdrop);
    picker->move(10, 10);
    quiltest::showAndSettle(backdrop, {300, 60});
    const QImage image = quiltest::grabImage(backdrop);
    // Mid width and three pixels down inside the combo box, mapped into the backdrop's image
    // coordinates.
    const QPoint inside = picker->comboBox()->mapTo(&backdrop, QPoint(picker->comboBox()->width() / 2, 3));
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, inside),
                                    quiltest::over(quilColor(QuilGlassTokens::surface2()), Qt::black)));
}

// Each name as the language menus and the picker draw it: in its own letters, with no empty box.
TEST(QuilLanguageNames, EveryNameIsDrawnWithoutAMissingGlyph) {
    for (const QuilLanguage& language : QuilLanguage::allCases()) {
        const QString name = QString::fromStdString(language.displayName());
        SCOPED_TRACE(name.toStdString());
        QTextLayout layout(name, quilLanguageNameFont(QApplication::font(), language));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) {
                // Glyph index 0 is a font's missing-glyph box, so any zero means a letter fell
                // back to the box.
                EXPECT_NE(glyph, 0u) << "drawn with " << run.rawFont().familyName().toStdString();
                ++glyphs;
            }
        }
        // A layout with no glyphs would pass the loop above, so at least one is required.
        EXPECT_GT(glyphs, 0);
    }
}

TEST(QuilLanguageNames, ChineseJapaneseAndKoreanNamesTakeTheirOwnLetterForms) {
    struct Case { QuilLanguage language; const char* face; };
    for (const Case& c : {Case{QuilLanguage::zhHans, "Noto Sans CJK SC"}, Case{QuilLanguage::zhHant, "Noto Sans CJK TC"},
                          Case{QuilLanguage::ja, "Noto Sans CJK JP"}, Case{QuilLanguage::ko, "Noto Sans CJK KR"}}) {
        SCOPED_TRACE(c.face);
        const QFont font = quilLanguageNameFont(QApplication::font(), c.language);
        // The language's face is the last family listed for the font.
        EXPECT_EQ(font.families().back(), QString::fromLatin1(c.face));
        QTextLayout layout(QString::fromStdString(c.language.nativeName()), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        ASSERT_FALSE(layout.glyphRuns().isEmpty());
        // The first run must actually be drawn with that face, not merely have it listed.
        EXPECT_EQ(layout.glyphRuns().front().rawFont().familyName(), QString::fromLatin1(c.face));
    }
    // Other languages get the application font unchanged.
    EXPECT_EQ(quilLanguageNameFont(QApplication::font(), QuilLanguage::de), QApplication::font());
}

TEST(QuilQtTranslations, QtsOwnTextsFollowTheLanguageAndEnglishRemovesThem) {
    // A string Qt's own file dialog translates. Its English form means no Qt translation is
    // installed.
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    ASSERT_EQ(lookIn(), QStringLiteral("Look in:"));
    for (const QuilLanguage language : {QuilLanguage::tr, QuilLanguage::ptBR, QuilLanguage::zhHans, QuilLanguage::zhHant}) {
        SCOPED_TRACE(language.rawValue());
        EXPECT_TRUE(QuilQtTranslations::install(language));
        EXPECT_EQ(QuilQtTranslations::installed(), language);
        EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
    }
    // Arabic texts install too, but the application's direction stays left to right.
    EXPECT_TRUE(QuilQtTranslations::install(QuilLanguage::ar));
    EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
    // Events are processed so that any queued direction change would land before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << "texts only, no change of direction";
    EXPECT_TRUE(QuilQtTranslations::install(QuilLanguage::tr));
    const QString turkish = lookIn();
    // English removes the Qt translation instead of installing one, so installed() is empty and
    // the source text returns.
    EXPECT_TRUE(QuilQtTranslations::install(QuilLanguage::en));
    EXPECT_EQ(QuilQtTranslations::installed(), std::nullopt);
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:")) << "after " << turkish.toStdString();
}

TEST(QuilLanguageEnvironment, RightToLeftOnlyForArabicPersianHebrew) {
    for (const QuilLanguage& language : QuilLanguage::allCases()) {
        SCOPED_TRACE(language.rawValue());
        const bool rtl = language == QuilLanguage::ar || language == QuilLanguage::fa || language == QuilLanguage::he;
        EXPECT_EQ(quilLayoutDirection(language), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QWidget widget;
        // The helper sets the widget's own direction, which must match quilLayoutDirection.
        quilContentLayoutDirection(&widget, language);
        EXPECT_EQ(widget.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    }
}

TEST(QuilLanguageEnvironment, LocalesParseAsMeant) {
    struct Case { QuilLanguage language; QLocale::Language qtLanguage; QLocale::Script script; QLocale::Territory territory; };
    // Portuguese and Chinese forms share a language and differ in territory, and for Chinese also
    // in script, so each parse is checked on all three parts.
    for (const Case& c : {Case{QuilLanguage::ptBR, QLocale::Portuguese, QLocale::LatinScript, QLocale::Brazil},
                          Case{QuilLanguage::ptPT, QLocale::Portuguese, QLocale::LatinScript, QLocale::Portugal},
                          Case{QuilLanguage::zhHans, QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China},
                          Case{QuilLanguage::zhHant, QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan},
                          Case{QuilLanguage::nb, QLocale::NorwegianBokmal, QLocale::LatinScript, QLocale::Norway}}) {
        SCOPED_TRACE(c.language.rawValue());
        QWidget widget;
        quilLocaleEnvironment(&widget, c.language);
        EXPECT_EQ(widget.locale().language(), c.qtLanguage);
        EXPECT_EQ(widget.locale().script(), c.script);
        EXPECT_EQ(widget.locale().territory(), c.territory);
    }
}
