#include "WorkspaceViewFixture.hpp"

#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/DropHighlightView.hpp"
#include "QuilConvertApp/Views/EmptyDropHeroView.hpp"
#include "QuilConvertApp/Views/JobQueueView.hpp"
#include "QuilConvertApp/Views/JobRowView.hpp"
#include "QuilConvertApp/Views/MainWorkspaceView.hpp"
#include "QuilConvertApp/Views/PresetStripView.hpp"
#include "QuilConvertApp/Views/SettingsInspectorView.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertApp/Views/WorkspaceStatusBar.hpp"
#include "QuilConvertApp/Views/WorkspaceText.hpp"
#include "QuilConvertApp/Views/WorkspaceToolbar.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <string_view>

namespace quiltest {
namespace {

using quilconvert::ConversionPreset;
using quilconvert::JobRowView;
using quilconvert::MainWorkspaceView;
using quilconvert::WorkspaceText;
using quilkit::QuilLanguage;

class WorkspaceTest : public WorkspaceViewTest {
protected:
    void SetUp() override {
        model = makeModel();
        view = std::make_unique<MainWorkspaceView>(*model);
        show(*view, {1140, 730});
    }
    QString activity() const { return view->statusBar()->activityText(); }

    std::unique_ptr<ConverterViewModel> model;
    std::unique_ptr<MainWorkspaceView> view;
};

TEST(WorkspaceTextTest, SavingsPillNamesTheBytesSavedOrTheGrowth) {
    struct Case {
        std::int64_t original, output;
        std::string en, tr;
        bool grew;
    };
    for (const Case& c : std::vector<Case>{
             {2'000'000, 500'000, "Saved 1.5 MB (75%)", "1.5 MB tasarruf (75%)", false},
             {100, 150, "+50%", "+50%", true},
             {0, 0, "Saved 0 B (0%)", "0 B tasarruf (0%)", false},
             {0, 10, "+0%", "+0%", true},
             {1000, 1000, "Saved 0 B (0%)", "0 B tasarruf (0%)", false}}) {
        SCOPED_TRACE(std::to_string(c.original) + " -> " + std::to_string(c.output));
        EXPECT_EQ(WorkspaceText::savingsPill(c.original, c.output, QuilLanguage::en), (WorkspaceText::Pill{c.en, c.grew}));
        EXPECT_EQ(WorkspaceText::savingsPill(c.original, c.output, QuilLanguage::tr), (WorkspaceText::Pill{c.tr, c.grew}));
    }
}

TEST(WorkspaceTextTest, ActivityAndHeroTexts) {
    EXPECT_EQ(WorkspaceText::activityText(false, 3, 2, QuilLanguage::en), "Ready • 3 queued, 2 done");
    EXPECT_EQ(WorkspaceText::activityText(false, 3, 2, QuilLanguage::tr), "Hazır • 3 bekliyor, 2 tamam");
    EXPECT_EQ(WorkspaceText::activityText(true, 3, 2, QuilLanguage::tr), "Dönüştürülüyor...");
    EXPECT_EQ(WorkspaceText::heroDescription("x86_64", QuilLanguage::en),
              "Batch-convert JPG, PNG, HEIC, TIFF, MP4 H.264/HEVC, MOV ProRes, M4A, WAV & Animated GIFs locally using "
              "x86_64 hardware.");
    EXPECT_FALSE(WorkspaceText::machineArchitecture().empty());
}

TEST_F(WorkspaceTest, ScreenFollowsTheQueueAndTheBatch) {
    auto* convert = view->toolbar()->convertButton();
    auto* cancel = view->toolbar()->cancelButton();

    // Empty queue: the invitation, a disabled (so dimmed) convert button, a ready line.
    EXPECT_EQ(view->leftPaneContent(), view->emptyHero());
    EXPECT_TRUE(convert->isVisible());
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(activity(), "Ready • 0 queued, 0 done");
    EXPECT_EQ(view->statusBar()->activityDotColor(), quilkit::quilColor(quilkit::QuilGlassTokens::success()));
    EXPECT_FALSE(view->statusBar()->savingsGroup()->isVisible());

    // One job: the queue and an enabled button.
    model->addFiles({file("hold-a.jpg"), file("b.jpg")}, false, std::nullopt);
    EXPECT_EQ(view->leftPaneContent(), view->jobQueue());
    EXPECT_TRUE(convert->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 2; }));
    EXPECT_EQ(activity(), "Ready • 2 queued, 0 done");

    // A running batch: Cancel in place of Convert All, an accent dot.
    QTest::mouseClick(convert, Qt::LeftButton, {}, convert->rect().center());
    ASSERT_TRUE(model->isConverting());
    EXPECT_FALSE(convert->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(activity(), "Converting...");
    EXPECT_EQ(view->statusBar()->activityDotColor(), quilconvert::WorkspaceLook::accent());
    // Media can still be added while it runs.
    EXPECT_TRUE(view->toolbar()->addButton()->isEnabled());
    EXPECT_TRUE(view->acceptDrops());

    runner->release();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    EXPECT_TRUE(convert->isVisible());
    EXPECT_EQ(activity(), "Ready • 0 queued, 2 done");
    EXPECT_TRUE(view->statusBar()->savingsGroup()->isVisible());
    EXPECT_EQ(view->statusBar()->savingsPillText(), "Saved 1.5 MB (50%)");

    QTest::mouseClick(view->jobQueue()->findChild<quilkit::QuilGlassButton*>("clearAllButton"), Qt::LeftButton);
    EXPECT_EQ(view->leftPaneContent(), view->emptyHero());
    EXPECT_FALSE(view->statusBar()->savingsGroup()->isVisible());
}

TEST_F(WorkspaceTest, CancelStopsTheBatch) {
    model->addFiles({file("hold-a.jpg")}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 1; }));
    auto* convert = view->toolbar()->convertButton();
    QTest::mouseClick(convert, Qt::LeftButton, {}, convert->rect().center());
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    auto* cancel = view->toolbar()->cancelButton();
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_FALSE(model->isConverting());
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == JobStatus::Kind::cancelled; }));
}

