/*
 * Draws the preset strip: one PresetChip per preset in a row inside a scroll area whose scroll
 * bars are hidden, with a StripScrollCue floated over each end. A chip keeps only its preset and a
 * reference to the model; it reads the selected preset and the language whenever it paints or is
 * measured, and calls applyPreset when clicked, so its highlight always follows the model. The
 * strip calls placeCues on each chip move, on its own resizes and on every change of the
 * horizontal bar's value or range; placeCues measures where the chips lie in the viewport and
 * shows or hides each cue. The wheel and both cues move that hidden horizontal bar.
 */
#include "QuilConvertApp/Views/PresetStripView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilFocusRing.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quilconvert {
namespace {

using quilkit::QuilFontWeight;
using quilkit::quilFont;
using Tokens = quilkit::QuilGlassTokens;

// Shared by sizeHint and paintEvent, which must agree or the painted text would overrun the size
// the chip asked for.
constexpr qreal symbolSide = 15;
constexpr qreal horizontalPadding = 12;
constexpr qreal verticalPadding = 8;

// Also shared by measuring and painting; a change here changes every chip's size.
QFont titleFont() { return quilFont(12, QuilFontWeight::semibold); }
QFont subtitleFont() { return quilFont(10); }

// cueSide is the arrow circle's diameter, cueWidth the width of the whole cue with its fade, and
// cueInset the gap between the strip's outer edge and the circle.
constexpr int cueSide = 24;
constexpr int cueWidth = 46;
constexpr int cueInset = 2;

// The end of the strip where more chips wait: the cut chip fades into the window's ground, and a
// round glass arrow sits on the fade. Pressing it scrolls that way.
class StripScrollCue final : public QAbstractButton {
public:
    StripScrollCue(bool pointsLeft, QWidget* parent) : QAbstractButton(parent), pointsLeft_(pointsLeft) {
        // NoFocus keeps a click on an arrow from taking keyboard focus away from a chip.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        // The ground's middle tone is what surrounds the strip.
        const QColor ground = WorkspaceLook::token(
            quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).groundStops().middle);
        // The gradient runs from the cue's inner edge to the strip's end: transparent where it
        // meets the visible chips, fully the ground colour from 55 % on. With cueWidth 46 the
        // outer 20.7 px are solid ground, and the circle (2 to 26 px from the outer edge) sits
        // mostly on that solid part.
        QLinearGradient fade(pointsLeft_ ? bounds.topRight() : bounds.topLeft(),
                             pointsLeft_ ? bounds.topLeft() : bounds.topRight());
        QColor clear = ground;
        clear.setAlphaF(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(0.55, ground);
        fade.setColorAt(1, ground);
        painter.fillRect(bounds, fade);
        // Set after the fade is filled, so pressing dims only the circle and its arrow.
        if (isDown()) {
            painter.setOpacity(0.78);
        }
        // For a left cue the circle starts 2 px in; for a right cue of width 46 it starts at 46 -
        // 2 - 24 = 20.
        const qreal x = pointsLeft_ ? cueInset : bounds.width() - cueInset - cueSide;
        const QRectF circle(x, (bounds.height() - cueSide) / 2, cueSide, cueSide);
        quilkit::quilFillRounded(painter, circle, cueSide / 2.0, WorkspaceLook::token(Tokens::surface3()));
        quilkit::quilStrokeInside(painter, circle, cueSide / 2.0, WorkspaceLook::token(Tokens::borderStrong()));
        // Inset 4 px on each side, so the chevron fills 16 × 16 of the 24 px circle.
        quilkit::QuilSymbol::paint(painter, circle.adjusted(4, 4, -4, -4),
                                   pointsLeft_ ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
                                   WorkspaceLook::token(Tokens::textPrimary()));
    }

private:
    bool pointsLeft_;
};

} // namespace

// The chip holds no selection state: clicks go straight to the model, a change of the selected
// preset only repaints (paintEvent asks the model again), and a language change also calls
// updateGeometry because the new title and subtitle change sizeHint.
PresetChip::PresetChip(ConverterViewModel& model, ConversionPreset preset, QWidget* parent)
    : QAbstractButton(parent), model_(model), preset_(preset) {
    // Built from the preset's id, so each chip can be found by name.
    setObjectName(QStringLiteral("presetChip-") + QString::fromStdString(preset.id()));
    setCursor(Qt::PointingHandCursor);
    // Fixed both ways: the chip is always exactly its sizeHint, and the row's trailing stretch
    // takes any extra width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { model_.applyPreset(preset_); });
    connect(&model_, &ConverterViewModel::selectedPresetChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        updateGeometry();
        update();
    });
}

// Compared on every paint, so nothing has to be reset when another chip is chosen.
bool PresetChip::isHighlighted() const { return model_.selectedPreset() == preset_; }
QString PresetChip::title() const { return QString::fromStdString(preset_.title(model_.language())); }
QString PresetChip::subtitle() const { return QString::fromStdString(preset_.subtitle(model_.language())); }

