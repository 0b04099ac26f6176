/*
 * Checks the glass-styled widgets by rendering them and reading back pixels. Most tests put one
 * component on the Backdrop's black window, so a translucent fill is expected as its token colour
 * composited over black, and a border as its colour composited over that fill. colorNear compares
 * within a tolerance that some calls widen. Other tests drive presses, hover help events, enabling
 * and fonts through QTest and check sizes, margins, palettes and texts.
 */
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"
#include "QuilKit/Design/QuilVersionBadge.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include "Support/PixelProbe.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QToolTip>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace quilkit;
using quiltest::colorNear;
using quiltest::over;

namespace {

const QColor black(0, 0, 0);

// A black window that hosts one component at (10, 10), so translucent fills can be read as
// colours composited over black.
class Backdrop {
public:
    // Auto-filling with a black Window colour makes every pixel the component leaves untouched,
    // such as a rounded-away corner, read exactly black.
    Backdrop() {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, black);
        window.setPalette(palette);
    }

    template <typename Widget>
    Widget* host(Widget* widget, QSize size = {}) {
        // Reparenting makes the window own the widget, so tests pass a freshly allocated pointer
        // and never delete it.
        widget->setParent(&window);
        widget->move(10, 10);
        // An empty size falls back to the widget's size hint; the window is shown 20 larger so the
        // 10 px offset leaves a black frame on every side.
        widget->resize(size.isEmpty() ? widget->sizeHint() : size);
        quiltest::showAndSettle(window, widget->size() + QSize(20, 20));
        return widget;
    }

    // The component's pixel at `point` (component coordinates).
    QColor at(QWidget* widget, QPoint point) {
        // The whole window is grabbed, so translucent pixels come out composited over its black
        // fill; the point is mapped from widget to window coordinates, e.g. (0, 15) becomes (10,
        // 25).
        return quiltest::pixel(quiltest::grabImage(window), widget->mapTo(&window, point));
    }

    QWidget window;
};

QColor glass(const QuilColor& token) { return quilColor(token); }

} // namespace

TEST(QuilGlassButtonLook, FillsAndBordersFollowIsActive) {
    struct Case { bool active; const QuilColor& fill; const QuilColor& border; };
    for (const Case& c : {Case{true, QuilGlassTokens::surface3(), QuilGlassTokens::borderStrong()},
                          Case{false, QuilGlassTokens::surface2(), QuilGlassTokens::borderSubtle()}}) {
        SCOPED_TRACE(c.active ? "active" : "inactive");
        Backdrop backdrop;
        auto* button = backdrop.host(new QuilGlassButton(QStringLiteral("Add Media"), c.active), {120, 30});
        const QColor fill = over(glass(c.fill), black);
        // (20, 3) lies inside the fill, clear of the edge stroke; (0, 15) on the left edge and
        // (60, 0) on the top edge show the border drawn over the fill, not over black.
        EXPECT_TRUE(colorNear(backdrop.at(button, {20, 3}), fill));
        EXPECT_TRUE(colorNear(backdrop.at(button, {0, 15}), over(glass(c.border), fill)));
        EXPECT_TRUE(colorNear(backdrop.at(button, {60, 0}), over(glass(c.border), fill)));
    }
}

TEST(QuilGlassButtonLook, PressedDropsToPointSevenEightOpacityOnly) {
    Backdrop backdrop;
    auto* button = backdrop.host(new QuilGlassButton(QStringLiteral("Cancel"), true), {120, 30});
    const QColor resting = backdrop.at(button, {20, 3});
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 15));
    ASSERT_TRUE(button->isDown());
    // The pressed fill is white at surface3's alpha times 0.78, composited over black, and it must
    // differ from the resting one.
    const QColor pressedFill = QColor::fromRgbF(1, 1, 1, static_cast<float>(QuilGlassTokens::surface3().alpha * 0.78));
    EXPECT_TRUE(colorNear(backdrop.at(button, {20, 3}), over(pressedFill, black)));
    EXPECT_NE(backdrop.at(button, {20, 3}), resting);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(60, 15));
    // Release must bring back the resting fill.
    EXPECT_TRUE(colorNear(backdrop.at(button, {20, 3}), resting));
}