// A picture's encode cannot be broken off: its engine ends seconds after the click. Its row
// reads cancelled from the click on, not as a job at 85 %, and a last tick of the engine's does
// not bring the percentage back; the next batch runs the job again.
TEST_F(WorkspaceTest, ARowWhoseEngineIsSlowToStopReadsCancelledFromTheClick) {
    model->addFiles({file("slow-a.jpg"), file("b.jpg")}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 2; }));
    const int releasesBefore = memoryReleases;
    auto* convert = view->toolbar()->convertButton();
    QTest::mouseClick(convert, Qt::LeftButton, {}, convert->rect().center());
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == JobStatus::Kind::converting; }));
    JobRowView* row = view->jobQueue()->rows()[0];
    const auto pill = [row] {
        auto* label = row->findChild<quilconvert::CapsuleLabel*>("statusPill");
        return label->isVisible() ? label->text() : QString();
    };
    const auto percentShown = [row] {
        return row->findChild<quilconvert::CapsuleLabel*>("progressLabel")->isVisible() ||
               row->findChild<QWidget*>("progressBar")->isVisible();
    };
    ASSERT_TRUE(percentShown());

    std::vector<JobStatus::Kind> afterTheClick;
    QObject::connect(model.get(), &ConverterViewModel::jobChanged, view.get(), [&](int changed) {
        if (changed == 0) {
            afterTheClick.push_back(model->jobs()[0].status.kind());
        }
    });
    auto* cancel = view->toolbar()->cancelButton();
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_EQ(pill(), "Cancelled");
    EXPECT_FALSE(percentShown());
    EXPECT_EQ(model->jobs()[1].status.kind(), JobStatus::Kind::queued) << "never handed over";

    runner->release("slow-a.jpg");
    ASSERT_TRUE(waitUntil([&] { return memoryReleases > releasesBefore; })) << "the batch has ended";
    EXPECT_EQ(pill(), "Cancelled");
    EXPECT_FALSE(percentShown());
    EXPECT_EQ(std::count(afterTheClick.begin(), afterTheClick.end(), JobStatus::Kind::converting), 0);

    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting() && model->completedCount() == 2; }));
}

// Tab walks the window as it reads: the queue's header, then its rows, then the settings beside
// them. Rows are made after the settings column, and joined the walk after its last control.
TEST_F(WorkspaceTest, TabReachesTheRowsBetweenTheQueuesHeaderAndTheSettings) {
    model->addFiles({file("a.jpg"), file("b.jpg")}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 2; }));
    const auto finish = [&] {
        MediaJob done = model->jobs()[0];
        done.status = JobStatus::completed(result(done, 1000, 500));
        model->setJobs({done, model->jobs()[1]});
    };
    for (const bool withAResult : {false, true}) {
        SCOPED_TRACE(withAResult ? "one row done" : "rows queued");
        if (withAResult) {
            finish();
            // Rows added to a queue that has some already go where they are shown too.
            model->addFiles({file("c.jpg")}, false, std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 2; }));
        }
        settle();
        const auto& rows = view->jobQueue()->rows();
        // The list itself takes focus for the arrow keys, before its rows.
        std::vector<QWidget*> expected{view->jobQueue()->findChild<QWidget*>("clearAllButton"),
                                       view->jobQueue()->scrollArea()};
        for (JobRowView* row : rows) {
            if (auto* reveal = row->findChild<QWidget*>("revealButton"); reveal->isVisible()) {
                expected.push_back(reveal);
            }
            expected.push_back(row->findChild<QWidget*>("removeButton"));
        }
        // The walk from Clear All, as far as the settings column.
        expected.front()->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> walked{QApplication::focusWidget()};
        auto* inspector = view->findChild<quilconvert::SettingsInspectorView*>();
        ASSERT_NE(inspector, nullptr);
        while (walked.size() < 40 && !inspector->isAncestorOf(walked.back())) {
            QTest::keyClick(walked.back(), Qt::Key_Tab);
            walked.push_back(QApplication::focusWidget());
        }
        ASSERT_TRUE(inspector->isAncestorOf(walked.back())) << "Tab never reached the settings";
        walked.pop_back();
        const auto names = [](const std::vector<QWidget*>& widgets) {
            std::vector<std::string> found;
            for (QWidget* widget : widgets) {
                found.push_back(widget == nullptr ? "none" : widget->objectName().toStdString());
            }
            return found;
        };
        EXPECT_EQ(names(walked), names(expected));
        EXPECT_EQ(walked, expected);
    }
}

// Rows of a drop join the Tab walk together, after the rows already queued and before the
// settings, however many come at once.
TEST_F(WorkspaceTest, SeveralRowsDroppedOntoAQueueFollowItsRowsInTheTabWalk) {
    for (const std::string drop : {"a", "b"}) {
        model->addFiles({file(drop + "1.jpg"), file(drop + "2.jpg"), file(drop + "3.jpg")}, false, std::nullopt);
    }
    const auto& rows = view->jobQueue()->rows();
    ASSERT_EQ(rows.size(), 6U);
    std::vector<QWidget*> expected{view->jobQueue()->scrollArea()};
    for (JobRowView* row : rows) {
        expected.push_back(row->findChild<QWidget*>("removeButton"));
    }
    std::vector<QWidget*> walked{expected.front()};
    while (walked.size() < expected.size()) {
        QWidget* next = walked.back()->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || next->objectName() == "revealButton") {
            next = next->nextInFocusChain();
        }
        walked.push_back(next);
    }
    EXPECT_EQ(walked, expected);
    QWidget* afterRows = walked.back()->nextInFocusChain();
    while (afterRows->focusPolicy() == Qt::NoFocus) {
        afterRows = afterRows->nextInFocusChain();
    }
    EXPECT_TRUE(view->findChild<quilconvert::SettingsInspectorView*>()->isAncestorOf(afterRows))
        << afterRows->objectName().toStdString();
}

