/*
 * Checks the offload progress banner in two ways: its static helpers (percentage, fill width,
 * accent, step pills, badge, button choice and texts) against case tables, and real banners by
 * sampling pixels or driving their buttons. `progress` builds every snapshot from the same fixed
 * titles, details and byte counts, so only run state, step, fraction and pressure vary between
 * tests. `Stage` parents a banner to an opaque black window at its natural height. Expected
 * colours can then be computed by compositing each translucent fill over black with `over`.
 */
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Suite/QuilOffloadProgressBanner.hpp"

#include "Support/PixelProbe.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quilkit;
using quiltest::colorNear;
using quiltest::over;
using Banner = QuilOffloadProgressBanner;

namespace {

const QColor black(0, 0, 0);

// The fixed byte counts are the source of the "1.20 GB / 4.00 GB" figure checked later. The
// default pressure "normal" falls through to the violet accent.
QuilRAMOffloadLiveProgress progress(bool running, bool completed, std::int64_t step, std::int64_t total, double fraction,
                                    std::string pressure = "normal") {
    QuilRAMOffloadLiveProgress p;
    p.isRunning = running;
    p.isCompletedSummary = completed;
    p.stepIndex = step;
    p.totalSteps = total;
    p.fractionCompleted = fraction;
    p.phaseTitleEN = "Freezing idle apps";
    p.phaseTitleTR = "Pasif uygulamalar donduruluyor";
    p.detailEN = "Safari, Mail";
    p.detailTR = "Safari, Posta";
    p.allocatedBytes = 1'200'000'000;
    p.targetBytes = 4'000'000'000;
    p.livePressure = std::move(pressure);
    return p;
}

// A banner on an opaque black window, so its translucent fills read as colours over black.
struct Stage {
    // The Qt parent window owns the banner and deletes it with itself. The banner's height comes
    // from heightForWidth, so pixel positions such as "three above the bottom" match its real
    // layout.
    explicit Stage(Banner* banner, int width = 640) : banner(banner) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, black);
        window.setPalette(palette);
        banner->setParent(&window);
        banner->setGeometry(0, 0, width, banner->heightForWidth(width));
        quiltest::showAndSettle(window, banner->size());
    }
    // The whole window is grabbed again on each call, so a sample always reflects the latest
    // state. The point is rounded to whole pixels by toPoint.
    QColor at(QPointF point) { return quiltest::pixel(quiltest::grabImage(window), point.toPoint()); }

    QWidget window;
    Banner* banner;
};

} // namespace

// The fill is for a 300-pixel bar. 0.004 would give 1.2 pixels but expects 6, so any positive
// fraction draws at least a 6-pixel stub. Percent rounds to nearest: 0.4 becomes 0 and 0.5 becomes
// 1. The fill is clamped to 0..300 but the percentage is not (-0.2 gives -20). NaN gives 0 for
// both, and 1e300 saturates the percent at INT_MAX.
TEST(QuilOffloadProgressBanner, PercentageAndFillFollowTheFraction) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double fraction; int percent; qreal fill; };
    for (const Case& c : {Case{0, 0, 0}, Case{0.004, 0, 6}, Case{0.005, 1, 6}, Case{0.5, 50, 150}, Case{1, 100, 300},
                          Case{nan, 0, 0}, Case{-0.2, -20, 0}, Case{1.5, 150, 300},
                          Case{1e300, std::numeric_limits<int>::max(), 300}}) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(Banner::percentage(c.fraction), c.percent);
        EXPECT_DOUBLE_EQ(Banner::fillWidth(c.fraction, 300), c.fill);
    }
}

// A 0.004 fraction must show only the minimum stub, with the rest of the bar drawn as plain track.
TEST(QuilOffloadProgressBanner, DrawsTheStubOfARunThatHasJustBegun) {
    Stage stage(new Banner(progress(true, false, 1, 4, 0.004), QuilLanguage::en, false, {}, {}));
    const QRectF bar = stage.banner->barRect();
    const QColor accent = quilColor(Banner::accentColor(stage.banner->progress()));
    // The banner's own background is the accent at alpha 0.12 over the black window.
    const QColor background = over(QColor::fromRgbF(accent.redF(), accent.greenF(), accent.blueF(), 0.12f), black);
    // The empty track is white at alpha 0.10 laid on that background.
    const QColor track = over(QColor::fromRgbF(1, 1, 1, 0.10f), background);
    const qreal middle = bar.center().y();
    // Inside the 6-pixel stub the gradient is still near 75 % of the accent.
    const QColor stub = stage.at({bar.left() + 3, middle});
    // The accent here is violet, so its blue channel stands far above the grey track. Twelve
    // pixels in, past the 6-pixel stub, the colour must already be track.
    EXPECT_GT(stub.blue(), track.blue() + 100);
    EXPECT_TRUE(colorNear(stage.at({bar.left() + 12, middle}), track, 4));
    EXPECT_TRUE(colorNear(stage.at({bar.right() - 3, middle}), track, 4));
}

