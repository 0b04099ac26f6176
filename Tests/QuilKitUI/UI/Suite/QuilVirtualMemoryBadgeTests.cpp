/*
 * Tests the virtual-memory header pill and gauge card. It covers the static helpers that turn a
 * QuilVirtualMemorySummary into colours, symbols, titles, badges, gauges, stat pills, buttons and
 * command outcomes, then the live widgets as they are drawn, clicked and resized. Every summary
 * starts from one baseline of 16 GB physical with half used, and withPool and withSwap extend it,
 * so each case changes one axis at a time. Widget tests install a FakeSuiteHost or sibling shell
 * tools, so clicks reach a fake host or a script. They wait with waitUntil because activation and
 * commands complete after the click has returned, off the GUI thread.
 */
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"
#include "QuilKit/UI/Suite/QuilVirtualMemoryGaugeCard.hpp"
#include "QuilKit/UI/Suite/QuilVirtualMemoryHeaderPill.hpp"

#include "Support/FakeSuiteHost.hpp"
#include "Support/PixelProbe.hpp"
#include "Support/SuiteSiblings.hpp"

#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <cmath>
#include <limits>

using namespace quilkit;
using Pill = QuilVirtualMemoryHeaderPill;
using Card = QuilVirtualMemoryGaugeCard;

namespace {

// Expected colours for the pool and swap-only states, compared by value against what Pill and Card
// return.
const QuilColor violet = QuilColor::rgb255(169, 139, 255);
const QuilColor cyan = QuilColor::rgb255(56, 232, 255);

// Baseline: 16e9 total and 8e9 used, with no pool, swap or disks. The pressure string is stored as
// given, so a case can pass a differently cased level and check that it is not matched.
QuilVirtualMemorySummary summary(std::string pressure = "normal") {
    QuilVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 8'000'000'000;
    s.pressureLevel = std::move(pressure);
    return s;
}

// Takes the summary by value and returns the changed copy, so the helpers chain as
// withSwap(withPool(summary())). The stat pill later expects these 2e9-of-64e9 bytes as "2.00 GB /
// 64.00 GB" and the name as its detail.
QuilVirtualMemorySummary withPool(QuilVirtualMemorySummary s) {
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.diskPoolActualDiskBytes = 2'000'000'000;
    s.diskPoolNames = {"Pool A"};
    return s;
}

// 1e9 used of 4e9 yields the "25%" in the gauge and the stat pill, two files yield "Swap (2)", and
// encryption yields the "• Encrypted" detail.
QuilVirtualMemorySummary withSwap(QuilVirtualMemorySummary s) {
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = 1'000'000'000;
    s.swapFileCount = 2;
    s.swapEncrypted = true;
    return s;
}

// Builds the command result that commandOutcome turns into feedback text.
QuilSuiteCommandResult result(bool ok, std::string summaryText) {
    QuilSuiteCommandResult r;
    r.succeeded = ok;
    r.summary = std::move(summaryText);
    return r;
}

// Reads the visible button texts in order, so expectations compare what the user sees.
std::vector<std::string> titles(const std::vector<QAbstractButton*>& buttons) {
    std::vector<std::string> out;
    for (const auto* button : buttons) {
        out.push_back(button->text().toStdString());
    }
    return out;
}

} // namespace