TEST_F(WorkspaceTest, TheButtonTakingTheBatchButtonsPlaceKeepsTheFocus) {
    auto* convert = view->toolbar()->convertButton();
    auto* cancel = view->toolbar()->cancelButton();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    model->addFiles({file("hold-a.jpg")}, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 1; }));

    // Clicked, Convert All hands the focus to Cancel, not to the next control in the chain.
    convert->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(convert, Qt::LeftButton, {}, convert->rect().center());
    ASSERT_TRUE(model->isConverting());
    EXPECT_EQ(QApplication::focusWidget(), cancel);

    // So Space cancels, and Convert All has the focus again once the batch has ended.
    QTest::keyClick(cancel, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    EXPECT_EQ(QApplication::focusWidget(), convert);
}

// A batch that ends, or starts, on its own swaps the batch buttons under a press already on its
// way to the other: Cancel pressed as the batch ends must not start nothing and report an error,
// and Convert All pressed as a watched folder's batch begins must not stop it. Such a press does
// nothing; once the swap has settled the button works as ever.
TEST_F(WorkspaceTest, APressAsTheBatchButtonsSwapOnTheirOwnDoesNothing) {
    using quilconvert::WorkspaceToolbar;
    auto* convert = view->toolbar()->convertButton();
    auto* cancel = view->toolbar()->cancelButton();
    QElapsedTimer sinceSwap;
    QObject::connect(model.get(), &ConverterViewModel::isConvertingChanged, view.get(), [&] { sinceSwap.start(); });
    const auto inTime = [&] { return sinceSwap.elapsed() < WorkspaceToolbar::swapSettleTime.count(); };
    const auto afterTheSwap = [&] {
        QTest::qWait(static_cast<int>(WorkspaceToolbar::swapSettleTime.count()) + 50);
    };
    const auto errorsLogged = [&] {
        return logger.recentEntries(50, quilkit::QuilLogLevel::error).size();
    };

    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Space" : "pointer");
        const auto press = [&](QWidget* button) {
            button->setFocus(Qt::OtherFocusReason);
            if (byKey) {
                QTest::keyClick(button, Qt::Key_Space);
            } else {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            }
        };
        model->clearAll();
        runner->rearm();
        model->addFiles({file("hold-a.jpg")}, false, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return model->queuedCount() == 1; }));
        afterTheSwap();
        model->setToastMessage(std::nullopt);
        const std::size_t errorsBefore = errorsLogged();

        // A batch begun elsewhere (a watched folder's): Cancel arrives under a Convert All press.
        model->startConversion();
        ASSERT_TRUE(cancel->isVisible());
        press(cancel);
        if (!inTime()) {
            GTEST_SKIP() << "the machine was too slow to press within the swap";
        }
        EXPECT_TRUE(model->isConverting());
        EXPECT_EQ(model->toastMessage(), std::nullopt);

        // The batch ends: Convert All arrives under a Cancel press.
        runner->release();
        ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
        const std::optional<std::string> summary = model->toastMessage();
        press(convert);
        if (!inTime()) {
            GTEST_SKIP() << "the machine was too slow to press within the swap";
        }
        EXPECT_EQ(model->toastMessage(), summary);
        EXPECT_EQ(errorsLogged(), errorsBefore);
        EXPECT_EQ(runner->batches(), byKey ? 2 : 1);

        // Settled, the buttons take presses again.
        afterTheSwap();
        press(convert);
        EXPECT_EQ(toast(*model), "No pending jobs in the queue.");
    }
}

TEST_F(WorkspaceTest, StatusBarShowsTheWatchedFolderAndTheEngines) {
    auto* watching = view->statusBar()->watchingLabel();
    auto* engine = view->statusBar()->engineLabel();
    EXPECT_FALSE(watching->isVisible());
    EXPECT_EQ(engine->text(), "Native + FFmpeg");
    model->setFfmpegAvailable(false);
    EXPECT_EQ(engine->text(), "Native Hardware");

    const fs::path folder = dir.path() / "Inbox";
    fs::create_directories(folder);
    nextFolder = folder;
    model->chooseWatchFolderPanel();
    ASSERT_TRUE(model->isWatchingFolder());
    EXPECT_TRUE(watching->isVisible());
    EXPECT_EQ(watching->text(), "Watching: Inbox");
    model->toggleWatchFolder();
    EXPECT_FALSE(watching->isVisible());
    model->setLanguage(QuilLanguage::tr);
    model->toggleWatchFolder();
    EXPECT_EQ(watching->text(), "İzleniyor: Inbox");
    EXPECT_EQ(engine->text(), "Native Hardware") << "the engine texts stay as they are";
}

TEST_F(WorkspaceTest, PresetChipsFollowTheSelectedPreset) {
    const auto& chips = view->presetStrip()->chips();
    ASSERT_EQ(chips.size(), 6u);
    EXPECT_TRUE(chips[0]->isHighlighted());
    for (std::size_t index = 1; index < chips.size(); ++index) {
        EXPECT_FALSE(chips[index]->isHighlighted());
    }
    QTest::mouseClick(chips[3], Qt::LeftButton);
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::podcastAudio);
    EXPECT_TRUE(chips[3]->isHighlighted());
    EXPECT_FALSE(chips[0]->isHighlighted());
    model->markCustomSettings();
    for (const auto* chip : chips) {
        EXPECT_FALSE(chip->isHighlighted());
    }
    EXPECT_EQ(chips[3]->title(), "Podcast Audio");
    model->setLanguage(QuilLanguage::tr);
    EXPECT_EQ(chips[3]->title(), "Podcast Sesi");
}

