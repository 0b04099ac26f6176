/*
 * Tests the version-and-logs screen and the version badge that presents it. A fixture points the
 * main bundle at a temporary resources folder and gives the screen a logger in its own temporary
 * folder, so release history and log entries come only from what each test writes. Tests find
 * widgets by object name and check entries(), releases(), visible label texts and grabbed pixels,
 * including the layout of a mirrored right-to-left window. Badge tests open the screen in a
 * window-modal dialog, close it by button and by Escape, and check that both feedback buttons
 * report a missing browser.
 */
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include "Support/PixelProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

using namespace quilkit;
using quiltest::TempDir;

namespace {

// Appears on screen as "v1.4.0" and "#112" in the info chips and badge text.
const QuilAppVersion testVersion{"1.4.0", "112"};

// Builds one release-log JSON line. The timestamp varies with the build, so records differ, and
// summary and details are fixed so blocks have text to draw. `extra` is spliced in before the
// closing brace, so a caller can add fields.
std::string releaseLine(const std::string& app, const std::string& version, int build, const std::string& extra = "") {
    return R"({"timestamp":"2025-0)" + std::to_string(build % 9 + 1) + R"(-01T10:00:00Z","app":")" + app +
           R"(","toVersion":")" + version + R"(","toBuild":)" + std::to_string(build) +
           R"(,"bumpKind":"minor","section":"Added","summary":"Summary )" + version + R"(","details":["One","Two"])" +
           extra + "}";
}

// A logger in a temporary folder and a main bundle whose resources are another temporary folder,
// so nothing reads the source tree's release history or the shared logger's files.
class VersionLogsTest : public ::testing::Test {
protected:
    // Saves the process-wide main bundle and installs one whose resources folder is the temporary
    // one. The clipboard is cleared so a copy check cannot pass on text left by an earlier test.
    void SetUp() override {
        saved_ = QuilBundle::main();
        QuilBundle bundle = QuilBundle::make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert");
        bundle.resourcesDirectory = resources_.path();
        QuilBundle::setMain(bundle);
        QGuiApplication::clipboard()->clear();
    }
    // Puts the saved bundle back, since setMain changes it for every later test in the process.
    void TearDown() override { QuilBundle::setMain(saved_); }

    // Writes each line followed by a newline into release-log.jsonl, the file the screen reads its
    // own history from.
    void writeReleases(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        quiltest::writeFile(resources_ / "release-log.jsonl", text);
    }

    // Defaults to English, no close action and no fallback records, which are the settings most
    // tests need.
    std::unique_ptr<QuilVersionAndLogsView> makeView(QuilLanguage language = QuilLanguage::en,
                                                     std::function<void()> onClose = nullptr,
                                                     std::vector<QuilReleaseLogRecord> fallback = {}) {
        return std::make_unique<QuilVersionAndLogsView>("QuilConvert", testVersion, logger_, QuilProductPalette::deepCobalt,
                                                        language, std::move(fallback), std::move(onClose));
    }