// The table fixes the order of choice. Critical with a pool gets the danger token and the drive
// symbol. Warning with a pool gets violet, so the pool outranks warning. Warning alone gets the
// warning token and the chip symbol. Swap alone gets cyan. "Critical" with a capital is not read
// as critical and also ends at cyan.
TEST(QuilVirtualMemoryHeaderPill, TitleColourAndSymbolFollowTheSummary) {
    struct Case { const char* name; QuilVirtualMemorySummary s; QuilColor dot; const char* symbol; };
    QuilVirtualMemorySummary warningIdle = summary("warning");
    for (const Case& c : {Case{"critical with a pool", withPool(summary("critical")), QuilGlassTokens::danger(), "externaldrive.badge.timemachine"},
                          Case{"warning with a pool", withPool(summary("warning")), violet, "externaldrive.badge.timemachine"},
                          Case{"warning idle", warningIdle, QuilGlassTokens::warning(), "memorychip"},
                          Case{"swap alone", withSwap(summary()), cyan, "memorychip"},
                          Case{"Critical spelled otherwise", summary("Critical"), cyan, "memorychip"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pill::dotColor(c.s), c.dot);
        EXPECT_EQ(Pill::symbolName(c.s), c.symbol);
    }
    // Swap in use still leaves vmActive false, and the plain title is a fixed per-language "ON"
    // phrase.
    EXPECT_FALSE(Pill::vmActive(withSwap(summary())));
    EXPECT_EQ(Pill::pillTitle(summary(), QuilLanguage::en), "VM ON");
    EXPECT_EQ(Pill::pillTitle(summary(), QuilLanguage::tr), "Sanal Bellek ON");
    const auto pooled = withPool(summary());
    // With an active pool the title becomes a prefix plus compactBadgeText, so the badge text must
    // be non-empty for it to differ from the prefix alone.
    EXPECT_EQ(Pill::pillTitle(pooled, QuilLanguage::en), "VM: " + pooled.compactBadgeText());
    EXPECT_FALSE(pooled.compactBadgeText().empty());

    // A black opaque window makes blending predictable: the capsule pixel must equal the fill
    // composed over black.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    // Allocated with new and parented to the window, which deletes it; the reference only shortens
    // later calls.
    auto& pill = *new Pill(pooled, QuilLanguage::tr, {}, &window);
    EXPECT_EQ(pill.text().toStdString(), "Sanal Bellek: " + pooled.compactBadgeText());
    EXPECT_EQ(pill.toolTip(), QStringLiteral("Sanal Bellek aktif — QuilRAM ile yönetmek için tıklayın"));
    // Summary and language are changed on a live pill, and both text and tooltip must follow each
    // setter.
    pill.setSummary(summary("critical"));
    pill.setLanguage(QuilLanguage::en);
    EXPECT_EQ(pill.text(), QStringLiteral("VM ON"));
    EXPECT_EQ(pill.toolTip(), QStringLiteral("Virtual Memory active — click to open QuilRAM"));

    // Drawn: the capsule is the dot colour at 0.2 over what lies behind it.
    pill.move(10, 10);
    // Sized to its hint first, so showAndSettle can make the window the pill plus a 10-pixel
    // margin on every side.
    pill.resize(pill.sizeHint());
    quiltest::showAndSettle(window, pill.size() + QSize(20, 20));
    QColor fill = quilColor(QuilGlassTokens::danger());
    fill.setAlphaF(0.2f);
    const QImage image = quiltest::grabImage(window);
    // Sampled 12 px in from the trailing edge and near the top: inside the capsule, well away from
    // the dot at the leading edge.
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, pill.mapTo(&window, QPoint(pill.width() - 12, 3))),
                                    quiltest::over(fill, Qt::black)));
    // The 6-pixel dot sits at the leading edge, in the full colour.
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, pill.mapTo(&window, QPoint(12, pill.height() / 2))),
                                    quilColor(QuilGlassTokens::danger()), 12));
}

// With an onTap action the click calls it and the host is never asked to activate anything.
// Without one, the pill activates the memory sibling asynchronously, hence waitUntil, and every
// host query must come from a thread other than the GUI thread.
TEST(QuilVirtualMemoryHeaderPill, AClickRunsOnTapElseBringsTheMemorySiblingForward) {
    auto host = std::make_shared<quiltest::FakeSuiteHost>();
    quiltest::ScopedSuiteHost scoped(host);
    // The fake host reports the sibling's bundle as running, so the plain pill's click goes to
    // activation.
    host->setRunning({{"com.lumigrove.quilram", std::nullopt}});
    int taps = 0;
    Pill tapped(summary(), QuilLanguage::en, [&] { ++taps; });
    tapped.resize(tapped.sizeHint());
    QTest::mouseClick(&tapped, Qt::LeftButton, {}, QPoint(tapped.width() / 2, tapped.height() / 2));
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(host->activated().empty());

    Pill plain(summary(), QuilLanguage::en, {});
    plain.resize(plain.sizeHint());
    QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(plain.width() / 2, plain.height() / 2));
    ASSERT_TRUE(quiltest::waitUntil([&] { return host->activated().size() == 1; }));
    EXPECT_EQ(host->activated()[0].bundleIdentifier, "com.lumigrove.quilram");
    for (const auto& thread : host->askedFrom()) {
        EXPECT_NE(thread, std::this_thread::get_id()); // never on the GUI thread
    }
}