TEST_F(WorkspaceTest, PresetStripScrollsSidewaysWithTheWheel) {
    view->resize(960, 620);
    QApplication::processEvents();
    auto* strip = view->presetStrip();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "six chips overflow a small window";
    EXPECT_EQ(bar->value(), 0);
    QWheelEvent down(QPointF(20, 10), strip->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &down);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(WorkspaceTest, DraggingFilesHighlightsTheLeftPaneOnly) {
    auto* highlight = view->dropHighlightView();
    const auto mime = urls({file("a.jpg")});
    const QImage before = view->grab().toImage();
    const QPoint overQueue = view->emptyHero()->mapTo(view.get(), view->emptyHero()->rect().center());
    const auto entered = dragAndDrop(*view, overQueue, *mime, false);
    ASSERT_EQ(entered.target, view.get());
    EXPECT_TRUE(entered.enterAccepted);
    EXPECT_TRUE(view->dropHighlight().isTargeted());
    EXPECT_TRUE(highlight->isVisible());
    EXPECT_EQ(highlight->text(), "Drop Media Files to Enqueue");
    // The highlight covers the left pane and nothing of the inspector, and takes no clicks.
    const QRect covered(highlight->mapTo(view.get(), QPoint(0, 0)), highlight->size());
    const QRect inspector(view->inspector()->mapTo(view.get(), QPoint(0, 0)), view->inspector()->size());
    EXPECT_FALSE(covered.intersects(inspector));
    EXPECT_EQ(covered.size(), view->emptyHero()->size());
    EXPECT_TRUE(highlight->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NE(view->childAt(overQueue), highlight);
    // Its accent wash tints the pane.
    const QPoint probe = covered.topLeft() + QPoint(40, 40);
    const QColor plain = before.pixelColor(probe);
    const QColor tinted = view->grab().toImage().pixelColor(probe);
    EXPECT_GT(tinted.blue(), plain.blue() + 8) << plain.name().toStdString() << " " << tinted.name().toStdString();

    leave(entered.target);
    EXPECT_FALSE(view->dropHighlight().isTargeted());
    EXPECT_FALSE(highlight->isVisible());
    EXPECT_TRUE(model->jobs().empty());
}

TEST_F(WorkspaceTest, DropsQueueFilesButNeverConvertAndRefuseEmptyLists) {
    const QPoint middle = view->rect().center();
    QMimeData empty;
    empty.setUrls({});
    const auto refused = dragAndDrop(*view, middle, empty);
    EXPECT_FALSE(refused.dropAccepted);
    EXPECT_FALSE(view->dropHighlight().isTargeted());
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_EQ(model->toastMessage(), std::nullopt);

    const auto unsupported = dragAndDrop(*view, middle, *urls({file("notes.txt")}));
    EXPECT_TRUE(unsupported.dropAccepted);
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_TRUE(model->toastIsError());
    ASSERT_NE(view->toastBanner(), nullptr);
    EXPECT_TRUE(view->toastBanner()->isError());

    const auto dropped = dragAndDrop(*view, middle, *urls({file("b.jpg"), file("a.mov")}));
    EXPECT_TRUE(dropped.dropAccepted);
    ASSERT_EQ(model->jobs().size(), 2u);
    EXPECT_EQ(model->jobs()[0].fileName(), "b.jpg");
    EXPECT_EQ(model->jobs()[1].fileName(), "a.mov");
    QTest::qWait(100);
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(runner->batches(), 0);
    EXPECT_FALSE(view->dropHighlight().isTargeted());
}

// A web address or a text queues nothing: the pane must not light up and invite a drop that then
// only says no media was found, and the drag's source must learn the drop was not taken.
TEST_F(WorkspaceTest, DragsCarryingNoFileOnThisMachineAreRefusedWhileDragged) {
    const auto withUrls = [](QList<QUrl> list) {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls(list);
        return mime;
    };
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("/photos/beach.jpg"));
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> mime;
    };
    std::vector<Case> cases;
    cases.push_back({"a text", std::move(text)});
    cases.push_back({"a web address", withUrls({QUrl(QStringLiteral("https://photos.invalid/beach.jpg"))})});
    cases.push_back({"another host's file", withUrls({QUrl(QStringLiteral("file://nas.invalid/photos/beach.jpg"))})});
    const QPoint middle = view->rect().center();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entered = dragAndDrop(*view, middle, *c.mime, false);
        ASSERT_EQ(entered.target, view.get());
        EXPECT_FALSE(entered.enterAccepted);
        EXPECT_FALSE(view->dropHighlight().isTargeted());
        // A drop that comes all the same is not taken either.
        QDropEvent drop(QPointF(middle), Qt::CopyAction, c.mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &drop);
        EXPECT_FALSE(drop.isAccepted());
        EXPECT_TRUE(model->jobs().empty());
        EXPECT_EQ(model->toastMessage(), std::nullopt);
    }
}

// File managers write "file://localhost/..." as often as "file:///...", and a name on disk need
// not be UTF-8: each dropped file is queued under the very path it has.
TEST_F(WorkspaceTest, DroppedFileAddressesKeepTheirPathsByteForByte) {
    const fs::path spaced = file("sunset beach.jpg");
    const fs::path foreign = file("صورة العائلة 日本.png");
    const fs::path latin1 = file(std::string("caf\xE9 #1 100%.jpg"));
    const std::string folder = QUrl::toPercentEncoding(QString::fromStdString(dir.path().string()), "/").toStdString();
    const auto address = [&folder](const std::string& host, const std::string& encodedName) {
        return "file://" + host + folder + "/" + encodedName + "\r\n";
    };
    const std::string encodedForeign =
        QUrl::toPercentEncoding(QString::fromStdString(foreign.filename().string())).toStdString();
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("text/uri-list"),
                  QByteArray::fromStdString("# a comment\r\n" + address("localhost", "sunset%20beach.jpg") +
                                            address("", encodedForeign) + address("", "caf%E9%20%231%20100%25.jpg")));
    const auto dropped = dragAndDrop(*view, view->rect().center(), *mime);
    EXPECT_TRUE(dropped.enterAccepted);
    EXPECT_TRUE(dropped.dropAccepted);
    ASSERT_EQ(model->jobs().size(), 3u) << toast(*model);
    EXPECT_EQ(model->jobs()[0].sourceURL(), spaced);
    EXPECT_EQ(model->jobs()[1].sourceURL(), foreign);
    EXPECT_EQ(model->jobs()[2].sourceURL(), latin1);
}

