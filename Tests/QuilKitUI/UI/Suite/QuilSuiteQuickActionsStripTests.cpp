/*
 * Tests the suite quick-actions strip, which offers action chips for sibling tools other than the
 * current app. Pure helpers are checked against tables: which groups show, which chips each group
 * yields, titles, counts, emphasis and outcome texts. Live strips are built after support helpers
 * install sibling tools as shell scripts printing a JSON summary, sometimes with a FakeSuiteHost
 * that records opens and calling threads. Presses are made with QTest and reports awaited through
 * the feedback callback. Headless presses run the tool without blocking the GUI. They report on
 * the GUI thread through the callback the strip had when pressed, even after the strip is
 * destroyed.
 */
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Suite/QuilSuiteQuickActionsStrip.hpp"

#include "Support/FakeSuiteHost.hpp"
#include "Support/PixelProbe.hpp"
#include "Support/SuiteSiblings.hpp"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace quilkit;
using Strip = QuilSuiteQuickActionsStrip;
using A = QuilSuiteApp;
using K = QuilSuiteCommandKind;

namespace {

// Chip-model titles, so helper output can be compared with the same lists as built buttons.
std::vector<std::string> titles(const std::vector<Strip::Chip>& chips) {
    std::vector<std::string> result;
    for (const auto& chip : chips) {
        result.push_back(chip.title);
    }
    return result;
}

// Titles of the strip's built buttons, read from their text.
std::vector<std::string> titles(const std::vector<QAbstractButton*>& buttons) {
    std::vector<std::string> result;
    for (const auto* button : buttons) {
        result.push_back(button->text().toStdString());
    }
    return result;
}

// A memory summary where only the frozen-app count is set.
QuilVirtualMemorySummary frozen(std::int64_t count) {
    QuilVirtualMemorySummary summary;
    summary.frozenAppCount = count;
    return summary;
}

// A kill status where only the problematic count is set.
QuilKillLiveStatus problematic(std::int64_t count) {
    QuilKillLiveStatus status;
    status.problematicCount = count;
    return status;
}

// Every tool prints a JSON summary naming itself, which makes all three siblings available at
// once.
void installAllTools() {
    for (const char* name : {"quilram", "quilkill", "quilpulse"}) {
        quiltest::installSiblingTool(name, "echo '{\"summary\":\"done by " + std::string(name) + "\"}'");
    }
}

} // namespace

// The strip's current app is quilRAM and quilram is the only tool installed, so there is no other
// sibling. The strip is hidden and takes no layout space: the label sits at y 0 despite the
// 10-pixel spacing.
TEST(QuilSuiteQuickActionsStrip, ShowsNothingAndTakesNoSpaceWithoutAnotherSibling) {
    quiltest::installSiblingTool("quilram", "exit 0");
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* strip = new Strip(A::quilRAM, std::nullopt, std::nullopt, QuilLanguage::en, false, {});
    auto* below = new QLabel(QStringLiteral("content"));
    column->addWidget(strip);
    column->addWidget(below);
    column->addStretch();
    quiltest::showAndSettle(window, {600, 200});
    EXPECT_TRUE(strip->shownGroups().empty());
    EXPECT_TRUE(strip->chipButtons().empty());
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(below->y(), 0);

    // A sibling that turns up is shown at the next probe.
    quiltest::installSiblingTool("quilpulse", "exit 0");
    // Installing quilpulse changes nothing until refreshAvailability probes again. After that,
    // only the Pulse group's chips appear.
    strip->refreshAvailability();
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(titles(strip->chipButtons()), (std::vector<std::string>{"Pulse HUD", "Thermals & Fan"}));
}