// Badge 0 is the state. It reads ACTIVE when a pool or swap is in use and STANDBY otherwise, even
// under warning pressure, where the status colour is success. Its ink is the status colour and its
// fill is that colour at 0.22 of its alpha.
TEST(QuilVirtualMemoryGaugeCard, StatusColourAndBadges) {
    struct Case { const char* name; QuilVirtualMemorySummary s; QuilColor status; const char* state; };
    for (const Case& c : {Case{"critical", withPool(summary("critical")), QuilGlassTokens::danger(), "ACTIVE"},
                          Case{"pool under warning", withPool(summary("warning")), violet, "ACTIVE"},
                          Case{"swap alone", withSwap(summary()), cyan, "ACTIVE"},
                          Case{"idle under warning", summary("warning"), QuilGlassTokens::success(), "STANDBY"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Card::statusColor(c.s), c.status);
        const auto badges = Card::badges(c.s, QuilLanguage::en);
        ASSERT_FALSE(badges.empty());
        EXPECT_EQ(badges[0].text, c.state);
        EXPECT_EQ(badges[0].ink, c.status);
        EXPECT_DOUBLE_EQ(badges[0].fill.alpha, c.status.alpha * 0.22);
    }
    // A running sibling plus swap gives three badges: state, live marker and effective capacity.
    // The 20.00 GB is the 16 GB physical plus the 4 GB swap total.
    auto running = withSwap(summary());
    running.isQuilRAMRunning = true;
    const auto badges = Card::badges(running, QuilLanguage::tr);
    ASSERT_EQ(badges.size(), 3u);
    EXPECT_EQ(badges[0].text, "AÇIK");
    EXPECT_EQ(badges[1].text, "QuilRAM Live");
    EXPECT_EQ(badges[2].text, "Efektif: 20.00 GB");
    EXPECT_EQ(Card::badges(summary(), QuilLanguage::tr)[0].text, "HAZIR");
    EXPECT_EQ(Card::badges(summary(), QuilLanguage::en).size(), 1u); // no effective capacity without virtual space
}

// Zero totals must not divide by zero: the value reads "0 B / 0 B (0%)", both fractions are 0, and
// the virtual gauge shows its standby word.
TEST(QuilVirtualMemoryGaugeCard, GaugeTextsAndFills) {
    auto zero = summary();
    zero.physicalTotalBytes = 0;
    zero.physicalUsedBytes = 0;
    auto gauges = Card::gauges(zero, QuilLanguage::en);
    EXPECT_EQ(gauges[0].title, "Physical RAM");
    EXPECT_EQ(gauges[0].value, "0 B / 0 B (0%)");
    EXPECT_DOUBLE_EQ(gauges[0].fraction, 0);
    EXPECT_EQ(gauges[1].value, "0 B (Standby)");
    EXPECT_DOUBLE_EQ(gauges[1].fraction, 0);
    EXPECT_EQ(Card::gauges(zero, QuilLanguage::tr)[1].value, "0 B (Boşta)");
    EXPECT_EQ(Card::gauges(zero, QuilLanguage::tr)[1].title, "Sanal RAM Alanı (Swap + QuilRAM)");

    auto half = summary();
    half.physicalTotalBytes = 1000;
    half.physicalUsedBytes = 495;
    gauges = Card::gauges(withSwap(half), QuilLanguage::en);
    // 495 of 1000 bytes is 49.5%, shown as 50 while the fraction stays 0.495. 1000 bytes print as
    // "1.0 KB" with one decimal, whereas GB values print two.
    EXPECT_EQ(gauges[0].value, "495 B / 1.0 KB (50%)"); // 49.5 rounds away from zero
    EXPECT_DOUBLE_EQ(gauges[0].fraction, 0.495);
    EXPECT_EQ(gauges[1].value, "1.00 GB / 4.00 GB (25%)");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double f; qreal width; };
    // Over 300 px, fractions are clamped into 0..1 and NaN yields 0. A positive fraction too small
    // to see, such as 0.001 (0.3 px), is raised to a 4-px stub; 0.5 gives 150.
    for (const Case& c : {Case{0, 0}, Case{0.001, 4}, Case{0.5, 150}, Case{1, 300}, Case{1.4, 300}, Case{-0.1, 0}, Case{nan, 0}}) {
        SCOPED_TRACE(c.f);
        EXPECT_DOUBLE_EQ(Card::gaugeFillWidth(c.f, 300), c.width);
    }
}