// The drop target hides what lies under it: drawn see-through, its words ran into the empty
// panel's headline and into the rows of a queue.
TEST_F(WorkspaceTest, TheDropTargetReadsTheSameOverTheEmptyPanelAndOverAQueue) {
    auto* highlight = view->dropHighlightView();
    const auto mime = urls({file("a.jpg")});
    const auto targetedLook = [&] {
        const auto entered = dragAndDrop(*view, view->emptyHero()->mapTo(view.get(), QPoint(20, 20)), *mime, false);
        EXPECT_TRUE(entered.enterAccepted);
        settle();
        EXPECT_TRUE(highlight->isVisible());
        // Its rounded corners blend with whatever lies beneath; its inside must not.
        const QRect covered(highlight->mapTo(view.get(), QPoint(0, 0)), highlight->size());
        const QImage look = view->grab(covered.adjusted(16, 16, -16, -16)).toImage();
        leave(entered.target);
        return look;
    };
    const QImage overEmptyPanel = targetedLook();
    model->addFiles({file("b.jpg"), file("c.jpg"), file("d.jpg"), file("e.jpg")}, false, std::nullopt);
    settle();
    ASSERT_TRUE(view->jobQueue()->isVisible());
    const QImage overQueue = targetedLook();
    ASSERT_EQ(overEmptyPanel.size(), overQueue.size());
    int differing = 0;
    for (int y = 0; y < overQueue.height(); ++y) {
        for (int x = 0; x < overQueue.width(); ++x) {
            const QColor a = overEmptyPanel.pixelColor(x, y);
            const QColor b = overQueue.pixelColor(x, y);
            differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 6;
        }
    }
    EXPECT_EQ(differing, 0) << "of " << overQueue.width() * overQueue.height() << " pixels";
}

TEST_F(WorkspaceTest, AFileDroppedOnTheInspectorsFieldIsQueuedNotTyped) {
    auto* field = view->inspector()->findChild<QLineEdit*>("customDimensionField");
    ASSERT_NE(field, nullptr);
    view->inspector()->ensureWidgetVisible(field);
    QApplication::processEvents();
    const QPoint overField = field->mapTo(view.get(), field->rect().center());
    ASSERT_EQ(view->childAt(overField), field);
    const QString before = field->text();
    const auto dropped = dragAndDrop(*view, overField, *urls({file("c.png")}));
    EXPECT_EQ(dropped.target, view.get());
    EXPECT_TRUE(dropped.dropAccepted);
    EXPECT_EQ(field->text(), before);
    ASSERT_EQ(model->jobs().size(), 1u);
    EXPECT_EQ(model->jobs()[0].fileName(), "c.png");
}

TEST_F(WorkspaceTest, ToastFloatsAboveTheBottomAndLetsClicksThrough) {
    model->showToast("Queued <b>3</b> files", false);
    QTest::qWait(400);
    quilkit::QuilToastBanner* banner = view->toastBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->message(), "Queued <b>3</b> files");
    EXPECT_EQ(banner->messageLabel()->textFormat(), Qt::PlainText);
    const QRect box(banner->mapTo(view.get(), QPoint(0, 0)), banner->size());
    EXPECT_EQ(box.bottom() + 1, view->height() - MainWorkspaceView::toastBottomMargin);
    EXPECT_NEAR(box.center().x(), view->width() / 2, 2);

    // A control right under the banner still gets the click.
    QPushButton under(view.get());
    under.setGeometry(box.adjusted(10, 2, -10, -2));
    under.show();
    under.raise();
    view->findChild<QWidget*>("toastHost")->raise();
    int clicks = 0;
    QObject::connect(&under, &QPushButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(view->childAt(box.center()), &under);
    QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(clicks, 1);

    model->setToastMessage(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view->toastBanner() == nullptr; }));
}

TEST_F(WorkspaceTest, ChoosingTurkishTurnsTheScreenTurkish) {
    model->setLanguage(QuilLanguage::tr);
    EXPECT_EQ(model->toastMessage(), "Türkçe (Turkish)");
    EXPECT_EQ(view->toolbar()->tagline()->text(), "Yerel Medya Stüdyosu");
    EXPECT_EQ(view->toolbar()->addButton()->text(), "Medya Ekle");
    EXPECT_EQ(view->toolbar()->convertButton()->text(), "Tümünü Dönüştür");
    EXPECT_EQ(view->emptyHero()->headline()->text(), "Fotoğraf, Video veya Ses Dosyalarını Buraya Bırakın");
    EXPECT_EQ(view->emptyHero()->browseButton()->text(), "Dosya Seç (Ctrl+O)");
    EXPECT_EQ(view->emptyHero()->featureChips()[0]->text(), "libavcodec");
    EXPECT_EQ(view->emptyHero()->featureChips()[1]->text(), "EXIF Temizle");
    EXPECT_EQ(view->emptyHero()->featureChips()[3]->text(), "Video → GIF");
    EXPECT_TRUE(view->emptyHero()->description()->text().endsWith("donanımıyla yerel olarak toplu dönüştürün."));
    EXPECT_EQ(activity(), "Hazır • 0 bekliyor, 0 tamam");
    EXPECT_EQ(view->dropHighlightView()->text(), "Kuyruğa Eklemek İçin Dosyaları Bırakın");
}

