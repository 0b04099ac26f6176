#include "QuilConvertApp/Views/PresetStripView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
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

constexpr qreal symbolSide = 15;
constexpr qreal horizontalPadding = 12;
constexpr qreal verticalPadding = 8;

QFont titleFont() { return quilFont(12, QuilFontWeight::semibold); }
QFont subtitleFont() { return quilFont(10); }

constexpr int cueSide = 26;
constexpr int cueInset = 3;

// A round glass arrow over one end of the strip. Its dark ground keeps it readable over a chip.
class StripScrollCue final : public QAbstractButton {
public:
    StripScrollCue(const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(cueSide, cueSide);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            painter.setOpacity(0.78);
        }
        const QRectF bounds = rect();
        const qreal radius = quilkit::quilCapsuleRadius(bounds);
        quilkit::quilFillRounded(painter, bounds, radius, QColor::fromRgbF(0, 0, 0, 0.55f));
        quilkit::quilFillRounded(painter, bounds, radius, WorkspaceLook::token(Tokens::surface3()));
        quilkit::quilStrokeInside(painter, bounds, radius, WorkspaceLook::token(Tokens::borderStrong()));
        quilkit::QuilSymbol::paint(painter, bounds.adjusted(5, 5, -5, -5), symbol_, WorkspaceLook::token(Tokens::textPrimary()));
    }

private:
    QString symbol_;
};

} // namespace

PresetChip::PresetChip(ConverterViewModel& model, ConversionPreset preset, QWidget* parent)
    : QAbstractButton(parent), model_(model), preset_(preset) {
    setObjectName(QStringLiteral("presetChip-") + QString::fromStdString(preset.id()));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { model_.applyPreset(preset_); });
    connect(&model_, &ConverterViewModel::selectedPresetChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        updateGeometry();
        update();
    });
}

bool PresetChip::isHighlighted() const { return model_.selectedPreset() == preset_; }
QString PresetChip::title() const { return QString::fromStdString(preset_.title(model_.language())); }
QString PresetChip::subtitle() const { return QString::fromStdString(preset_.subtitle(model_.language())); }

QSize PresetChip::sizeHint() const {
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(subtitleFont());
    const qreal textWidth = std::max(titleMetrics.horizontalAdvance(title()), subtitleMetrics.horizontalAdvance(subtitle()));
    const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
    const qreal width = horizontalPadding * 2 + symbolSide + 8 + textWidth;
    const qreal height = verticalPadding * 2 + std::max(textHeight, symbolSide);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void PresetChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(quilkit::quilDisabledOpacity);
    }
    const bool selected = isHighlighted();
    const QRectF bounds = rect();
    quilkit::quilFillRounded(painter, bounds, 11, WorkspaceLook::token(selected ? Tokens::surface3() : Tokens::surface1()));
    const qreal line = selected ? 1.3 : 1.0;
    painter.setPen(QPen(selected ? WorkspaceLook::accent(0.85) : WorkspaceLook::token(Tokens::borderSubtle()), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(quilkit::quilRoundedRectPath(bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2), 11 - line / 2));
    if (isDown()) {
        painter.setOpacity(0.78);
    }

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QRectF inner = bounds.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QRectF symbolBox(rightToLeft ? inner.right() - symbolSide : inner.left(), inner.center().y() - symbolSide / 2,
                           symbolSide, symbolSide);
    quilkit::QuilSymbol::paint(painter, symbolBox, QString::fromStdString(preset_.symbolName()),
                               selected ? WorkspaceLook::accent() : WorkspaceLook::token(Tokens::textSecondary()));
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(subtitleFont());
    const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
    const qreal top = inner.center().y() - textHeight / 2;
    const QRectF textBox = rightToLeft ? QRectF(inner.left(), top, inner.width() - symbolSide - 8, textHeight)
                                       : QRectF(inner.left() + symbolSide + 8, top, inner.width() - symbolSide - 8, textHeight);
    const Qt::Alignment side = rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    painter.setFont(titleFont());
    painter.setPen(WorkspaceLook::token(Tokens::textPrimary()));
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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    WorkspaceLook::styleScrollArea(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const ConversionPreset preset : ConversionPreset::allCases()) {
        auto* chip = new PresetChip(model_, preset, content);
        chips_.push_back(chip);
        row->addWidget(chip);
    }
    row->addStretch(1);
    setWidget(content);
    content->setAutoFillBackground(false);
    connect(&model_, &ConverterViewModel::languageChanged, this, [this] {
        widget()->adjustSize();
        updateGeometry();
    });

    leftCue_ = new StripScrollCue(QStringLiteral("chevron.left"), this);
    leftCue_->setObjectName(QStringLiteral("presetStripLeftCue"));
    rightCue_ = new StripScrollCue(QStringLiteral("chevron.right"), this);
    rightCue_->setObjectName(QStringLiteral("presetStripRightCue"));
    connect(leftCue_, &QAbstractButton::clicked, this, [this] { scrollPage(-1); });
    connect(rightCue_, &QAbstractButton::clicked, this, [this] { scrollPage(1); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PresetStripView::placeCues);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &PresetStripView::placeCues);
    placeCues();
}

void PresetStripView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeCues();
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
    const int y = (height() - cueSide) / 2;
    leftCue_->move(cueInset, y);
    rightCue_->move(width() - cueInset - cueSide, y);
    leftCue_->setVisible(first < 0);
    rightCue_->setVisible(last > viewport()->width() - 1);
    leftCue_->raise();
    rightCue_->raise();
}

void PresetStripView::scrollPage(int towards) {
    QScrollBar* bar = horizontalScrollBar();
    // In a right-to-left layout the bar runs the other way along the screen.
    const int sign = isRightToLeft() ? -towards : towards;
    bar->setValue(bar->value() + sign * std::max(bar->pageStep() - cueSide * 2, bar->singleStep()));
}

QSize PresetStripView::sizeHint() const {
    int height = 0;
    for (const PresetChip* chip : chips_) {
        height = std::max(height, chip->sizeHint().height());
    }
    return {600, height};
}

QSize PresetStripView::minimumSizeHint() const { return {100, sizeHint().height()}; }

void PresetStripView::wheelEvent(QWheelEvent* event) {
    // Six chips overflow a small window and the strip shows no scroll bar: an ordinary
    // (vertical) wheel moves it sideways.
    const QPoint delta = event->angleDelta();
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before - step);
    event->setAccepted(bar->value() != before);
}

} // namespace quilconvert