// With swap, pool, sparse disks and frozen apps all set there are four pills in a fixed order:
// swap, pool, virtual disk, RAM-disk/frozen. In Turkish only some labels change, and "Swap (2)"
// and "Encrypted" stay as they are.
TEST(QuilVirtualMemoryGaugeCard, StatPillsUseTheLinuxTexts) {
    auto s = withSwap(withPool(summary()));
    s.mountedSparseDiskCount = 1;
    s.sparseDiskVirtualBytes = 100'000'000'000;
    s.sparseDiskActualBytes = 5'000'000'000;
    s.sparseDiskNames = {"Lab", "Scratch"};
    s.frozenAppCount = 3;
    auto pills = Card::statPills(s, QuilLanguage::tr);
    ASSERT_EQ(pills.size(), 4u);
    EXPECT_EQ(pills[0], (Card::StatPill{"Swap (2)", "1.00 GB / 4.00 GB", "25% • Encrypted", cyan}));
    EXPECT_EQ(pills[1], (Card::StatPill{"Disk Bellek Havuzu", "2.00 GB / 64.00 GB", "Pool A", violet}));
    // Sparse disk names are joined with ", ", and the byte pair reads actual over virtual.
    EXPECT_EQ(pills[2], (Card::StatPill{"Sanal Disk", "5.00 GB / 100.00 GB", "Lab, Scratch", QuilColor::rgb255(71, 230, 193)}));
    // With no RAM disk mounted the frozen count becomes the value, and frozen apps turn the pill
    // to the warning colour.
    EXPECT_EQ(pills[3], (Card::StatPill{"RAM-Disk / Donuk", "3 donuk", "", QuilGlassTokens::warning()}));

    // The idle summary falls back to muted or secondary colours, "Off" for the missing pool, and
    // the RAM-disk name as the last detail.
    auto idle = summary();
    idle.swapEncrypted = false;
    idle.ramDiskNames = {"ram0"};
    pills = Card::statPills(idle, QuilLanguage::en);
    EXPECT_EQ(pills[0], (Card::StatPill{"Swap", "0 B / 0 B", "", QuilGlassTokens::textSecondary()}));
    EXPECT_EQ(pills[1].value, "Off");
    EXPECT_EQ(pills[1].detail, "");
    EXPECT_EQ(pills[2].label, "Virtual Disk");
    EXPECT_EQ(pills[3], (Card::StatPill{"RAM-Disk / Frozen", "0 frozen", "ram0", QuilGlassTokens::textMuted()}));
    // A swap total with nothing used gives "0%", and with swapEncrypted false the detail reads
    // "Plain".
    idle.swapTotalBytes = 1000;
    EXPECT_EQ(Card::statPills(idle, QuilLanguage::en)[0].detail, "0% • Plain");
    // Once a RAM disk is mounted its total replaces the frozen count as the value, and 1,500,000
    // reclaimed bytes show as "↓ 1.5 MB". The colour turns to warning even with no frozen apps.
    idle.reclaimedFromFrozenBytes = 1'500'000;
    idle.mountedRAMDiskCount = 1;
    idle.ramDiskTotalBytes = 2'000'000'000;
    EXPECT_EQ(Card::statPills(idle, QuilLanguage::en)[3],
              (Card::StatPill{"RAM-Disk / Frozen", "2.00 GB", "↓ 1.5 MB", QuilGlassTokens::warning()}));
}