TEST_F(WorkspaceTest, TheVersionBadgeOpensTheSheetAndTheSheetFollowsTheModel) {
    quilkit::QuilVersionBadgeButton* badge = view->toolbar()->versionBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->badgeText().toStdString(), "v" + model->appVersion().shortVersion);
    EXPECT_EQ(badge->badgeButton()->toolTip(), "Version history & runtime logs");
    QTest::mouseClick(badge->badgeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return badge->dialog() != nullptr && badge->dialog()->isVisible(); }));
    EXPECT_TRUE(model->showVersionLogsSheet());
    // Its own size where the screen holds it with its frame, else as much as the screen holds.
    const QSize available = badge->dialog()->screen()->availableGeometry().size();
    EXPECT_EQ(badge->dialog()->size(), quilconvert::WorkspaceToolbar::versionSheetSizeOn(available));
    for (const auto& [screen, sheet] : std::vector<std::pair<QSize, QSize>>{
             {{1920, 1050}, {720, 580}}, {{800, 600}, {720, 552}}, {{800, 476}, {720, 428}}, {{683, 384}, {667, 336}}}) {
        EXPECT_EQ(quilconvert::WorkspaceToolbar::versionSheetSizeOn(screen), sheet) << screen.width() << "x" << screen.height();
    }
    EXPECT_NE(badge->dialog()->findChild<quilkit::QuilVersionAndLogsView*>(), nullptr);

    // Closing the sheet clears the flag; setting the flag opens it again.
    badge->dialog()->close();
    ASSERT_TRUE(waitUntil([&] { return !model->showVersionLogsSheet() && badge->dialog() == nullptr; }));
    model->setShowVersionLogsSheet(true);
    ASSERT_TRUE(waitUntil([&] { return badge->dialog() != nullptr && badge->dialog()->isVisible(); }));
    model->setShowVersionLogsSheet(false);
    ASSERT_TRUE(waitUntil([&] { return badge->dialog() == nullptr || !badge->dialog()->isVisible(); }));

    EXPECT_NE(view->toolbar()->feedbackButton(), nullptr);
    model->setLanguage(QuilLanguage::tr);
    EXPECT_EQ(view->toolbar()->feedbackButton()->language(), QuilLanguage::tr);
    EXPECT_EQ(view->toolbar()->versionBadge()->badgeButton()->toolTip(), "Sürüm geçmişi ve uygulama logları");
}

TEST_F(WorkspaceTest, AFeedbackClickWithoutABrowserSaysSoInAToast) {
    quilkit::QuilFeedbackService::setURLOpener([](const std::string&) { return false; });
    auto* feedback = view->toolbar()->feedbackButton();
    QTest::mouseClick(feedback, Qt::LeftButton, {}, feedback->rect().center());
    quilkit::QuilFeedbackService::setURLOpener({});
    EXPECT_EQ(toast(*model), "No web browser could open the feedback page.");
    EXPECT_TRUE(model->toastIsError());
}

TEST_F(WorkspaceTest, TheVersionSheetsFeedbackClickWithoutABrowserSaysSoInAToast) {
    quilkit::QuilFeedbackService::setURLOpener([](const std::string&) { return false; });
    model->setShowVersionLogsSheet(true);
    quilkit::QuilVersionBadgeButton* badge = view->toolbar()->versionBadge();
    ASSERT_TRUE(waitUntil([&] { return badge->dialog() != nullptr && badge->dialog()->isVisible(); }));
    auto* feedback = badge->dialog()->findChild<quilkit::QuilFeedbackButton*>(QStringLiteral("versionLogsFeedback"));
    ASSERT_NE(feedback, nullptr);
    QTest::mouseClick(feedback, Qt::LeftButton, {}, feedback->rect().center());
    quilkit::QuilFeedbackService::setURLOpener({});
    EXPECT_EQ(toast(*model), "No web browser could open the feedback page.");
    EXPECT_TRUE(model->toastIsError());
}

TEST_F(WorkspaceTest, HeroButtonsOpenThePanels) {
    nextMedia = {file("d.jpg")};
    QTest::mouseClick(view->emptyHero()->browseButton(), Qt::LeftButton, {},
                      view->emptyHero()->browseButton()->rect().center());
    EXPECT_EQ(model->jobs().size(), 1u);
    EXPECT_FALSE(model->isConverting());
}

} // namespace
} // namespace quiltest