// Width is padding on both sides, the symbol, an 8 px gap and the wider of the two texts; height
// is padding above and below plus the taller of the text block and the symbol. With a title 60 px
// and a subtitle 70 px wide: 24 + 15 + 8 + 70 = 117.
QSize PresetChip::sizeHint() const {
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(subtitleFont());
    const qreal textWidth = std::max(titleMetrics.horizontalAdvance(title()), subtitleMetrics.horizontalAdvance(subtitle()));
    const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
    const qreal width = horizontalPadding * 2 + symbolSide + 8 + textWidth;
    const qreal height = verticalPadding * 2 + std::max(textHeight, symbolSide);
    // Rounded up, so a fractional text width never loses its last pixel to truncation.
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void PresetChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Applies to everything painted after it: panel, border, symbol and texts.
        painter.setOpacity(quilkit::quilDisabledOpacity);
    }
    const bool selected = isHighlighted();
    const QRectF bounds = rect();
    quilkit::quilFillRounded(painter, bounds, 11, WorkspaceLook::token(selected ? Tokens::surface3() : Tokens::surface1()));
    // The border is drawn on the panel inset by half the pen width, so the whole line lies inside
    // the widget, and the corner radius shrinks by the same half to stay concentric with the fill:
    // a selected chip's 1.3 px line is inset 0.65 px with radius 10.35.
    const qreal line = selected ? 1.3 : 1.0;
    painter.setPen(QPen(selected ? WorkspaceLook::accent(0.85) : WorkspaceLook::token(Tokens::borderSubtle()), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(quilkit::quilRoundedRectPath(bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2), 11 - line / 2));
    // Set after the panel and border, so a pressed chip dims only its symbol and texts.
    if (isDown()) {
        painter.setOpacity(0.78);
    }

    // Right to left, the symbol moves to the inner right edge, the text box to its left, and both
    // texts align right.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QRectF inner = bounds.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QRectF symbolBox(rightToLeft ? inner.right() - symbolSide : inner.left(), inner.center().y() - symbolSide / 2,
                           symbolSide, symbolSide);
    quilkit::QuilSymbol::paint(painter, symbolBox, QString::fromStdString(preset_.symbolName()),
                               selected ? WorkspaceLook::accent() : WorkspaceLook::token(Tokens::textSecondary()));
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(subtitleFont());
    // The same text block height as sizeHint, centred vertically on the inner rectangle.
    const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
    const qreal top = inner.center().y() - textHeight / 2;
    // The text box takes the inner width less the symbol and its 8 px gap, on whichever side the
    // symbol is not.
    const QRectF textBox = rightToLeft ? QRectF(inner.left(), top, inner.width() - symbolSide - 8, textHeight)
                                       : QRectF(inner.left() + symbolSide + 8, top, inner.width() - symbolSide - 8, textHeight);
    const Qt::Alignment side = rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    painter.setFont(titleFont());
    painter.setPen(WorkspaceLook::token(Tokens::textPrimary()));
    // The title takes the first line and the subtitle starts 1 px below it; both are single lines.
    painter.drawText(QRectF(textBox.left(), textBox.top(), textBox.width(), titleMetrics.height()),
                     side | Qt::AlignVCenter | Qt::TextSingleLine, title());
    painter.setFont(subtitleFont());
    painter.setPen(WorkspaceLook::token(Tokens::textSecondary()));
    painter.drawText(QRectF(textBox.left(), textBox.top() + titleMetrics.height() + 1, textBox.width(),
                            subtitleMetrics.height()),
                     side | Qt::AlignVCenter | Qt::TextSingleLine, subtitle());
}