TEST(QuilButtons, DisabledDimsFillAndLabelAndEnablingRestores) {
    for (const bool primary : {false, true}) {
        SCOPED_TRACE(primary ? "primary" : "glass");
        Backdrop backdrop;
        QAbstractButton* button = primary ? static_cast<QAbstractButton*>(new QuilPrimaryButton(QStringLiteral("Convert All")))
                                          : new QuilGlassButton(QStringLiteral("Add Media"));
        backdrop.host(button, {160, 32});
        // The primary button's fill is fixed white at 0.96 alpha, the glass button's the surface2
        // token.
        const QColor fill = primary ? QColor::fromRgbF(1, 1, 1, 0.96f) : glass(QuilGlassTokens::surface2());
        // The label box is the button inset by 20 horizontally and 8 vertically: 120 by 16 on a
        // 160 by 32 button.
        const QRect label = QRect(QPoint(0, 0), button->size()).adjusted(20, 8, -20, -8);
        // How far the label's ink stands out from the fill: the spread of lightness over its box.
        const auto inkContrast = [&] {
            const QImage image = quiltest::grabImage(backdrop.window);
            int lightest = 0, darkest = 255;
            for (int y = label.top(); y <= label.bottom(); ++y) {
                for (int x = label.left(); x <= label.right(); ++x) {
                    const int lightness = quiltest::pixel(image, button->mapTo(&backdrop.window, QPoint(x, y))).lightness();
                    lightest = std::max(lightest, lightness);
                    darkest = std::min(darkest, lightness);
                }
            }
            // A uniform box gives 0; text standing out from the fill gives a large spread.
            return lightest - darkest;
        };
        const QImage enabled = quiltest::grabImage(backdrop.window);
        const int enabledInk = inkContrast();
        EXPECT_TRUE(colorNear(backdrop.at(button, {30, 4}), over(fill, black)));

        button->setEnabled(false);
        QColor dimmed = fill;
        // Disabling multiplies the fill's alpha by quilDisabledOpacity, and the label must keep
        // less than 70 percent of its contrast.
        dimmed.setAlphaF(fill.alphaF() * static_cast<float>(quilDisabledOpacity));
        EXPECT_TRUE(colorNear(backdrop.at(button, {30, 4}), over(dimmed, black)));
        EXPECT_LT(inkContrast(), enabledInk * 0.7) << "the label fades with the fill";

        button->setEnabled(true);
        // Re-enabling must restore the rendering pixel for pixel, not just nearly.
        EXPECT_EQ(quiltest::grabImage(backdrop.window), enabled);
    }
}

TEST(QuilButtons, OnlyTheRoundedShapeTakesClicks) {
    QuilGlassButton glassButton(QStringLiteral("Folder"));
    QuilPrimaryButton primaryButton(QStringLiteral("Browse Files"));
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(&glassButton), static_cast<QAbstractButton*>(&primaryButton)}) {
        // Each button is shown as its own top-level window, 120 by 30.
        quiltest::showAndSettle(*button, {120, 30});
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        // (0, 0) would mean the centre to QTest.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
        EXPECT_EQ(clicks.count(), 0) << "the corner outside the rounding";
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 15));
        EXPECT_EQ(clicks.count(), 1);
        button->hide();
    }
}

TEST(QuilPrimaryButtonLook, PressShrinksAndDimsThenRestores) {
    Backdrop backdrop;
    auto* button = backdrop.host(new QuilPrimaryButton(QStringLiteral("Convert All")), {160, 32});
    EXPECT_TRUE(colorNear(backdrop.at(button, {30, 4}), over(QColor::fromRgbF(1, 1, 1, 0.96f), black)));
    // At rest, (0, 16) on the left edge midway down is already fill.
    EXPECT_TRUE(colorNear(backdrop.at(button, {0, 16}), over(QColor::fromRgbF(1, 1, 1, 0.96f), black)));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(80, 16));
    // The animation is short; a loaded machine may take longer to finish it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->pressAmount() == 1.0; }, 1500));
    // Fully pressed, the fill drops to 0.82 alpha.
    EXPECT_TRUE(colorNear(backdrop.at(button, {30, 4}), over(QColor::fromRgbF(1, 1, 1, 0.82f), black)));
    // 0.98 about the centre pulls each side of a 160-wide button in by 1.6 pixels.
    EXPECT_TRUE(colorNear(backdrop.at(button, {0, 16}), black));

    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(80, 16));
    // Release animates back; at pressAmount 0 the full size and the 0.96 fill return.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->pressAmount() == 0.0; }, 1500));
    EXPECT_TRUE(colorNear(backdrop.at(button, {30, 4}), over(QColor::fromRgbF(1, 1, 1, 0.96f), black)));
    EXPECT_TRUE(colorNear(backdrop.at(button, {0, 16}), over(QColor::fromRgbF(1, 1, 1, 0.96f), black)));
}