// The two flags after the language gate the buttons. The first alone allows smart offload, the
// second allows smart offload and disk lab, and neither gives none. Thaw appears only with frozen
// apps, carries their count, and sits between the other two. Only the first button has its boolean
// set.
TEST(QuilVirtualMemoryGaugeCard, ButtonsFollowTheSiblingAndTheFrozenApps) {
    using C = Card::Command;
    const auto commands = [](const std::vector<Card::Button>& buttons) {
        std::vector<C> out;
        for (const auto& b : buttons) {
            out.push_back(b.command);
        }
        return out;
    };
    auto s = summary();
    EXPECT_TRUE(Card::buttons(s, QuilLanguage::en, false, false).empty());
    EXPECT_EQ(commands(Card::buttons(s, QuilLanguage::en, true, false)), (std::vector<C>{C::smartOffload}));
    EXPECT_EQ(commands(Card::buttons(s, QuilLanguage::en, false, true)), (std::vector<C>{C::smartOffload, C::diskLab}));
    s.frozenAppCount = 3;
    const auto all = Card::buttons(s, QuilLanguage::tr, true, true);
    EXPECT_EQ(all, (std::vector<Card::Button>{{C::smartOffload, "Akıllı RAM Aç", "bolt.fill", true},
                                              {C::thaw, "Uyandır (3)", "sun.max.fill", false},
                                              {C::diskLab, "Disk Lab", "externaldrive.badge.timemachine", false}}));
    EXPECT_EQ(Card::buttons(s, QuilLanguage::en, true, false)[1].title, "Thaw (3)");

    // The real card: no buttons without the sibling, all three once its tool and entry exist.
    Card card(s, QuilLanguage::en, QColor(80, 160, 255), QuilSuiteApp::quilNet, {});
    EXPECT_TRUE(card.commandButtons().empty());
    quiltest::installSiblingTool("quilram", "exit 0");
    card.refreshAvailability();
    EXPECT_EQ(titles(card.commandButtons()), (std::vector<std::string>{"Smart Offload", "Thaw (3)"}));
    quiltest::installSiblingEntry(QuilSuiteApp::quilRAM);
    card.refreshAvailability();
    EXPECT_EQ(titles(card.commandButtons()), (std::vector<std::string>{"Smart Offload", "Thaw (3)", "Disk Lab"}));
    // setSummary alone rebuilds the buttons, so thaw disappears once the frozen count is zero.
    s.frozenAppCount = 0;
    card.setSummary(s);
    EXPECT_EQ(titles(card.commandButtons()), (std::vector<std::string>{"Smart Offload", "Disk Lab"}));
}

// On success a non-empty summary wins, otherwise a fixed per-command phrase is used. On failure
// the summary is returned as it is, even when empty.
TEST(QuilVirtualMemoryGaugeCard, FeedbackTexts) {
    using C = Card::Command;
    EXPECT_EQ(Card::commandOutcome(result(true, ""), C::smartOffload, QuilLanguage::en), "Completed QuilRAM Smart RAM Offload");
    EXPECT_EQ(Card::commandOutcome(result(true, ""), C::smartOffload, QuilLanguage::tr), "QuilRAM Akıllı RAM Açma tamamlandı");
    EXPECT_EQ(Card::commandOutcome(result(true, ""), C::thaw, QuilLanguage::en), "Thawed all frozen apps via QuilRAM CLI");
    EXPECT_EQ(Card::commandOutcome(result(true, "Freed 1 GB"), C::thaw, QuilLanguage::en), "Freed 1 GB");
    EXPECT_EQ(Card::commandOutcome(result(false, "timed out"), C::smartOffload, QuilLanguage::en), "timed out");
    EXPECT_EQ(Card::commandOutcome(result(false, ""), C::smartOffload, QuilLanguage::en), "");
}