TEST(QuilSuiteQuickActionsStrip, GroupsSkipTheHostAndUnavailableSiblings) {
    const auto all = [](A) { return true; };
    const auto onlyKill = [](A app) { return app == A::quilKill; };
    // Groups always come in the order RAM, Kill, Pulse. The current app is skipped, and the
    // predicate filters out unavailable siblings. quilNet is not a group, so it hides nothing.
    EXPECT_EQ(Strip::groupsToShow(A::quilNet, all), (std::vector<A>{A::quilRAM, A::quilKill, A::quilPulse}));
    EXPECT_EQ(Strip::groupsToShow(A::quilKill, all), (std::vector<A>{A::quilRAM, A::quilPulse}));
    EXPECT_EQ(Strip::groupsToShow(A::quilRAM, onlyKill), (std::vector<A>{A::quilKill}));
    EXPECT_TRUE(Strip::groupsToShow(A::quilKill, onlyKill).empty());

    const std::vector<A> three{A::quilRAM, A::quilKill, A::quilPulse};
    // Without a frozen count there is no thaw chip. With frozen(3) in compact mode a counted thaw
    // chip appears. The window chips (Virtual Disk Lab, 24h Usage, Thermals & Fan), which bring
    // their sibling to the front, are dropped.
    EXPECT_EQ(titles(Strip::chips(three, std::nullopt, std::nullopt, QuilLanguage::en, false)),
              (std::vector<std::string>{"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window",
                                        "Quick Kill HUD", "24h Usage", "Pulse HUD", "Thermals & Fan"}));
    EXPECT_EQ(titles(Strip::chips(three, frozen(3), std::nullopt, QuilLanguage::en, true)),
              (std::vector<std::string>{"Smart RAM Offload", "Thaw Apps (3)", "Kill Frozen", "Target Window",
                                        "Quick Kill HUD", "Pulse HUD"}));
    // problematic(4) has no effect here because the Kill group is not shown.
    EXPECT_EQ(titles(Strip::chips({A::quilRAM, A::quilPulse}, frozen(1), problematic(4), QuilLanguage::tr, false)),
              (std::vector<std::string>{"Akıllı RAM Aç", "Donukları Uyandır (1)", "Sanal Disk Lab", "Pulse HUD",
                                        "Sıcaklık & Fan"}));

    // What each chip sends, and how.
    const auto chips = Strip::chips(three, frozen(2), problematic(2), QuilLanguage::en, false);
    // frozen(2) adds the thaw chip, giving nine chips in non-compact mode.
    ASSERT_EQ(chips.size(), 9u);
    struct Sends { K kind; A target; bool headless; bool front; };
    // Only offload, thaw and kill-frozen are headless. Only the three window-opening chips bring
    // their sibling to the front. The crosshair and HUD toggles do neither.
    const Sends expected[] = {{K::ramSmartOffload, A::quilRAM, true, false},   {K::ramThawAll, A::quilRAM, true, false},
                              {K::ramOpenDiskLab, A::quilRAM, false, true},    {K::killAllFrozen, A::quilKill, true, false},
                              {K::killOpenCrosshair, A::quilKill, false, false}, {K::killToggleQuickHUD, A::quilKill, false, false},
                              {K::killOpenAnalytics24h, A::quilKill, false, true}, {K::pulseToggleHUD, A::quilPulse, false, false},
                              {K::pulseOpenThermalsPower, A::quilPulse, false, true}};
    for (std::size_t i = 0; i < chips.size(); ++i) {
        SCOPED_TRACE(chips[i].title);
        EXPECT_EQ(chips[i].kind, expected[i].kind);
        EXPECT_EQ(chips[i].target, expected[i].target);
        EXPECT_EQ(chips[i].kind.isHeadlessFeature(), expected[i].headless);
        EXPECT_EQ(chips[i].bringToFront, expected[i].front);
    }
}