// A label cut short by a narrow button (a preset title in the tray's two columns, the browse
// button of a window squeezed onto a small screen) can still be read whole on hover; one that
// fits, or a button with a tooltip of its own, keeps to that.
TEST(QuilGlassButtonTooltip, ShowsTheWholeLabelOnlyWhenItIsCutShort) {
    // The title is too long to fit a 120-wide button, so it is cut short there.
    const QString title = QStringLiteral("WhatsApp / Discord <16MB");
    QuilGlassButton glass(title, QStringLiteral("bubble.left.and.bubble.right"), false);
    QuilPrimaryButton primary(title, QStringLiteral("folder.badge.plus"));
    for (QAbstractButton* button : std::vector<QAbstractButton*>{&glass, &primary}) {
        SCOPED_TRACE(button->metaObject()->className());
        // Returns the text of the tooltip a help event brings up, or an empty string when none
        // appears.
        const auto hover = [button] {
            // Qt fades a tooltip out; a new one is judged only once the last has gone.
            QToolTip::hideText();
            EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
            // A ToolTip help event at (10, 10) with its global position is sent directly, so a
            // tooltip is shown without a real hover.
            QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), button->mapToGlobal(QPoint(10, 10)));
            QCoreApplication::sendEvent(button, &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        quiltest::showAndSettle(*button, {120, 30});
        EXPECT_EQ(hover(), title) << "cut short";
        // At its size hint the label fits whole, so no tooltip appears; processEvents lets the
        // resize be handled first.
        button->resize(button->sizeHint());
        QCoreApplication::processEvents();
        EXPECT_EQ(hover(), QString()) << "whole";
        button->resize(120, 30);
        // Back at 120 wide the label is cut again, yet the button's own tooltip is shown in place
        // of the title.
        button->setToolTip(QStringLiteral("Own help"));
        EXPECT_EQ(hover(), QStringLiteral("Own help"));
        QToolTip::hideText();
        button->hide();
    }
}

TEST(QuilButtons, TheCallersFontWins) {
    QuilGlassButton button(QStringLiteral("Copy"));
    const QSize natural = button.sizeHint();
    // A 30 point font must enlarge the hint, so the button keeps a font the caller sets.
    button.setFont(quilFont(30));
    EXPECT_GT(button.sizeHint().height(), natural.height());
}

TEST(QuilGlassCardLook, PadsItsContentOnSurfaceOne) {
    Backdrop backdrop;
    // The 20 becomes the content margin on every side: 200 by 100 leaves 160 by 60 for the
    // content.
    auto* card = new QuilGlassCard(20, 14);
    auto* content = new QLabel(QStringLiteral("Content"));
    card->setContent(content);
    backdrop.host(card, {200, 100});
    EXPECT_EQ(card->contentsMargins(), QMargins(20, 20, 20, 20));
    EXPECT_EQ(content->geometry(), QRect(20, 20, 160, 60));
    const QColor fill = over(glass(QuilGlassTokens::surface1()), black);
    // (100, 5) is inside the surface1 fill and (100, 0) on the top edge shows the subtle border
    // over it.
    EXPECT_TRUE(colorNear(backdrop.at(card, {100, 5}), fill));
    EXPECT_TRUE(colorNear(backdrop.at(card, {100, 0}), over(glass(QuilGlassTokens::borderSubtle()), fill)));
    EXPECT_TRUE(colorNear(backdrop.at(card, {0, 0}), black)) << "the corner is rounded away";
}