TEST(QuilVirtualMemoryGaugeCard, SmartOffloadRunsTheToolAndReportsItsSummary) {
    // The fake tool sleeps a second before printing JSON with a summary, so any report must arrive
    // after the click returns.
    quiltest::installSiblingTool("quilram", "sleep 1\necho '{\"summary\":\"Offloaded 2.0 GB\"}'");
    std::vector<std::string> reports;
    Card card(summary(), QuilLanguage::en, QColor(80, 160, 255), QuilSuiteApp::quilNet,
              [&](const std::string& text) { reports.push_back(text); });
    ASSERT_FALSE(card.commandButtons().empty());
    card.resize(card.sizeHint());
    // The second click lands while the first run is still sleeping, and both runs are expected to
    // report.
    QTest::mouseClick(card.commandButtons()[0], Qt::LeftButton);
    QTest::mouseClick(card.commandButtons()[0], Qt::LeftButton);
    // Nothing has reported yet right after both clicks, because the tool runs off the GUI thread.
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(quiltest::waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports, (std::vector<std::string>{"Offloaded 2.0 GB", "Offloaded 2.0 GB"}));
}

// Disk lab does not run the tool. It activates the running sibling and leaves a command on the
// shared bus tagged with the card's source app, and it reports nothing through the callback.
TEST(QuilVirtualMemoryGaugeCard, DiskLabHandsTheCommandToTheRunningSiblingAndReportsNothing) {
    auto host = std::make_shared<quiltest::FakeSuiteHost>();
    quiltest::ScopedSuiteHost scoped(host);
    host->setRunning({{"com.lumigrove.quilram", std::nullopt}});
    quiltest::installSiblingEntry(QuilSuiteApp::quilRAM);
    std::vector<std::string> reports;
    Card card(summary(), QuilLanguage::en, QColor(80, 160, 255), QuilSuiteApp::quilPulse,
              [&](const std::string& text) { reports.push_back(text); });
    const auto buttons = card.commandButtons();
    ASSERT_EQ(titles(buttons), (std::vector<std::string>{"Smart Offload", "Disk Lab"}));
    card.resize(card.sizeHint());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_TRUE(quiltest::waitUntil([&] { return host->activated().size() == 1; }));
    // The pending command for the memory sibling must carry the disk-lab kind and this card's
    // source app.
    const auto pending = QuilSuiteCommandBus::shared()->peekPendingCommand(QuilSuiteApp::quilRAM,
                                                                          std::chrono::system_clock::now(), 25);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->kind, QuilSuiteCommandKind::ramOpenDiskLab);
    EXPECT_EQ(pending->sourceApp, QuilSuiteApp::quilPulse);
    for (const auto& thread : host->askedFrom()) {
        EXPECT_NE(thread, std::this_thread::get_id()); // never on the GUI thread
    }
    // Gives a stray report 50 ms to arrive before checking that none did.
    QTest::qWait(50);
    EXPECT_TRUE(reports.empty());
}

// The report callback outlives the card: the card is destroyed right after the click, and the
// tool's summary must still reach the callback.
TEST(QuilVirtualMemoryGaugeCard, ACommandReportsThroughItsCallbackAfterTheCardIsGone) {
    quiltest::installSiblingTool("quilram", "sleep 1\necho '{\"summary\":\"Offloaded later\"}'");
    std::vector<std::string> reports;
    auto card = std::make_unique<Card>(summary(), QuilLanguage::en, QColor(80, 160, 255), QuilSuiteApp::quilNet,
                                       [&](const std::string& text) { reports.push_back(text); });
    ASSERT_FALSE(card->commandButtons().empty());
    card->resize(card->sizeHint());
    QTest::mouseClick(card->commandButtons()[0], Qt::LeftButton);
    card.reset();
    ASSERT_TRUE(quiltest::waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, (std::vector<std::string>{"Offloaded later"}));
}