namespace quiltest {
namespace {

// The window may be smaller than its minimum on a small screen at a large scale; squeezed, the
// empty panel drew its emblem over the wrapped headline and cut the description's lines through;
// in the smallest window such a screen allows (1366 x 768 at twice the scale) the headline lost
// its second line without a sign. Whatever the height, the pieces shown are whole and apart, the
// buttons always and the invitation while there is room for it beside them (else on hover over
// the panel); a headline with no room for its lines shows on one line cut short with a "…", whole
// on hover. Side by side in a narrow panel, the two buttons cut both
// labels to a word ("Browse …", "Setup Wat…"): the watch-folder button gives up its label to
// its tooltip first, so the main one stays whole.
TEST_F(WorkspaceViewTest, EmptyPanelDropsPiecesRatherThanOverlapThem) {
    auto model = makeModel();
    // `roomForHeadline`: whether the headline must show; absent, it may give way to the buttons.
    const auto expectWholeAndApart = [](quilconvert::EmptyDropHeroView& hero, const QString& headline, bool roomForAll,
                                        std::optional<bool> roomForHeadline = true) {
        std::vector<QWidget*> pieces{hero.emblem(), hero.headline(), hero.description(), hero.browseButton(), hero.watchButton()};
        pieces.insert(pieces.end(), hero.featureChips().begin(), hero.featureChips().end());
        if (roomForHeadline) {
            EXPECT_EQ(hero.headline()->isVisible(), *roomForHeadline);
        }
        if (hero.headline()->isVisible()) {
            EXPECT_TRUE(hero.toolTip().isEmpty());
        } else {
            // Too short for the headline beside the buttons: the panel says it on hover.
            EXPECT_EQ(hero.toolTip(), headline);
        }
        EXPECT_TRUE(hero.browseButton()->isVisible());
        EXPECT_TRUE(hero.watchButton()->isVisible());
        std::vector<QWidget*> shown;
        for (QWidget* piece : pieces) {
            if (!piece->isVisible()) {
                continue;
            }
            const int needed = piece->hasHeightForWidth() ? piece->heightForWidth(piece->width()) : piece->minimumSizeHint().height();
            EXPECT_GE(piece->height(), needed) << piece->objectName().toStdString() << " is whole in a panel "
                                               << hero.height() << " high";
            EXPECT_TRUE(hero.rect().contains(piece->geometry())) << piece->objectName().toStdString() << " inside";
            for (const QWidget* other : shown) {
                EXPECT_FALSE(piece->geometry().intersects(other->geometry()))
                    << piece->objectName().toStdString() << " over " << other->objectName().toStdString();
            }
            shown.push_back(piece);
        }
        // Never a label cut short: the watch-folder button shows its symbol alone if need be,
        // its label on hover and to assistive tools.
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(hero.browseButton()),
                                        static_cast<QAbstractButton*>(hero.watchButton())}) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString() << " whole";
        }
        QAbstractButton& watch = *hero.watchButton();
        if (watch.text().isEmpty()) {
            EXPECT_FALSE(watch.toolTip().isEmpty());
            EXPECT_EQ(watch.accessibleName(), watch.toolTip());
        } else {
            EXPECT_TRUE(watch.toolTip().isEmpty());
        }
        const QLabel& title = *hero.headline();
        if (title.toolTip().isEmpty()) {
            EXPECT_EQ(title.text(), headline) << "whole";
        } else {
            EXPECT_EQ(title.toolTip(), headline);
            EXPECT_TRUE(title.text().endsWith(QStringLiteral("…"))) << title.text().toStdString();
            EXPECT_FALSE(title.wordWrap()) << "cut short on one line";
            EXPECT_LE(title.fontMetrics().horizontalAdvance(title.text()), title.contentsRect().width());
        }
        if (roomForAll) {
            EXPECT_EQ(shown.size(), pieces.size()) << "room for everything";
            EXPECT_TRUE(title.toolTip().isEmpty());
            EXPECT_FALSE(watch.text().isEmpty());
        }
    };
    {
        // A pane inside the window, as in the workspace: a window of its own would not go below the
        // minimum its layout asks for.
        QWidget pane;
        show(pane, {600, 500});
        auto& hero = *new quilconvert::EmptyDropHeroView(*model, &pane);
        hero.show();
        for (const QSize size : {QSize(560, 460), QSize(420, 300), QSize(420, 220), QSize(420, 170), QSize(420, 60),
                                 QSize(420, 44), QSize(560, 460)}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            hero.setGeometry(QRect(QPoint(0, 0), size));
            QApplication::processEvents();
            expectWholeAndApart(hero, QStringLiteral("Drop Photos, Videos, or Audio Here"), size.height() >= 460,
                                size.height() >= 170);
        }
    }
    // The whole workspace in the smallest window a 1366 x 768 screen at twice the scale allows,
    // with and without the height of a menu bar above it, in each language and back to roomy.
    const std::vector<std::pair<QuilLanguage, const char*>> headlines{
        {QuilLanguage::en, "Drop Photos, Videos, or Audio Here"},
        {QuilLanguage::tr, "Fotoğraf, Video veya Ses Dosyalarını Buraya Bırakın"},
        {QuilLanguage::ar, "Drop Photos, Videos, or Audio Here"}};
    for (const auto& [language, headline] : headlines) {
        model->setLanguage(language);
        // Inside a window, as the window's minimum on such a screen is below the workspace's own.
        QWidget window;
        window.setLayoutDirection(language == QuilLanguage::ar ? Qt::RightToLeft : Qt::LeftToRight);
        show(window, {1140, 730});
        auto& workspace = *new MainWorkspaceView(*model, &window);
        workspace.show();
        // Then the window a 1000 x 350 and a 720 x 300 screen allow: only the buttons may fit; and
        // that of a 1024 x 768 screen at twice the scale, where they go one above the other.
        for (const QSize size : {QSize(667, 336), QSize(667, 306), QSize(968, 254), QSize(704, 252), QSize(496, 336),
                                 QSize(496, 306), QSize(1140, 730)}) {
            SCOPED_TRACE(model->language().rawValue() + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            workspace.setGeometry(QRect(QPoint(0, 0), size));
            settle();
            expectWholeAndApart(*workspace.emptyHero(), QString::fromUtf8(headline), size.height() >= 730,
                                size.height() >= 300 && size.width() > 600 ? std::optional(true) : std::nullopt);
            // The panel within its pane, clear of the inspector.
            QWidget& pane = *workspace.emptyHero()->parentWidget();
            EXPECT_TRUE(workspace.rect().contains(pane.geometry())) << "the pane inside the window";
            EXPECT_TRUE(workspace.rect().contains(workspace.inspector()->geometry())) << "the inspector inside the window";
            EXPECT_GE(pane.width(), workspace.emptyHero()->minimumWidth());
            EXPECT_FALSE(pane.geometry().intersects(workspace.inspector()->geometry())) << "the panel beside the inspector";
        }
    }
}

} // namespace
} // namespace quiltest

namespace quiltest {
namespace {

// On a small screen at a large scale the window may be narrower than its minimum; squeezed, the
// toolbar laid the product name, the maker line and the version badge over one another, and
// narrower still it cut the badge's version short while the buttons kept their whole labels. The
// words that only name the app make way (the maker line first, then the tagline, then the name),
// then the two wide buttons' labels; what is shown is never under anything else, the badge and
// the small controls stay whole, and a wide toolbar shows everything.
TEST_F(WorkspaceViewTest, ANarrowToolbarDropsTheAppsNameRatherThanOverlapIt) {
    auto model = makeModel();
    for (const QuilLanguage language : {QuilLanguage::en, QuilLanguage::tr}) {
        model->setLanguage(language);
        // Inside a window, as in the workspace: a window of its own would not go below the
        // minimum its layout asks for.
        QWidget window;
        show(window, {1200, 120});
        auto& toolbar = *new quilconvert::WorkspaceToolbar(*model, &window);
        toolbar.show();
        const std::vector<const char*> names{"productName", "makerLine", "versionBadge", "feedbackButton", "tagline",
                                             "languageButton", "addMediaButton", "convertButton"};
        for (const int width : {1100, 700, 620, 560, 500, 440, 1100}) {
            SCOPED_TRACE(model->language().rawValue() + " at " + std::to_string(width));
            toolbar.setGeometry(0, 0, width, 80);
            QTest::qWait(20);
            std::vector<QWidget*> shown;
            for (const char* name : names) {
                auto* piece = toolbar.findChild<QWidget*>(name);
                ASSERT_NE(piece, nullptr) << name;
                if (!piece->isVisible()) {
                    continue;
                }
                // The wide buttons may cut their labels short (the whole label shows on hover)
                // but keep room for their symbol; the rest is whole or not shown.
                const std::string_view id(name);
                const bool shortens = id == "addMediaButton" || id == "convertButton";
                EXPECT_GE(piece->width(), shortens ? piece->height() : piece->sizeHint().width()) << name << " is whole";
                const QRect box(piece->mapTo(&toolbar, QPoint(0, 0)), piece->size());
                for (QWidget* other : shown) {
                    const QRect otherBox(other->mapTo(&toolbar, QPoint(0, 0)), other->size());
                    EXPECT_FALSE(box.intersects(otherBox)) << name << " over " << other->objectName().toStdString();
                }
                shown.push_back(piece);
            }
            const auto visible = [&](const char* name) { return toolbar.findChild<QWidget*>(name)->isVisible(); };
            EXPECT_TRUE(visible("versionBadge") && visible("feedbackButton") && visible("convertButton"));
            EXPECT_TRUE(!visible("makerLine") || visible("tagline")) << "the maker line goes first";
            EXPECT_TRUE(!visible("tagline") || visible("productName")) << "the tagline before the name";
            if (width >= 1100) {
                EXPECT_EQ(shown.size(), names.size()) << "room for everything";
            }
        }
    }
}

} // namespace
} // namespace quiltest