PresetStripView::PresetStripView(ConverterViewModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("presetStrip"));
    // The bars are hidden but still keep the scroll position; the wheel and the cues move the
    // horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget gets at least the viewport's size, so with the trailing stretch the chips
    // sit at the leading edge when they all fit.
    setWidgetResizable(true);
    WorkspaceLook::styleScrollArea(this);
    // Takes whatever width the layout offers and keeps the height sizeHint gives it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    // Room around the chips for the keyboard's focus ring: drawn along a chip's inner edge instead,
    // it ran over the selected chip's accent border and the focus could hardly be seen.
    row->setContentsMargins(ringRoom(), ringRoom(), ringRoom(), ringRoom());
    row->setSpacing(8);
    // One chip per preset, in allCases order; chips_ keeps the same order.
    for (const ConversionPreset preset : ConversionPreset::allCases()) {
        auto* chip = new PresetChip(model_, preset, content);
        chips_.push_back(chip);
        row->addWidget(chip);
        // Turned right to left while shown, the chips swap ends with neither the strip's size nor
        // its scroll position changing: their moves place the cues.
        chip->installEventFilter(this);
    }
    row->addStretch(1);
    setWidget(content);
    // The content draws no background, so the window's ground shows between the chips.
    content->setAutoFillBackground(false);
    // New texts change the chips' widths: adjustSize resizes the content so the scroll range
    // follows, and updateGeometry lets the surrounding layout ask for the new height.
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        widget()->adjustSize();
        updateGeometry();
    });

    // Children of the scroll area itself, not of the content, so they stay over the strip's ends
    // while the chips scroll under them.
    leftCue_ = new StripScrollCue(true, this);
    leftCue_->setObjectName(QStringLiteral("presetStripLeftCue"));
    rightCue_ = new StripScrollCue(false, this);
    rightCue_->setObjectName(QStringLiteral("presetStripRightCue"));
    connect(leftCue_, &QAbstractButton::clicked, this, [this] { scrollPage(-1); });
    connect(rightCue_, &QAbstractButton::clicked, this, [this] { scrollPage(1); });
    // Both value and range changes can bring chips into or out of view at either end.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PresetStripView::placeCues);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &PresetStripView::placeCues);
    // Places the cues once, before any resize or scroll has happened.
    placeCues();
}

int PresetStripView::ringRoom() {
    return quilkit::QuilFocusRing::gap + static_cast<int>(std::ceil(quilkit::QuilFocusRing::lineWidth));
}

PresetStripView::~PresetStripView() {
    // The scroll area's own teardown deletes the chips and moves its scroll bar; the cues must not
    // be placed from chips that are already gone.
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    for (PresetChip* chip : chips_) {
        chip->removeEventFilter(this);
    }
}

void PresetStripView::resizeEvent(QResizeEvent* event) {
    // The base class resizes the viewport first, so placeCues measures against the new width.
    QScrollArea::resizeEvent(event);
    placeCues();
}

bool PresetStripView::eventFilter(QObject* watched, QEvent* event) {
    // Only moves of the chips matter; every event still goes on to the base class filter.
    if (event->type() == QEvent::Move) {
        placeCues();
    }
    return QScrollArea::eventFilter(watched, event);
}

void PresetStripView::placeCues() {
    // Measured on the chips themselves, so it holds in either layout direction.
    int first = 0;
    int last = -1;
    for (const PresetChip* chip : chips_) {
        const int left = chip->mapTo(viewport(), QPoint(0, 0)).x();
        first = std::min(first, left);
        last = std::max(last, left + chip->width() - 1);
    }
    // As high as the chips, not the focus ring's band above and below them: the strip reaches
    // into the air around it there, and the cue's fade would stand out over the ground as a box.
    const int room = ringRoom();
    // Both cues sit inside the strip's own width, each cueWidth wide, and are trimmed by ringRoom
    // at top and bottom.
    leftCue_->setGeometry(0, room, cueWidth, height() - 2 * room);
    rightCue_->setGeometry(width() - cueWidth, room, cueWidth, height() - 2 * room);
    leftCue_->setVisible(first < 0);
    rightCue_->setVisible(last > viewport()->width() - 1);
    // Raised so they stay above the viewport, which is their sibling and would otherwise cover
    // them.
    leftCue_->raise();
    rightCue_->raise();
}

void PresetStripView::scrollPage(int towards) {
    // A scroll area keeps its bar's page step at the viewport's width.
    QScrollBar* bar = horizontalScrollBar();
    // In a right-to-left layout the bar runs the other way along the screen.
    const int sign = isRightToLeft() ? -towards : towards;
    // The move is a page less two cue widths, so chips that lay under a cue are still in view
    // afterwards, but never less than one single step: a 400 px page moves 308 px.
    bar->setValue(bar->value() + sign * std::max(bar->pageStep() - cueWidth * 2, bar->singleStep()));
}

QSize PresetStripView::sizeHint() const {
    int height = 0;
    for (const PresetChip* chip : chips_) {
        height = std::max(height, chip->sizeHint().height());
    }
    // A preferred width of 600 and the tallest chip plus the focus ring's band above and below.
    return {600, height + ringRoom() * 2};
}

// May shrink to 100 px wide, letting the cues take over; the height never goes below sizeHint's.
QSize PresetStripView::minimumSizeHint() const { return {100, sizeHint().height()}; }

void PresetStripView::wheelEvent(QWheelEvent* event) {
    // Six chips overflow a small window and the strip shows no scroll bar: an ordinary
    // (vertical) wheel moves it sideways.
    const QPoint delta = event->angleDelta();
    // The larger axis wins, so a sideways trackpad swipe is used as it is and an ordinary wheel's
    // vertical turn moves the strip. Turning down gives a negative y, which raises the bar's value
    // and brings the right end's chips into view.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before - step);
    // Accepted only when the strip moved; at an end the event goes on to the parent, so the
    // surrounding area can still scroll.
    event->setAccepted(bar->value() != before);
}

} // namespace quilconvert