    // Returns an empty QString when the label is missing or hidden, so a case expecting no
    // empty-state text can compare against {}.
    static QString labelText(QWidget& root, const char* name) {
        // New rows are shown by a queued event, old ones hidden at once.
        QApplication::processEvents();
        auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr && label->isVisibleTo(&root) ? label->text() : QString();
    }
    // Keeps only visible labels, in findChildren order, which the tests read as the on-screen
    // order.
    static std::vector<QString> labelTexts(QWidget& root, const char* name) {
        QApplication::processEvents();
        std::vector<QString> texts;
        for (QLabel* label : root.findChildren<QLabel*>(QString::fromLatin1(name))) {
            if (label->isVisibleTo(&root)) {
                texts.push_back(label->text());
            }
        }
        return texts;
    }
    static QAbstractButton* button(QWidget& root, const char* name) {
        return root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // Finds a segment of the level filter by its visible text and returns nullptr when none
    // matches; the Turkish test relies on that.
    static QAbstractButton* segment(QWidget& root, const QString& text) {
        for (QAbstractButton* candidate : root.findChild<QWidget*>(QStringLiteral("levelFilter"))->findChildren<QAbstractButton*>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

    // logs_ and resources_ are declared before logger_, so both folders exist before the logger is
    // built on logs_.path().
    TempDir logs_;
    TempDir resources_;
    QuilAppLogger logger_{"QuilConvert", logs_.path(), 2 * 1024 * 1024, 5};

private:
    QuilBundle saved_;
};

// The first and last columns of `image` (a label as it shows) holding ink: a pixel apart from the
// label's ground, taken from the bottom row no glyph reaches (light text on the light ground a
// view without its sheet has). Last is -1 where nothing is drawn.
std::pair<int, int> inkColumns(const QImage& image) {
    // The ground is taken from the bottom middle pixel, below the glyphs.
    const QColor ground = quiltest::pixel(image, {image.width() / 2, image.height() - 1});
    int first = image.width();
    int last = -1;
    // Columns are scanned left to right, and the first differing pixel in a column marks it as
    // ink. With no ink anywhere the result stays {width, -1}.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor color = quiltest::pixel(image, {x, y});
            // A summed channel difference above 24 counts as ink, so antialiasing noise near the
            // ground does not.
            if (std::abs(color.red() - ground.red()) + std::abs(color.green() - ground.green()) +
                    std::abs(color.blue() - ground.blue()) > 24) {
                first = std::min(first, x);
                last = std::max(last, x);
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

// Makes `window` the active window, so focus and shortcuts behave as on a desktop.
void activate(QWidget& window) {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // An ASSERT in a void helper only leaves activate; the calling test carries on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST_F(VersionLogsTest, ListsAtMostTheNewest120EntriesWhenShown) {
    for (int i = 0; i < 130; ++i) {
        logger_.info("line " + std::to_string(i), "converter");
    }
    auto view = makeView();
    EXPECT_TRUE(view->entries().empty()) << "nothing is read before the screen is shown";
    quiltest::showAndSettle(*view, {760, 600});
    ASSERT_EQ(view->entries().size(), 120u);
    EXPECT_EQ(view->entries().front().message, "line 129");
    EXPECT_EQ(view->entries().back().message, "line 10");
    const std::vector<QString> messages = labelTexts(*view, "logMessage");
    ASSERT_EQ(messages.size(), 120u);
    EXPECT_EQ(messages.front(), QStringLiteral("line 129"));
}

// The written levels are debug 0, warn 1, info 2, error 3, warn 4, debug 5. WARN+ keeps 4, 3 and
// 1, INFO+ adds 2, and All lists every entry, each newest first. Each pick must also leave that
// many visible message labels.
TEST_F(VersionLogsTest, LevelFilterListsOnlyThatLevelAndAboveNewestFirst) {
    const std::vector<QuilLogLevel> written{QuilLogLevel::debug, QuilLogLevel::warn, QuilLogLevel::info,
                                            QuilLogLevel::error, QuilLogLevel::warn, QuilLogLevel::debug};
    for (std::size_t i = 0; i < written.size(); ++i) {
        logger_.log(written[i], "lifecycle", "entry " + std::to_string(i));
    }
    auto view = makeView();
    quiltest::showAndSettle(*view, {760, 600});
    struct Case { const char* segment; std::vector<std::string> messages; };
    for (const Case& c : {Case{"WARN+", {"entry 4", "entry 3", "entry 1"}}, Case{"ERROR", {"entry 3"}},
                          Case{"INFO+", {"entry 4", "entry 3", "entry 2", "entry 1"}},
                          Case{"All", {"entry 5", "entry 4", "entry 3", "entry 2", "entry 1", "entry 0"}}}) {
        SCOPED_TRACE(c.segment);
        QAbstractButton* choice = segment(*view, QString::fromLatin1(c.segment));
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice, Qt::LeftButton);
        EXPECT_TRUE(choice->isChecked());
        std::vector<std::string> listed;
        for (const QuilLogEntry& entry : view->entries()) {
            listed.push_back(entry.message);
        }
        EXPECT_EQ(listed, c.messages);
        EXPECT_EQ(labelTexts(*view, "logMessage").size(), c.messages.size());
    }
    // The level filter keeps a fixed 230-px width.
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("levelFilter"))->width(), 230);
}

// Runs with and without entries. Copy replaces the clipboard's leftover text with the logger's
// warn-level export of up to 250 entries, even when that export is empty. The button then reads
// "Copied" and keeps saying so after a refresh and a filter change.
TEST_F(VersionLogsTest, CopyPutsTheExportOnTheClipboardAndSaysCopiedFromThenOn) {
    for (const bool withEntries : {true, false}) {
        SCOPED_TRACE(withEntries);
        logger_.clear();
        if (withEntries) {
            logger_.info("kept out", "converter");
            logger_.warn("first warning", "converter");
            logger_.error("an error", "converter");
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("left over"));
        auto view = makeView();
        quiltest::showAndSettle(*view, {760, 600});
        QTest::mouseClick(segment(*view, QStringLiteral("WARN+")), Qt::LeftButton);
        QAbstractButton* copy = button(*view, "copyButton");
        EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
        QTest::mouseClick(copy, Qt::LeftButton);
        const std::string expected = logger_.exportPlainText(250, QuilLogLevel::warn);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
        EXPECT_EQ(expected.empty(), !withEntries);
        EXPECT_TRUE(view->copiedToast());
        EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
        QTest::mouseClick(button(*view, "refreshButton"), Qt::LeftButton);
        QTest::mouseClick(segment(*view, QStringLiteral("All")), Qt::LeftButton);
        EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    }
}

TEST_F(VersionLogsTest, ClearRemovesEveryFileAndANewLineShowsOnlyAfterRefresh) {
    // A 4096-byte size forces rotation, so the .1 file exists before clearing. It shares the
    // fixture's log folder.
    QuilAppLogger small("QuilConvert", logs_.path(), 4096, 3);
    for (int i = 0; i < 200; ++i) {
        small.info("a line long enough to fill the small files quickly " + std::to_string(i), "converter");
    }
    const std::filesystem::path current = small.currentLogFileURL();
    ASSERT_TRUE(std::filesystem::exists(current.string() + ".1"));
    QuilVersionAndLogsView view("QuilConvert", testVersion, small, QuilProductPalette::deepCobalt, QuilLanguage::en, {},
                                nullptr);
    quiltest::showAndSettle(view, {760, 600});
    ASSERT_FALSE(view.entries().empty());

    // Clear must remove the current file and rotated files .1 to .3, empty the list, and show the
    // empty-state text.
    QTest::mouseClick(button(view, "clearButton"), Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(current));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_FALSE(std::filesystem::exists(current.string() + "." + std::to_string(n))) << n;
    }
    EXPECT_TRUE(view.entries().empty());
    EXPECT_EQ(labelText(view, "noEntries"), QStringLiteral("No runtime log entries match the filter yet."));

    // A line logged after clearing stays off the list until Refresh is clicked, as the screen has
    // no timer.
    small.error("after clearing", "converter");
    QApplication::processEvents();
    EXPECT_TRUE(view.entries().empty()) << "the list has no timer of its own";
    QTest::mouseClick(button(view, "refreshButton"), Qt::LeftButton);
    ASSERT_EQ(view.entries().size(), 1u);
    EXPECT_EQ(labelTexts(view, "logMessage"), std::vector<QString>{QStringLiteral("after clearing")});
}

// Own records match the app name without regard to case, so "quilconvert" and "QuilConvert" both
// count. Records of other apps and unparsable lines are skipped, and own records list newest
// first. The fallback is used only when no own record exists, and then in the order given. With
// neither, the empty text follows the language.
TEST_F(VersionLogsTest, ReleaseHistoryComesFromTheResourcesElseTheFallback) {
    const QuilReleaseLogRecord fallbackOld = *QuilReleaseLogRecord::decode(releaseLine("Other", "0.9.0", 90));
    const QuilReleaseLogRecord fallbackNew = *QuilReleaseLogRecord::decode(releaseLine("Other", "0.9.1", 91));
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> file;
        std::vector<QuilReleaseLogRecord> fallback;
        QuilLanguage language;
        std::vector<std::string> versions;
        QString emptyText;
    };
    const std::vector<Case> cases{
        {"own records newest first",
         std::vector<std::string>{releaseLine("quilconvert", "1.0.0", 100), releaseLine("Other", "2.0.0", 200),
                                  "not json", releaseLine("QuilConvert", "1.1.0", 101)},
         {fallbackOld},
         QuilLanguage::en,
         {"1.1.0", "1.0.0"},
         {}},
        {"no own record, fallback in its order", std::vector<std::string>{releaseLine("Other", "2.0.0", 200)},
         {fallbackNew, fallbackOld}, QuilLanguage::en, {"0.9.1", "0.9.0"}, {}},
        {"no file, no fallback", std::nullopt, {}, QuilLanguage::en, {},
         QStringLiteral("No release log records found for this build.")},
        {"Turkish empty text", std::vector<std::string>{releaseLine("Other", "2.0.0", 200)}, {}, QuilLanguage::tr, {},
         QString::fromUtf8("Bu derleme için sürüm geçmişi kaydı bulunamadı.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed on every case, so one case's history cannot leak into the next.
        std::filesystem::remove(resources_ / "release-log.jsonl");
        if (c.file) {
            writeReleases(*c.file);
        }
        auto view = makeView(c.language, nullptr, c.fallback);
        quiltest::showAndSettle(*view, {760, 600});
        std::vector<std::string> versions;
        for (const QuilReleaseLogRecord& record : view->releases()) {
            versions.push_back(record.toVersion);
        }
        EXPECT_EQ(versions, c.versions);
        EXPECT_EQ(static_cast<std::size_t>(view->findChildren<QWidget*>(QStringLiteral("releaseBlock")).size()),
                  c.versions.size());
        EXPECT_EQ(labelText(*view, "noReleases"), c.emptyText);
    }
}

// A record with an empty summary and no details draws no summary or detail label. A
// Portugal-Portuguese screen takes the "pt-BR" summary over the English one. A detail is prefixed
// "• " and shown as plain text, so its markup appears literally.
TEST_F(VersionLogsTest, ReleaseBlocksLeaveOutEmptySummariesAndDetailsAndFallBackAcrossLanguages) {
    writeReleases({
        R"({"timestamp":"2025-03-01T10:00:00Z","app":"QuilConvert","toVersion":"1.0.0","toBuild":100,"summary":"","details":[]})",
        R"({"timestamp":"2025-04-01T10:00:00Z","app":"QuilConvert","toVersion":"1.1.0","toBuild":101,"summary":"English","summary_i18n":{"pt-BR":"Resumo"},"details":["<b>bold</b>"]})",
    });
    auto view = makeView(QuilLanguage::ptPT);
    quiltest::showAndSettle(*view, {760, 600});
    ASSERT_EQ(view->releases().size(), 2u);
    EXPECT_EQ(labelTexts(*view, "releaseSummary"), std::vector<QString>{QStringLiteral("Resumo")});
    const std::vector<QString> details = labelTexts(*view, "releaseDetail");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details.front(), QString::fromUtf8("• <b>bold</b>"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("releaseDetail"))->textFormat(), Qt::PlainText);
}

// Shows up to eight characters after the first 'T', or the first eight when there is no 'T'. "TTT"
// gives "TT", text ending at 'T' gives "", and "noon" stays as it is.
TEST(VersionLogsTimeColumn, TakesEightCharactersAfterTheFirstTElseTheStart) {
    struct Case { const char* timestamp; const char* shown; };
    for (const Case& c : {Case{"2025-05-01T12:34:56.789Z", "12:34:56"}, Case{"2025-05-01T12:34", "12:34"},
                          Case{"2025-05-01T", ""}, Case{"12:34:56.789", "12:34:56"}, Case{"noon", "noon"},
                          Case{"", ""}, Case{"TTT", "TT"}}) {
        SCOPED_TRACE(c.timestamp);
        EXPECT_EQ(QuilVersionAndLogsView::timeColumnText(c.timestamp), QString::fromLatin1(c.shown));
    }
}

// Markup in the message and category must show as characters: every label is plain text, and the
// message can be selected with the mouse.
TEST_F(VersionLogsTest, MarkupInALogLineIsShownAsItsCharacters) {
    logger_.warn("<img src=x> and <b>bold</b>", "<i>cat</i>");
    auto view = makeView();
    quiltest::showAndSettle(*view, {760, 600});
    auto* message = view->findChild<QLabel*>(QStringLiteral("logMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("<img src=x> and <b>bold</b>"));
    for (QLabel* label : view->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_TRUE(message->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

// Every line of the list starts at the screen's leading edge whatever its script: the name of a
// right-to-left language logged in a left-to-right window, and English lines in a mirrored one.
TEST_F(VersionLogsTest, EveryLogLineStartsAtTheLeadingEdgeWhateverItsScript) {
    logger_.info("\u0627\u0644\u0639\u0631\u0628\u064a\u0629 (Arabic)", "converter");
    logger_.info("Converted 1 file(s)", "converter");
    // The screen mirrors for a right-to-left language.
    for (const QuilLanguage language : {QuilLanguage(QuilLanguage::en), *QuilLanguage::fromRawValue("ar")}) {
        SCOPED_TRACE(language.rawValue());
        auto view = makeView(language);
        quiltest::showAndSettle(*view, {760, 600});
        const QList<QLabel*> messages = view->findChildren<QLabel*>(QStringLiteral("logMessage"));
        ASSERT_EQ(messages.size(), 2);
        for (QLabel* message : messages) {
            SCOPED_TRACE(message->text().toStdString());
            // The label as it shows in the window, on the window's ground.
            const QImage image = quiltest::grabImage(*view).copy(
                QRect(message->mapTo(view.get(), QPoint(0, 0)), message->size()));
            const auto [first, last] = inkColumns(image);
            ASSERT_GE(last, 0) << "no text drawn";
            if (!view->isRightToLeft()) {
                EXPECT_LT(first, image.width() / 4);
            } else {
                EXPECT_GT(last, image.width() * 3 / 4);
            }
        }
    }
}

// The sheet's paragraphs stand at its leading edge as its log lines do: in a mirrored sheet the
// English blurb and release notes hugged the far side, under titles standing at the right.
TEST_F(VersionLogsTest, ParagraphsStartAtTheLeadingEdgeWhateverTheirScript) {
    // The leading gap must be the smaller one on each paragraph: left in a left-to-right window,
    // right in a mirrored one.
    writeReleases({releaseLine("QuilConvert", "1.4.0", 112)});
    for (const QuilLanguage language : {QuilLanguage(QuilLanguage::en), *QuilLanguage::fromRawValue("ar")}) {
        SCOPED_TRACE(language.rawValue());
        auto view = makeView(language);
        quiltest::showAndSettle(*view, {760, 600});
        for (const char* name : {"versionBlurb", "releaseSummary", "releaseDetail"}) {
            SCOPED_TRACE(name);
            auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            const QImage image = quiltest::grabImage(*view).copy(QRect(label->mapTo(view.get(), QPoint(0, 0)), label->size()));
            const auto [first, last] = inkColumns(image);
            ASSERT_GE(last, 0) << "no text drawn";
            const int leftGap = first;
            const int rightGap = image.width() - 1 - last;
            if (view->isRightToLeft()) {
                EXPECT_LT(rightGap, leftGap);
            } else {
                EXPECT_LT(leftGap, rightGap);
            }
        }
    }
}

// "Version: v1.4.0" is one phrase of left-to-right text: mirrored piece by piece with the screen,
// a right-to-left window read "v1.4.0 Version:" and "#112 Build:".
TEST_F(VersionLogsTest, InfoChipsKeepTheirPhraseOrderInAMirroredWindow) {
    for (const QuilLanguage language : {QuilLanguage(QuilLanguage::en), *QuilLanguage::fromRawValue("ar")}) {
        SCOPED_TRACE(language.rawValue());
        auto view = makeView(language);
        quiltest::showAndSettle(*view, {760, 600});
        // Arabic must mirror the screen and English must not, otherwise the phrase-order check
        // proves nothing.
        ASSERT_EQ(view->isRightToLeft(), language.isRTL());
        const auto labelWith = [&](const QString& text) -> QLabel* {
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->text() == text && label->isVisibleTo(view.get())) {
                    return label;
                }
            }
            return nullptr;
        };
        for (const auto& [title, value] : {std::pair{QStringLiteral("Version:"), QStringLiteral("v1.4.0")},
                                           std::pair{QStringLiteral("Build:"), QStringLiteral("#112")}}) {
            SCOPED_TRACE(title.toStdString());
            QLabel* titleLabel = labelWith(title);
            QLabel* valueLabel = labelWith(value);
            ASSERT_NE(titleLabel, nullptr);
            ASSERT_NE(valueLabel, nullptr);
            // The title sits left of its value in both directions, so each chip keeps its
            // left-to-right phrase order.
            EXPECT_LT(titleLabel->mapTo(view.get(), QPoint(0, 0)).x(), valueLabel->mapTo(view.get(), QPoint(0, 0)).x());
        }
    }
}

// Without a close action there is no header and no close button, and Escape must not close the
// dialog that holds the screen. The first card sits 18 px from the top, and a translucent bare
// view keeps a fully transparent corner, so the view paints no ground of its own.
TEST_F(VersionLogsTest, WithoutACloseActionThereIsNoHeaderGroundOrEscape) {
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* view = new QuilVersionAndLogsView("QuilConvert", testVersion, logger_, QuilProductPalette::deepCobalt,
                                            QuilLanguage::en, {}, nullptr);
    column->addWidget(view);
    quiltest::showAndSettle(dialog, {760, 600});
    activate(dialog);
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("versionLogsHeader")), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("versionLogsClose")), nullptr);
    button(*view, "refreshButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Escape must not dismiss the dialog around the screen";

    // The first card starts at the top and nothing paints the ground behind it.
    auto* card = view->findChild<QWidget*>(QStringLiteral("versionSummaryCard"));
    EXPECT_EQ(card->mapTo(view, QPoint(0, 0)).y(), 18);
    QuilVersionAndLogsView bare("QuilConvert", testVersion, logger_, QuilProductPalette::deepCobalt, QuilLanguage::en,
                                {}, nullptr);
    bare.setAttribute(Qt::WA_TranslucentBackground);
    quiltest::showAndSettle(bare, {760, 600});
    EXPECT_EQ(quiltest::pixel(quiltest::grabImage(bare), QPoint(4, 4)).alpha(), 0);
}

// With a close action the header shows the title and the brand mark of the known app. The close
// button and Escape each call onClose once, and the header paints an opaque dark ground. An
// unknown app name falls back to the current app's mark style.
TEST_F(VersionLogsTest, WithACloseActionTheHeaderButtonAndEscapeClose) {
    int closes = 0;
    auto view = makeView(QuilLanguage::en, [&closes] { ++closes; });
    quiltest::showAndSettle(*view, {760, 600});
    EXPECT_EQ(labelText(*view, "versionLogsTitle"), QStringLiteral("QuilConvert · Version & Logs"));
    auto* mark = view->findChild<QuilBrandMark*>(QStringLiteral("versionLogsBrandMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->style(), QuilBrandMarkStyle::app(*QuilAppIdentity::resolve("QuilConvert")));
    activate(*view);
    QTest::mouseClick(button(*view, "versionLogsClose"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    button(*view, "copyButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    const QColor ground = quiltest::pixel(quiltest::grabImage(*view), QPoint(2, 2));
    EXPECT_EQ(ground.alpha(), 255);
    EXPECT_LT(ground.red(), 80) << "the dark ground, not a light window background";

    QuilVersionAndLogsView stranger("Some Other Tool", testVersion, logger_, QuilProductPalette::deepCobalt,
                                    QuilLanguage::en, {}, [] {});
    EXPECT_EQ(stranger.findChild<QuilBrandMark*>(QStringLiteral("versionLogsBrandMark"))->style(),
              QuilBrandMarkStyle::currentApp());
}

// Turkish translates the buttons, tooltip, titles and empty text. INFO+, WARN+ and ERROR stay
// fixed, "All" becomes "Tümü", the "Build:" chip stays English, and the log file name is the
// lowercase app name.
TEST_F(VersionLogsTest, TurkishSwitchesEveryPairButTheFixedLabels) {
    auto view = makeView(QuilLanguage::tr, [] {});
    quiltest::showAndSettle(*view, {760, 600});
    EXPECT_EQ(labelText(*view, "versionLogsTitle"), QString::fromUtf8("QuilConvert · Sürüm & Loglar"));
    EXPECT_EQ(button(*view, "copyButton")->text(), QStringLiteral("Kopyala"));
    EXPECT_EQ(button(*view, "folderButton")->text(), QString::fromUtf8("Klasör"));
    EXPECT_EQ(button(*view, "clearButton")->text(), QStringLiteral("Temizle"));
    EXPECT_EQ(button(*view, "refreshButton")->toolTip(), QString::fromUtf8("Logları yenile"));
    EXPECT_EQ(labelText(*view, "noEntries"), QString::fromUtf8("Filtreye uyan çalışma logu henüz yok."));
    for (const char* fixed : {"INFO+", "WARN+", "ERROR"}) {
        EXPECT_NE(segment(*view, QString::fromLatin1(fixed)), nullptr) << fixed;
    }
    EXPECT_NE(segment(*view, QString::fromUtf8("Tümü")), nullptr);
    std::vector<QString> texts;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        texts.push_back(label->text());
    }
    for (const QString& expected : {QStringLiteral("Build:"), QString::fromUtf8("Sürüm:"), QStringLiteral("#112"),
                                    QStringLiteral("v1.4.0"), QString::fromUtf8("Sürüm Bilgileri"),
                                    QString::fromUtf8("Uygulama Çalışma Logları"), QStringLiteral("quilconvert.log")}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected.toStdString();
    }
    QTest::mouseClick(button(*view, "copyButton"), Qt::LeftButton);
    EXPECT_EQ(button(*view, "copyButton")->text(), QString::fromUtf8("Kopyalandı"));
}

// A click opens a window-modal dialog parented to the host, at least 720×560, holding a screen
// with a close action, the logged entry and a labelled feature-feedback pill. Closing clears
// isPresented, and the dialog goes once deferred deletes run. setPresented(true) then builds a
// fresh screen, whose copy toast starts off, and Escape closes it too.
TEST_F(VersionLogsTest, BadgeButtonOpensAFreshScreenInAWindowModalDialog) {
    QWidget host;
    auto* row = new QVBoxLayout(&host);
    auto* badge = new QuilVersionBadgeButton("QuilConvert", testVersion, &logger_, QuilProductPalette::deepCobalt,
                                             QuilLanguage::en, false, false, &host);
    row->addWidget(badge);
    quiltest::showAndSettle(host, {300, 120});
    EXPECT_EQ(badge->badgeText(), QStringLiteral("v1.4.0"));
    EXPECT_EQ(badge->badgeButton()->toolTip(),
              QString::fromUtf8("Version v1.4.0 (112) — Click to view Release History & Logs"));
    EXPECT_FALSE(badge->isPresented());
    // With the last constructor flag false the badge carries no feedback button of its own; the
    // tests that set it true find one.
    EXPECT_EQ(badge->findChild<QuilFeedbackButton*>(), nullptr);

    logger_.info("listed", "lifecycle");
    QTest::mouseClick(badge->badgeButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_NE(badge->dialog(), nullptr);
    QDialog* dialog = badge->dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(badge->isPresented());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &host);
    EXPECT_GE(dialog->width(), 720);
    EXPECT_GE(dialog->height(), 560);
    auto* view = dialog->findChild<QuilVersionAndLogsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasCloseAction());
    ASSERT_EQ(view->entries().size(), 1u);
    auto* feedback = view->findChild<QuilFeedbackButton*>(QStringLiteral("versionLogsFeedback"));
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->style(), QuilFeedbackButtonStyle::labeledPill);
    EXPECT_EQ(feedback->kind(), QuilFeedbackKind::feature);
    EXPECT_EQ(feedback->appName(), "QuilConvert");
    EXPECT_EQ(feedback->version(), testVersion);
    QTest::mouseClick(button(*view, "copyButton"), Qt::LeftButton);

    QTest::mouseClick(button(*view, "versionLogsClose"), Qt::LeftButton);
    EXPECT_FALSE(badge->isPresented());
    // Runs the pending deleteLater of the closed dialog, after which dialog() returns nullptr.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(badge->dialog(), nullptr);

    badge->setPresented(true);
    ASSERT_NE(badge->dialog(), nullptr);
    view = badge->dialog()->findChild<QuilVersionAndLogsView*>();
    EXPECT_FALSE(view->copiedToast()) << "a screen presented anew starts afresh";
    activate(*badge->dialog());
    view->findChild<QAbstractButton*>(QStringLiteral("refreshButton"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(badge->isPresented());
}

// A null logger makes the badge use the shared logger for its app name. With both flags true, the
// badge text adds the build in parentheses and its own feedback button is a compact icon that
// follows the badge's language.
TEST_F(VersionLogsTest, BadgeButtonWithoutALoggerUsesTheSharedOneAndFollowsItsLanguage) {
    QuilVersionBadgeButton badge("Badge Test App", testVersion, nullptr, QuilProductPalette::deepCobalt,
                                 QuilLanguage::tr, true, true);
    auto* feedback = badge.findChild<QuilFeedbackButton*>();
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->style(), QuilFeedbackButtonStyle::compactIcon);
    EXPECT_EQ(feedback->kind(), QuilFeedbackKind::feature);
    EXPECT_EQ(feedback->language(), QuilLanguage::tr);
    EXPECT_EQ(&badge.logger(), &QuilAppLogger::shared("Badge Test App"));
    EXPECT_EQ(badge.badgeText(), QStringLiteral("v1.4.0 (112)"));
    EXPECT_EQ(badge.badgeButton()->toolTip(),
              QString::fromUtf8("Sürüm v1.4.0 (112) — Sürüm Geçmişi ve Logları görmek için tıklayın"));
}

namespace {
// The opener is process-wide: put back even when an expectation fails.
struct FeedbackOpenerReset {
    ~FeedbackOpenerReset() { QuilFeedbackService::setURLOpener(nullptr); }
};
} // namespace

// The URL opener is stubbed to succeed or fail. Each failing click, on the badge's own button and
// on the screen's, emits feedbackBrowserUnavailable once, two in all. Only when no browser takes
// the page does the screen show its own toast, inside its own rectangle.
TEST_F(VersionLogsTest, BothFeedbackButtonsOfTheBadgeSayWhenNoBrowserTakesThePage) {
    FeedbackOpenerReset reset;
    for (const bool browserTakesIt : {true, false}) {
        QuilFeedbackService::setURLOpener([browserTakesIt](const std::string&) { return browserTakesIt; });
        QWidget host;
        auto* row = new QVBoxLayout(&host);
        auto* badge = new QuilVersionBadgeButton("QuilConvert", testVersion, &logger_, QuilProductPalette::deepCobalt,
                                                 QuilLanguage::en, false, true, &host);
        row->addWidget(badge);
        quiltest::showAndSettle(host, {300, 120});
        int said = 0;
        QObject::connect(badge, &QuilVersionBadgeButton::feedbackBrowserUnavailable, [&] { ++said; });

        auto* own = badge->findChild<QuilFeedbackButton*>(QStringLiteral("versionBadgeFeedback"));
        ASSERT_NE(own, nullptr);
        QTest::mouseClick(own, Qt::LeftButton, {}, own->rect().center());
        badge->setPresented(true);
        ASSERT_NE(badge->dialog(), nullptr);
        auto* onScreen = badge->dialog()->findChild<QuilFeedbackButton*>(QStringLiteral("versionLogsFeedback"));
        ASSERT_NE(onScreen, nullptr);
        QTest::mouseClick(onScreen, Qt::LeftButton, {}, onScreen->rect().center());
        // The screen covers the window whose toast says so: it says so itself, on itself.
        auto* screen = badge->dialog()->findChild<QuilVersionAndLogsView*>();
        ASSERT_NE(screen, nullptr);
        if (browserTakesIt) {
            EXPECT_EQ(screen->notice(), nullptr);
        } else {
            auto* notice = qobject_cast<QuilToastBanner*>(screen->notice());
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->message(), QStringLiteral("No web browser could open the feedback page."));
            EXPECT_TRUE(screen->rect().contains(notice->geometry()));
        }
        // Closes the dialog before the host, its parent, leaves scope at the end of the loop body.
        badge->setPresented(false);

        EXPECT_EQ(said, browserTakesIt ? 0 : 2) << (browserTakesIt ? "a browser opened it" : "no browser");
    }
}