// Completion outranks pressure, so a completed run is success-coloured even under "critical".
// Pressure is matched case-sensitively: "Critical", "high", "" and "normal" all fall to the violet
// default.
TEST(QuilOffloadProgressBanner, AccentFollowsCompletionThenPressure) {
    struct Case { bool completed; const char* pressure; QuilColor accent; };
    const QuilColor violet = QuilColor::rgb255(169, 139, 255);
    for (const Case& c : {Case{true, "critical", QuilGlassTokens::success()}, Case{false, "critical", QuilGlassTokens::danger()},
                          Case{false, "warning", QuilGlassTokens::warning()}, Case{false, "Critical", violet},
                          Case{false, "high", violet}, Case{false, "", violet}, Case{false, "normal", violet}}) {
        SCOPED_TRACE(std::string(c.pressure) + (c.completed ? " completed" : ""));
        EXPECT_EQ(Banner::accentColor(progress(false, c.completed, 2, 4, 0.5, c.pressure)), c.accent);
    }
    // The accent tints the banner's own fill.
    Stage stage(new Banner(progress(true, false, 2, 4, 0.5, "critical"), QuilLanguage::en, false, {}, {}));
    const QColor danger = quilColor(QuilGlassTokens::danger());
    // Point (320, height - 3) lies in plain banner fill below all content, so it shows only the
    // accent-tinted background.
    EXPECT_TRUE(colorNear(stage.at({320, stage.banner->height() - 3.0}),
                          over(QColor::fromRgbF(danger.redF(), danger.greenF(), danger.blueF(), 0.12f), black)));
}