namespace quiltest {
namespace {

// The toolbar fits its pieces to its width; the jobs change on almost every event of a batch and
// change none of those widths, so they must not lay the toolbar out again each time.
TEST_F(WorkspaceViewTest, ChangesOfTheJobsLayTheToolbarOutNoMore) {
    struct LayoutCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
    };
    auto model = makeModel();
    model->setJobs({job("a.jpg")});
    QWidget window;
    show(window, {1000, 120});
    auto& toolbar = *new quilconvert::WorkspaceToolbar(*model, &window);
    toolbar.setGeometry(0, 0, 1000, 80);
    toolbar.show();
    QTest::qWait(20);
    LayoutCounter counter;
    toolbar.installEventFilter(&counter);
    for (int i = 0; i < 5; ++i) {
        model->setJobs({job("a.jpg"), job("b" + std::to_string(i) + ".jpg")});
        QTest::qWait(5);
    }
    EXPECT_EQ(counter.count, 0);
}

} // namespace
} // namespace quiltest

namespace quiltest {
namespace {

// In the narrowest inspector (a 1366 x 768 screen at twice the scale) the settings cards ran on
// under the column's scroll bar, their right border and the format menu's edge cut off. Whatever
// the window, the language and the cards shown, every card lies whole beside the scroll bar.
TEST_F(WorkspaceViewTest, TheInspectorsCardsStayClearOfItsScrollBar) {
    auto model = makeModel();
    // A video chosen: the target size's bitrate line speaks of it.
    const MediaJob video = job("clip.mp4", MediaKind::video, JobStatus::queued(),
                               MediaMetadata{.fileSizeBytes = 15'000'000, .width = 1920, .height = 1080,
                                             .durationSeconds = 20, .codecSummary = "H.264 / AAC"});
    model->setJobs({job("a.jpg"), video});
    model->setSelectedJobID(video.id());
    model->setFfmpegAvailable(true);
    struct Setting {
        TargetFormat format;
        bool targetSize;
    };
    for (const QuilLanguage language : {QuilLanguage::en, QuilLanguage::tr, QuilLanguage::ar}) {
        model->setLanguage(language);
        QWidget window;
        window.setLayoutDirection(language == QuilLanguage::ar ? Qt::RightToLeft : Qt::LeftToRight);
        show(window, {1140, 730});
        auto& workspace = *new MainWorkspaceView(*model, &window);
        workspace.show();
        // The window's size first, then the settings, as a person changes them: cards that come
        // with a format or a switch may need more width than the column had.
        for (const QSize size : {QSize(1140, 730), QSize(960, 620), QSize(667, 336), QSize(496, 336)}) {
            model->setTargetFormat(TargetFormat::jpg);
            model->setTargetSizeEnabled(false);
            workspace.setGeometry(QRect(QPoint(0, 0), size));
            settle();
            for (const Setting setting : {Setting{TargetFormat::jpg, false}, Setting{TargetFormat::mp4H264, true},
                                          Setting{TargetFormat::m4aAAC, false}, Setting{TargetFormat::gif, false},
                                          Setting{TargetFormat::jpg, false}}) {
                model->setTargetFormat(setting.format);
                model->setTargetSizeEnabled(setting.targetSize);
                SCOPED_TRACE(model->language().rawValue() + " " + std::string(setting.format.rawValue()) + " at " +
                             std::to_string(size.width()) + "x" + std::to_string(size.height()));
                settle();
                quilconvert::SettingsInspectorView& inspector = *workspace.inspector();
                QWidget* viewport = inspector.viewport();
                EXPECT_LE(inspector.widget()->width(), viewport->width()) << "the column fits beside the scroll bar";
                QScrollBar& bar = *inspector.verticalScrollBar();
                EXPECT_FALSE(bar.isVisible() &&
                             viewport->geometry().intersects(QRect(bar.mapTo(&inspector, QPoint(0, 0)), bar.size())));
                for (const char* name : {"formatCard", "qualityCard", "targetSizeCard", "gifCard", "audioCard",
                                         "privacyCard", "watchCard"}) {
                    auto* card = inspector.findChild<QWidget*>(name);
                    ASSERT_NE(card, nullptr) << name;
                    if (!card->isVisibleTo(&inspector)) {
                        continue;
                    }
                    const int left = card->mapTo(viewport, QPoint(0, 0)).x();
                    EXPECT_GE(left, 0) << name;
                    EXPECT_LE(left + card->width(), viewport->width()) << name << " whole beside the scroll bar";
                }
            }
        }
    }
}

} // namespace
} // namespace quiltest