// A wide card keeps the title and the three buttons in one row, and a narrow one stacks the
// buttons under the title, so heightForWidth grows as the width shrinks.
TEST(QuilVirtualMemoryGaugeCard, HeaderWrapsBelowTheRowWidthAndNotAbove) {
    quiltest::installSiblingTool("quilram", "exit 0");
    quiltest::installSiblingEntry(QuilSuiteApp::quilRAM);
    auto s = withSwap(withPool(summary()));
    s.isQuilRAMRunning = true;
    s.frozenAppCount = 2;
    Card card(s, QuilLanguage::en, QColor(80, 160, 255), QuilSuiteApp::quilNet, {});
    ASSERT_EQ(card.commandButtons().size(), 3u);
    // Shown at 1100 px with the card's own height for that width, so the layout is final before
    // positions are read.
    quiltest::showAndSettle(card, {1100, card.heightForWidth(1100)});
    EXPECT_FALSE(card.headerIsStacked());
    const int rowTop = card.commandButtons()[0]->y();
    card.resize(420, card.heightForWidth(420));
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.headerIsStacked());
    EXPECT_GT(card.commandButtons()[0]->y(), rowTop + 10);
    // Stacked, the first button starts 14 px from the leading edge, under the title.
    EXPECT_EQ(card.commandButtons()[0]->x(), 14); // below the title, from the leading edge
    EXPECT_GT(card.heightForWidth(420), card.heightForWidth(1100));
}

// Physical use of 1,000 of 1,000,000 bytes is a fraction of 0.001, which must draw as a visible
// accent stub followed by the grey track.
TEST(QuilVirtualMemoryGaugeCard, DrawsAStubForATinyFractionAndAFullBarBeyondOne) {
    auto s = summary();
    s.physicalTotalBytes = 1'000'000;
    s.physicalUsedBytes = 1'000; // 0.1 %
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* card = new Card(s, QuilLanguage::en, QColor(255, 0, 0), QuilSuiteApp::quilNet, {}, &window);
    // Given its heightForWidth height at 700 px, so gaugeBarRect reflects the final layout.
    card->setGeometry(0, 0, 700, card->heightForWidth(700));
    quiltest::showAndSettle(window, card->size());
    const QRectF bar = card->gaugeBarRect(0);
    // The bar is 6 px high, and all samples are taken on its middle row.
    ASSERT_EQ(bar.height(), 6);
    const QImage image = quiltest::grabImage(window);
    const int middle = static_cast<int>(bar.center().y());
    // The 4-pixel stub in the accent (red), then the track (white at 0.08 over the card).
    const QColor stub = quiltest::pixel(image, QPoint(static_cast<int>(bar.left()) + 2, middle));
    EXPECT_GT(stub.red(), 150);
    EXPECT_LT(stub.green(), 60);
    const QColor track = quiltest::pixel(image, QPoint(static_cast<int>(bar.left()) + 10, middle));
    EXPECT_LT(track.red(), 60);
    // Red close to green means a grey track rather than a tinted fill.
    EXPECT_NEAR(track.red(), track.green(), 3);
    const QColor end = quiltest::pixel(image, QPoint(static_cast<int>(bar.right()) - 4, middle));
    EXPECT_LT(end.red(), 60);

    // A virtual area in full use fills its bar to the trailing edge.
    s.swapTotalBytes = 1'000'000'000;
    s.swapUsedBytes = 1'000'000'000;
    s.ramDiskTotalBytes = 400'000'000;
    s.mountedRAMDiskCount = 1;
    card->setSummary(s);
    QCoreApplication::processEvents();
    const QRectF virtualBar = card->gaugeBarRect(1);
    const QImage full = quiltest::grabImage(window);
    // Sampled 4 px in from the trailing end of the virtual bar, where only a full fill reaches.
    const QColor tail = quiltest::pixel(full, QPoint(static_cast<int>(virtualBar.right()) - 4,
                                                     static_cast<int>(virtualBar.center().y())));
    // Violet at 0.55 near the trailing edge: clearly blue-tinted, not the grey track.
    EXPECT_GT(tail.blue(), tail.green() + 30);
}