TEST(QuilSuiteQuickActionsStrip, CountedTitlesAndEmphasis) {
    const std::vector<A> ramAndKill{A::quilRAM, A::quilKill};
    struct Case { std::optional<QuilVirtualMemorySummary> vm; std::optional<QuilKillLiveStatus> kill; bool thaw; const char* killTitle; bool emphasized; };
    // Absent, zero and negative counts all behave alike: no thaw chip and a plain kill title.
    // Positive counts add "(n)" to both. Only the kill chip is emphasized, while the thaw chip
    // keeps the warning tint.
    for (const Case& c : {Case{std::nullopt, std::nullopt, false, "Kill Frozen", false},
                          Case{frozen(0), problematic(0), false, "Kill Frozen", false},
                          Case{frozen(-2), problematic(-1), false, "Kill Frozen", false},
                          Case{frozen(3), problematic(2), true, "Kill Frozen (2)", true}}) {
        SCOPED_TRACE(c.killTitle);
        const auto chips = Strip::chips(ramAndKill, c.vm, c.kill, QuilLanguage::en, true);
        const auto thaw = std::find_if(chips.begin(), chips.end(), [](const auto& chip) { return chip.kind == K::ramThawAll; });
        EXPECT_EQ(thaw != chips.end(), c.thaw);
        if (thaw != chips.end()) {
            EXPECT_FALSE(thaw->emphasized);
            EXPECT_EQ(thaw->tint, QuilGlassTokens::warning());
        }
        const auto kill = std::find_if(chips.begin(), chips.end(), [](const auto& chip) { return chip.kind == K::killAllFrozen; });
        ASSERT_NE(kill, chips.end());
        EXPECT_EQ(kill->title, c.killTitle);
        EXPECT_EQ(kill->emphasized, c.emphasized);
    }
    const auto turkish = Strip::chips(ramAndKill, frozen(3), problematic(2), QuilLanguage::tr, true);
    EXPECT_EQ(turkish[1].title, "Donukları Uyandır (3)");
    EXPECT_EQ(turkish[2].title, "Donmuşları Öldür (2)");
    EXPECT_EQ(turkish[2].help, "Yanıt vermeyen/donmuş uygulamaları QuilKill ile sonlandır");
    EXPECT_EQ(Strip::title(QuilLanguage::tr), "Suite Hızlı İşlemler");

    // Drawn: the emphasized chip's fill is the danger colour at 0.30, the plain one's at 0.14.
    installAllTools();
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new Strip(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, true, {});
    auto* counted = new Strip(A::quilNet, std::nullopt, problematic(2), QuilLanguage::en, true, {});
    layout->addWidget(plain);
    layout->addWidget(counted);
    quiltest::showAndSettle(window, {900, 120});
    const auto fillOf = [&](Strip* strip) {
        QAbstractButton* chip = strip->chipButtons()[1];
        EXPECT_EQ(chip->toolTip(), QStringLiteral("Terminate unresponsive or frozen apps via QuilKill"));
        // The pixel is taken 2 pixels below the top edge at the chip's horizontal centre, inside
        // its fill and away from the label.
        return quiltest::pixel(quiltest::grabImage(window), chip->mapTo(&window, QPoint(chip->width() / 2, 2)));
    };
    QColor danger = quilColor(QuilGlassTokens::danger());
    danger.setAlphaF(0.30f);
    EXPECT_TRUE(quiltest::colorNear(fillOf(counted), quiltest::over(danger, Qt::black)));
    danger.setAlphaF(0.14f);
    EXPECT_TRUE(quiltest::colorNear(fillOf(plain), quiltest::over(danger, Qt::black)));
}

TEST(QuilSuiteQuickActionsStrip, RealChipsCarryTitlesAndHelp) {
    installAllTools();
    // quilNet shows all three groups. frozen(1) adds the thaw chip, so nine chips result and index
    // 8 is Thermals & Fan.
    Strip studio(A::quilNet, frozen(1), std::nullopt, QuilLanguage::en, false, {});
    EXPECT_EQ(titles(studio.chipButtons()),
              (std::vector<std::string>{"Smart RAM Offload", "Thaw Apps (1)", "Virtual Disk Lab", "Kill Frozen", "Target Window",
                                        "Quick Kill HUD", "24h Usage", "Pulse HUD", "Thermals & Fan"}));
    EXPECT_EQ(studio.chipButtons()[8]->toolTip(),
              QStringLiteral("Open QuilPulse live thermal sensors, fan RPM & power view"));
    Strip compact(A::quilKill, std::nullopt, problematic(5), QuilLanguage::tr, true, {});
    EXPECT_EQ(titles(compact.chipButtons()), (std::vector<std::string>{"Akıllı RAM Aç", "Pulse HUD"}));
    // Changing the current app rebuilds the chips: RAM comes back, the Kill group now shows with
    // its Turkish count, and Pulse is dropped.
    compact.setCurrentApp(A::quilPulse);
    EXPECT_EQ(titles(compact.chipButtons()),
              (std::vector<std::string>{"Akıllı RAM Aç", "Donmuşları Öldür (5)", "Pencere Hedefle", "Hızlı Öldür HUD"}));
}

