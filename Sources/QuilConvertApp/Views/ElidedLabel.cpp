#include "QuilConvertApp/Views/ElidedLabel.hpp"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace quilconvert {

ElidedLabel::ElidedLabel(int maxLines, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), color_(Qt::white), maxLines_(std::max(1, maxLines)), mode_(mode) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(maxLines_ > 1);
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ElidedLabel::setKeptEnd(qsizetype characters) {
    if (characters == keptEnd_) {
        return;
    }
    keptEnd_ = std::max<qsizetype>(0, characters);
    update();
}

QStringList ElidedLabel::layoutLines(const QString& text, qreal width) const {
    QStringList lines;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::fittedLines(qreal width) const {
    QString flat = text_;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (width <= 0 || flat.isEmpty()) {
        return {flat};
    }
    const QFontMetricsF metrics(font());
    if (maxLines_ == 1) {
        if (keptEnd_ > 0 && keptEnd_ < flat.size() && metrics.horizontalAdvance(flat) > width) {
            const QString tail = flat.right(keptEnd_);
            const QString head = metrics.elidedText(flat.chopped(keptEnd_), Qt::ElideRight, width - metrics.horizontalAdvance(tail));
            if (!head.isEmpty()) {
                return {head + tail};
            }
        }
        return {metrics.elidedText(flat, mode_, width)};
    }
    QStringList lines = layoutLines(flat, width);
    if (lines.size() <= maxLines_) {
        return lines;
    }
    // Drop characters from the middle until the wrapped text fits the allowed lines.
    const QString ellipsis = QStringLiteral("…");
    qsizetype keep = flat.size() - 1;
    qsizetype low = 0;
    qsizetype high = keep;
    QStringList best = {metrics.elidedText(flat, mode_, width)};
    while (low <= high) {
        keep = (low + high) / 2;
        const qsizetype head = (keep + 1) / 2;
        const qsizetype tail = keep - head;
        const QString candidate = flat.left(head) + ellipsis + flat.right(tail);
        const QStringList candidateLines = layoutLines(candidate, width);
        if (candidateLines.size() <= maxLines_) {
            best = candidateLines;
            low = keep + 1;
        } else {
            high = keep - 1;
        }
    }
    return best;
}

QString ElidedLabel::shownText() const { return fittedLines(width()).join(QLatin1Char('\n')); }

bool ElidedLabel::isElided() const {
    QString flat = text_;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fittedLines(width()).join(QString()) != flat;
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text_, this);
        return true;
    }
    return QWidget::event(event);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1;
    // The whole text: a cap here kept a long file name cut short in a wide window, with room to
    // spare beside it. Layouts shrink the label down to minimumSizeHint() where room is short.
    return QSize(width, static_cast<int>(std::ceil(metrics.height())));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(20, static_cast<int>(std::ceil(metrics.height())));
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    const auto lines = static_cast<int>(fittedLines(width).size());
    return static_cast<int>(std::ceil(metrics.lineSpacing() * std::max(1, lines)));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    const QFontMetricsF metrics(font());
    const QStringList lines = fittedLines(width());
    // Centred in the height the layout gave it, like a label beside taller controls.
    qreal y = std::max<qreal>(0, (height() - metrics.lineSpacing() * static_cast<qreal>(lines.size())) / 2);
    const Qt::Alignment side = Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    for (const QString& line : lines) {
        // Each line keeps its own reading order and sits on the window's reading side. In a
        // mirrored window an English message drew as ".Could not read image data: …".
        painter.setLayoutDirection(line.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), Qt::TextSingleLine | Qt::AlignVCenter | side, line);
        y += metrics.lineSpacing();
    }
}

} // namespace quilconvert