// The banner always shows four pills, even for a 6-step run, where all four are done. While
// running, earlier steps are done and the current one is active. Once stopped, the current step
// drops to pending. A completed summary overrides the step states and reads "DONE" even while
// still flagged running.
TEST(QuilOffloadProgressBanner, StepPillsFollowTheStepAndTheRunState) {
    using S = Banner::StepState;
    struct Case { const char* name; QuilRAMOffloadLiveProgress p; std::vector<S> states; const char* badge; };
    for (const Case& c : {Case{"running step 3", progress(true, false, 3, 4, 0.6), {S::done, S::done, S::active, S::pending}, "STEP 3/4"},
                          Case{"stopped step 3", progress(false, false, 3, 4, 0.6), {S::done, S::done, S::pending, S::pending}, "STEP 3/4"},
                          Case{"running 6/6", progress(true, false, 6, 6, 0.9), {S::done, S::done, S::done, S::done}, "STEP 6/6"},
                          Case{"completed but running", progress(true, true, 2, 4, 1), {S::done, S::doneAndActive, S::done, S::done}, "DONE"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Banner::badgeText(c.p, QuilLanguage::en), c.badge);
        const auto pills = Banner::stepPills(c.p, QuilLanguage::en);
        ASSERT_EQ(pills.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(pills[i].state, c.states[i]);
        }
    }
    const auto running = Banner::stepPills(progress(true, false, 3, 4, 0.6, "warning"), QuilLanguage::en);
    // Pill fields are title, state, tint, fill alpha, symbol name and a final flag. Done pills
    // take the success tint at 0.14. The active pill takes the pressure accent (warning here) at
    // 0.22. Pending pills are muted at 0.06 with the flag false.
    EXPECT_EQ(running[0], (Banner::StepPill{"1. Measure RAM", S::done, QuilGlassTokens::success(), 0.14, "checkmark.circle.fill", true}));
    EXPECT_EQ(running[2], (Banner::StepPill{"3. Swap Wave", S::active, QuilGlassTokens::warning(), 0.22, "bolt.circle.fill", true}));
    EXPECT_EQ(running[3], (Banner::StepPill{"4. Release & Verify", S::pending, QuilGlassTokens::textMuted(), 0.06, "circle", false}));
    const auto both = Banner::stepPills(progress(true, true, 2, 4, 1), QuilLanguage::tr);
    // doneAndActive keeps the success tint and icon but uses the active alpha 0.22.
    EXPECT_EQ(both[1], (Banner::StepPill{"2. Pasifleri Dondur", S::doneAndActive, QuilGlassTokens::success(), 0.22, "checkmark.circle.fill", true}));
}

TEST(QuilOffloadProgressBanner, OffersCancelWhileRunningAndDismissOnceStopped) {
    using B = Banner::ButtonKind;
    struct Case { bool running; bool cancel; bool dismiss; B expected; };
    // The cancel flag only matters while running and the dismiss flag only once stopped. Without
    // the matching flag, no button is offered.
    for (const Case& c : {Case{true, true, true, B::cancel}, Case{true, false, true, B::none}, Case{true, true, false, B::cancel},
                          Case{false, true, true, B::dismiss}, Case{false, true, false, B::none},
                          Case{false, false, true, B::dismiss}}) {
        SCOPED_TRACE(::testing::Message() << c.running << c.cancel << c.dismiss);
        EXPECT_EQ(Banner::buttonKind(progress(c.running, false, 2, 4, 0.5), c.cancel, c.dismiss), c.expected);
    }

    int cancels = 0;
    int dismissals = 0;
    // Turkish is chosen so the cancel title is checked in its localized form.
    Stage stage(new Banner(progress(true, false, 2, 4, 0.5), QuilLanguage::tr, true, [&] { ++cancels; },
                           [&] { ++dismissals; }));
    QAbstractButton* cancel = stage.banner->button();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("İptal"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    EXPECT_TRUE(stage.banner->spinner()->isVisible());
    // Switching to a completed snapshot must hide the spinner and swap in a different button
    // object.
    stage.banner->setProgress(progress(false, true, 4, 4, 1));
    EXPECT_FALSE(stage.banner->spinner()->isVisible());
    QAbstractButton* dismiss = stage.banner->button();
    ASSERT_NE(dismiss, nullptr);
    EXPECT_NE(dismiss, cancel);
    EXPECT_TRUE(dismiss->isVisible());
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
    // Clicking dismiss must not also fire the old cancel callback.
    EXPECT_EQ(cancels, 1);

    // With no dismiss callback a stopped banner has no button at all.
    stage.banner->setOnDismiss({});
    EXPECT_EQ(stage.banner->button(), nullptr);
}

TEST(QuilOffloadProgressBanner, TextsFollowTheLanguageAndTheRun) {
    auto p = progress(true, false, 2, 4, 0.42);
    EXPECT_EQ(Banner::badgeText(p, QuilLanguage::tr), "ADIM 2/4");
    EXPECT_EQ(Banner::phaseTitle(p, QuilLanguage::tr), "Pasif uygulamalar donduruluyor");
    EXPECT_EQ(Banner::byteFigures(p), "1.20 GB / 4.00 GB");
    EXPECT_EQ(Banner::cancelTitle(QuilLanguage::en), "Cancel");

    p.detailTR.clear();
    // An empty Turkish detail falls back to the English one.
    EXPECT_EQ(Banner::detailText(p, QuilLanguage::tr), "Safari, Mail");
    p.targetBytes = 0;
    // Byte figures are empty when the target is zero or the run is not running.
    EXPECT_EQ(Banner::byteFigures(p), "");
    auto stopped = progress(false, false, 2, 4, 0.42);
    EXPECT_EQ(Banner::byteFigures(stopped), "");

    // Without a detail in either language the banner has no detail line and is shorter.
    auto silent = progress(true, false, 2, 4, 0.42);
    // Both banners start from the same snapshot, differing only in whether the detail strings are
    // empty.
    Banner withDetail(silent, QuilLanguage::en, false, {}, {});
    silent.detailEN.clear();
    silent.detailTR.clear();
    Banner withoutDetail(silent, QuilLanguage::en, false, {}, {});
    EXPECT_LT(withoutDetail.heightForWidth(640), withDetail.heightForWidth(640));
}

TEST(QuilOffloadProgressBanner, CompactDropsThePillsAndThinsTheBar) {
    // The compact bar is 5 pixels tall and the full one 7.
    EXPECT_EQ(Banner::barHeight(true), 5);
    EXPECT_EQ(Banner::barHeight(false), 7);
    Banner full(progress(true, false, 2, 4, 0.5), QuilLanguage::en, false, {}, {});
    Banner compact(progress(true, false, 2, 4, 0.5), QuilLanguage::en, true, {}, {});
    full.resize(640, full.heightForWidth(640));
    compact.resize(640, compact.heightForWidth(640));
    EXPECT_DOUBLE_EQ(full.barRect().height(), 7);
    EXPECT_DOUBLE_EQ(compact.barRect().height(), 5);
    // The full layout adds a row of pills below the detail; the compact one ends at the detail.
    EXPECT_GT(full.height() - full.barRect().bottom(), compact.height() - compact.barRect().bottom() + 15);

    // The pill grid wraps to more rows on a narrow banner.
    EXPECT_GT(full.heightForWidth(300), full.heightForWidth(640));
}

// The cancel callback replaces the progress and both callbacks while its own click is still being
// handled.
TEST(QuilOffloadProgressBanner, AHostMayAnswerCancelWithANewProgressAndNewCallbacks) {
    int dismissals = 0;
    Banner* banner = nullptr;
    Stage stage(banner = new Banner(progress(true, false, 2, 4, 0.5), QuilLanguage::en, false, {}, {}));
    banner->setOnCancel([&] {
        // Replaces the button being clicked and the callback being run.
        banner->setProgress(progress(false, false, 2, 4, 0.5));
        banner->setOnCancel({});
        banner->setOnDismiss([&] { ++dismissals; });
    });
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    // Pending events are run before the replacement button is inspected.
    QCoreApplication::processEvents();
    ASSERT_NE(banner->button(), nullptr);
    // The stopped snapshot with a dismiss callback yields the button named "dismiss", and it
    // works.
    EXPECT_EQ(banner->button()->objectName(), QStringLiteral("dismiss"));
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    EXPECT_EQ(dismissals, 1);
}