TEST(QuilSuiteQuickActionsStrip, OutcomeTextsPreferTheBusSummary) {
    // Non-compact with no memory summary, so there is no thaw chip: index 1 is Virtual Disk Lab, 2
    // is Kill Frozen and 3 is Target Window.
    const auto chips = Strip::chips({A::quilRAM, A::quilKill}, std::nullopt, std::nullopt, QuilLanguage::en, false);
    const Strip::Chip& offload = chips[0];
    const Strip::Chip& diskLab = chips[1];
    const Strip::Chip& crosshair = chips[3];
    const auto result = [](bool ok, std::string summary) {
        QuilSuiteCommandResult r;
        r.succeeded = ok;
        r.summary = std::move(summary);
        return r;
    };
    // A non-empty bus summary is reported as-is whether the command succeeded or failed. Only an
    // empty summary falls back to a generic sent or CLI-unavailable text built from the chip and
    // its sibling.
    EXPECT_EQ(Strip::headlessOutcome(result(true, "Freed 2 GB"), offload, QuilLanguage::en), "Freed 2 GB");
    EXPECT_EQ(Strip::headlessOutcome(result(true, ""), offload, QuilLanguage::en), "Sent Smart RAM Offload to QuilRAM");
    EXPECT_EQ(Strip::headlessOutcome(result(false, "timed out"), offload, QuilLanguage::en), "timed out");
    EXPECT_EQ(Strip::headlessOutcome(result(false, ""), offload, QuilLanguage::en), "QuilRAM CLI is unavailable");
    EXPECT_EQ(Strip::headlessOutcome(result(false, ""), offload, QuilLanguage::tr), "QuilRAM CLI bulunamadı");
    // Window outcomes ignore any summary: success gives a per-chip opening text and failure a
    // not-installed text.
    EXPECT_EQ(Strip::windowOutcome(true, diskLab, QuilLanguage::en), "Opening QuilRAM Virtual Disk Lab");
    EXPECT_EQ(Strip::windowOutcome(false, diskLab, QuilLanguage::tr), "QuilRAM kurulu değil");
    EXPECT_EQ(Strip::windowOutcome(false, crosshair, QuilLanguage::en), "QuilKill is not installed");
}