TEST(QuilGlassInputFieldLook, PaintsThePanelUnderTheText) {
    Backdrop backdrop;
    auto* field = new QLineEdit;
    // Styles an existing line edit in place; the 10 and 6 come back as horizontal and vertical
    // text margins.
    quilGlassInputField(field, 8, 10, 6);
    backdrop.host(field, {200, 30});
    const QColor fill = over(glass(QuilGlassTokens::surface2()), black);
    EXPECT_TRUE(colorNear(backdrop.at(field, {150, 4}), fill));
    EXPECT_TRUE(colorNear(backdrop.at(field, {100, 0}), over(glass(QuilGlassTokens::borderSubtle()), fill)));
    EXPECT_EQ(field->textMargins(), QMargins(10, 6, 10, 6));
    EXPECT_EQ(field->palette().color(QPalette::Text), glass(QuilGlassTokens::textPrimary()));
    // A field without a font of the caller's gets quilFont(12.5); one set beforehand survives the
    // call.
    EXPECT_NEAR(field->font().pointSizeF(), quilFont(12.5).pointSizeF(), 1e-6);

    QLineEdit own;
    own.setFont(quilFont(20));
    quilGlassInputField(&own);
    EXPECT_NEAR(own.font().pointSizeF(), quilFont(20).pointSizeF(), 1e-6) << "the caller's font wins";
}

TEST(QuilGlassInputFieldLook, MultiLineFieldsKeepTheirPaddingAndDimWhenDisabled) {
    Backdrop backdrop;
    auto* field = new QPlainTextEdit(QStringLiteral("Details"));
    quilGlassInputField(field, 8, 10, 6);
    backdrop.host(field, {200, 80});
    // The viewport is inset by the padding: 200 - 2 * 10 = 180 wide and 80 - 2 * 6 = 68 high.
    EXPECT_EQ(field->viewport()->geometry(), QRect(10, 6, 180, 68)) << "the text area sits inside the padding";
    const QColor fill = over(glass(QuilGlassTokens::surface2()), black);
    EXPECT_TRUE(colorNear(backdrop.at(field, {150, 3}), fill));

    field->setEnabled(false);
    // Disabled, the panel is surface2 at quilDisabledOpacity, and the disabled text keeps less
    // than 70 percent of the active text's alpha.
    EXPECT_TRUE(colorNear(backdrop.at(field, {150, 3}), over(quilColor(QuilGlassTokens::surface2(), quilDisabledOpacity), black)));
    EXPECT_LT(field->palette().color(QPalette::Disabled, QPalette::Text).alphaF(),
              field->palette().color(QPalette::Active, QPalette::Text).alphaF() * 0.7);
}

TEST(QuilToastBannerLook, WarningOrSuccessSymbolInItsColour) {
    struct Case { bool isError; const char* symbol; const QuilColor& color; };
    for (const Case& c : {Case{true, "exclamationmark.triangle.fill", QuilGlassTokens::warning()},
                          Case{false, "checkmark.circle.fill", QuilGlassTokens::success()}}) {
        SCOPED_TRACE(c.symbol);
        QuilToastBanner toast(QStringLiteral("Saved"), c.isError);
        EXPECT_EQ(toast.symbolName(), QString::fromLatin1(c.symbol));
        quiltest::showAndSettle(toast);
        // The most opaque pixel of the symbol carries its colour.
        const QImage image = quiltest::grabImage(toast);
        QColor strongest = Qt::transparent;
        // Every label but the message label is searched, so the symbol is found without knowing
        // which label holds it.
        for (QLabel* label : toast.findChildren<QLabel*>()) {
            if (label == toast.messageLabel()) {
                continue;
            }
            const QImage icon = label->pixmap().toImage();
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    if (icon.pixelColor(x, y).alpha() > strongest.alpha()) {
                        strongest = icon.pixelColor(x, y);
                    }
                }
            }
        }
        EXPECT_TRUE(colorNear(strongest, quilColor(c.color)));
        // The danger colour is ruled out with a wider tolerance of 30, so the error case shows the
        // warning colour and not danger.
        EXPECT_FALSE(colorNear(strongest, quilColor(QuilGlassTokens::danger()), 30));
    }
}

TEST(QuilToastBannerLook, ShowsMarkupAsItsCharacters) {
    QuilToastBanner toast(QStringLiteral("<b>x</b>"), true);
    // Plain text makes the label show the eight characters of "<b>x</b>" rather than a bold x, and
    // its size hint must cover their advance.
    EXPECT_EQ(toast.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(toast.messageLabel()->text(), QStringLiteral("<b>x</b>"));
    const QFontMetrics metrics(toast.messageLabel()->font());
    EXPECT_GE(toast.messageLabel()->sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(toast.messageLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST(QuilToastBannerLook, BlackCapsuleWithSubtleBorder) {
    Backdrop backdrop;
    // The window is white here because the capsule is near black; black at 0.84 over white is
    // about 41 per channel.
    backdrop.window.setPalette(QPalette(QColor(255, 255, 255)));
    auto* toast = backdrop.host(new QuilToastBanner(QStringLiteral("Converted 3 files"), false));
    const int mid = toast->height() / 2;
    const QColor fill = over(QColor::fromRgbF(0, 0, 0, 0.84f), QColor(255, 255, 255));
    // The drop shadow under the translucent capsule darkens it a little.
    EXPECT_TRUE(colorNear(backdrop.at(toast, {toast->width() / 2, 3}), fill, 8));
    // The left edge midway down shows the subtle border over the capsule fill.
    EXPECT_TRUE(colorNear(backdrop.at(toast, {0, mid}), over(glass(QuilGlassTokens::borderSubtle()), fill), 4));
}

TEST(QuilGroundBackgroundLook, CornersOfEveryPaletteWithTheGlowLeading) {
    // Every palette is checked in both directions, since the glow follows the leading top corner.
    for (const QuilProductPalette& palette : QuilProductPalette::allCases()) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(palette.rawValue() + (direction == Qt::RightToLeft ? " rtl" : " ltr"));
            QuilGroundBackground ground(palette);
            ground.setLayoutDirection(direction);
            quiltest::showAndSettle(ground, {480, 320});
            const QImage image = quiltest::grabImage(ground);
            const QuilGroundStops stops = palette.groundStops();
            const QColor glow = QColor::fromRgbF(1, 1, 1, 0.09f);
            const bool rtl = direction == Qt::RightToLeft;
            const QPoint leading = rtl ? QPoint(479, 0) : QPoint(0, 0);
            // From the leading corner the other top corner is 479 px away, inside the glow's
            // reach, and the trailing corner about 575 px away on the 480 by 320 diagonal, outside
            // it.
            const QPoint trailing = rtl ? QPoint(0, 319) : QPoint(479, 319);
            const QPoint otherTop = rtl ? QPoint(0, 0) : QPoint(479, 0);
            // At the leading corner the white glow at 0.09 alpha lies over the top-left stop, even
            // when that corner is on the right.
            EXPECT_TRUE(colorNear(quiltest::pixel(image, leading), over(glow, quilColor(stops.topLeft))));
            // Beyond the glow's 520 px reach.
            EXPECT_TRUE(colorNear(quiltest::pixel(image, trailing), quilColor(stops.bottomRight)));
            // The glow fades with distance: the far top corner gets only a trace of it.
            const QColor far = quiltest::pixel(image, otherTop);
            const QColor near = quiltest::pixel(image, leading);
            // Only lightness is compared, because the far top corner still takes a trace of the
            // glow.
            EXPECT_LT(far.lightness(), near.lightness());
        }
    }
}

TEST(QuilVersionBadgeText, WithAndWithoutBuild) {
    const QuilAppVersion version{"1.4.0", "112"};
    // With the build flag the text is "v", the version and the build in parentheses; without it,
    // only "v" and the version.
    EXPECT_EQ(QuilVersionBadge(version, true).text(), QStringLiteral("v1.4.0 (112)"));
    EXPECT_EQ(QuilVersionBadge(version, false).text(), QStringLiteral("v1.4.0"));

    Backdrop backdrop;
    auto* badge = backdrop.host(new QuilVersionBadge(version, true));
    const QColor fill = over(glass(QuilGlassTokens::surface2()), black);
    // Sampled 2 px above the bottom in the middle, within 4; the width must exceed three times the
    // height.
    EXPECT_TRUE(colorNear(backdrop.at(badge, {badge->width() / 2, badge->height() - 2}), fill, 4));
    EXPECT_GT(badge->width(), badge->height() * 3);
}