TEST(QuilSuiteQuickActionsStrip, HeadlessPressRunsTheToolAndReportsOnTheGuiThread) {
    quiltest::installSiblingTool("quilram", "echo '{\"summary\":\"Offloaded 3 apps\"}'");
    std::vector<std::string> reports;
    bool onGuiThread = true;
    // The flag is combined with &&, so any single report off the GUI thread leaves it false.
    Strip strip(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, true, [&](const std::string& text) {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        reports.push_back(text);
    });
    ASSERT_FALSE(strip.chipButtons().empty());
    // Chip 0 of a quilNet strip is Smart RAM Offload, a headless chip, so the installed quilram
    // script runs.
    QTest::mouseClick(strip.chipButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(quiltest::waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, (std::vector<std::string>{"Offloaded 3 apps"}));
    EXPECT_TRUE(onGuiThread);
}

TEST(QuilSuiteQuickActionsStrip, WindowChipOfASiblingWithoutItsEntryReportsNotInstalled) {
    auto host = std::make_shared<quiltest::FakeSuiteHost>();
    quiltest::ScopedSuiteHost scoped(host);
    // The quilkill tool makes the Kill group available, but the sibling has no entry for opening a
    // window yet.
    quiltest::installSiblingTool("quilkill", "exit 0");
    std::vector<std::string> reports;
    Strip strip(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, false,
                [&](const std::string& text) { reports.push_back(text); });
    const auto buttons = strip.chipButtons();
    const auto target = std::find_if(buttons.begin(), buttons.end(),
                                     [](auto* b) { return b->text() == QStringLiteral("Target Window"); });
    ASSERT_NE(target, buttons.end());
    QTest::mouseClick(*target, Qt::LeftButton);
    ASSERT_TRUE(quiltest::waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, (std::vector<std::string>{"QuilKill is not installed"}));

    // Installed and not running: the sibling is opened and the success text reported.
    quiltest::installSiblingEntry(A::quilKill);
    // The same button pointer is reused, so the strip is expected to keep its buttons across the
    // press.
    QTest::mouseClick(*target, Qt::LeftButton);
    ASSERT_TRUE(quiltest::waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], "QuilKill window targeter activated");
    ASSERT_EQ(host->opened().size(), 1u);
    EXPECT_FALSE(host->opened()[0].second); // an overlay kind never brings the sibling forward
    // What runs was asked on a worker thread, never on the GUI thread.
    ASSERT_FALSE(host->askedFrom().empty());
    for (const auto& thread : host->askedFrom()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(QuilSuiteQuickActionsStrip, ASlowToolNeverBlocksAndEachPressReportsWithItsOwnLanguage) {
    // The tool sleeps 2 seconds, so an in-GUI run would stall both presses and the ticker.
    quiltest::installSiblingTool("quilram", "sleep 2\necho '{\"summary\":\"slow done\"}'");
    std::vector<std::string> reports;
    Strip strip(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, true,
                [&](const std::string& text) { reports.push_back(text); });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(strip.chipButtons()[0], Qt::LeftButton);
    QTest::mouseClick(strip.chipButtons()[0], Qt::LeftButton);
    // Both presses return long before the tool ends.
    EXPECT_LT(clock.elapsed(), 1500);
    ASSERT_TRUE(quiltest::waitUntil([&] { return reports.size() == 2; }, std::chrono::seconds(60)));
    // A 20 ms ticker firing more than 20 times shows the event loop ran for at least about 400 ms
    // during the wait.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(reports, (std::vector<std::string>{"slow done", "slow done"}));
    // The event loop kept running while the tool slept.
    EXPECT_GT(ticks, 20);
}

TEST(QuilSuiteQuickActionsStrip, APressKeepsTheCallbackItHadAndReportsAfterTheStripIsGone) {
    quiltest::installSiblingTool("quilram", "sleep 1\necho '{\"summary\":\"ok\"}'");
    std::vector<std::string> first;
    std::vector<std::string> second;
    auto strip = std::make_unique<Strip>(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, true,
                                         [&](const std::string& text) { first.push_back(text); });
    // The press captures the current callback; the callback and language set afterwards must not
    // redirect its report.
    QTest::mouseClick(strip->chipButtons()[0], Qt::LeftButton);
    strip->setOnFeedback([&](const std::string& text) { second.push_back(text); });
    strip->setLanguage(QuilLanguage::tr);
    ASSERT_TRUE(quiltest::waitUntil([&] { return !first.empty(); }));
    // "ok" comes from the bus summary, so the language switch cannot alter it.
    EXPECT_EQ(first, (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(second.empty());

    // A press is not cancelled when its strip disappears: it reports through its callback.
    std::vector<std::string> late;
    strip->setOnFeedback([&](const std::string& text) { late.push_back(text); });
    QTest::mouseClick(strip->chipButtons()[0], Qt::LeftButton);
    // Destroying the strip right after the press must neither cancel the run nor lose its report.
    strip.reset();
    ASSERT_TRUE(quiltest::waitUntil([&] { return !late.empty(); }));
    EXPECT_EQ(late, (std::vector<std::string>{"ok"}));
    // The earlier callback receives nothing more, so each press reports exactly once through its
    // own callback.
    EXPECT_EQ(first.size(), 1u);
}

TEST(QuilSuiteQuickActionsStrip, HeadlessPressWithoutAToolReportsTheBusFailure) {
    auto host = std::make_shared<quiltest::FakeSuiteHost>();
    quiltest::ScopedSuiteHost scoped(host);
    quiltest::installSiblingEntry(A::quilRAM); // installed, no tool, not running
    std::vector<std::string> reports;
    Strip strip(A::quilNet, std::nullopt, std::nullopt, QuilLanguage::en, true,
                [&](const std::string& text) { reports.push_back(text); });
    ASSERT_EQ(strip.shownGroups(), (std::vector<A>{A::quilRAM}));
    QTest::mouseClick(strip.chipButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(quiltest::waitUntil([&] { return !reports.empty(); }));
    // With neither a tool nor a running app, the failure text is the bus's own summary, not the
    // strip's generic CLI-unavailable fallback.
    EXPECT_EQ(reports, (std::vector<std::string>{"QuilRAM CLI not found and app is not running in background."}));
    EXPECT_TRUE(host->opened().empty()); // a headless command never launches the sibling
}
