#include "QuilConvertApp/Views/ElidedLabel.hpp"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace quilconvert {
namespace {

// Han, kana and Hangul: scripts whose glyphs are dense blocks of strokes.
bool isDenseScript(char32_t c) {
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        // The ideographic space and punctuation, and the full-width forms, come from the same
        // faces.
        return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
    }
}

// Where a semibold text falls back to a CJK face for these scripts, the faces a desktop has are
// most often only Regular and Bold, and the request picks Bold: at label sizes its strokes run
// together and the name reads far heavier than the Latin text beside it. One step lighter, such
// runs take the face's Medium where one is installed, else its Regular.
QList<QTextLayout::FormatRange> lighterDenseRuns(const QString& text, const QFont& font) {
    QList<QTextLayout::FormatRange> ranges;
    if (font.weight() <= QFont::Medium) {
        return ranges;
    }
    const auto flush = [&](qsizetype start, qsizetype end) {
        if (end > start) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(start);
            range.length = static_cast<int>(end - start);
            range.format.setFontWeight(QFont::Medium);
            ranges.push_back(range);
        }
    };
    qsizetype runStart = -1;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (isDenseScript(c)) {
            if (runStart < 0) {
                runStart = i;
            }
        } else if (runStart >= 0) {
            flush(runStart, i);
            runStart = -1;
        }
        i += width;
    }
    if (runStart >= 0) {
        flush(runStart, text.size());
    }
    return ranges;
}

} // namespace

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

QStringList ElidedLabel::layoutLines(const QString& text, qreal width, const QFont& font) const {
    QStringList lines;
    QTextLayout layout(text, font);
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
    QStringList lines = layoutLines(flat, width, font());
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
        const QStringList candidateLines = layoutLines(candidate, width, font());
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

QString ElidedLabel::tipText() const {
    // A tooltip of plain text stays on one line however long it is: a name of 255 letters ran off
    // the screen's edge.
    const QScreen* shownOn = screen();
    const qreal room = (shownOn != nullptr ? shownOn->availableGeometry().width() : 800) * 0.8;
    const QFont tipFont = QToolTip::font();
    const QFontMetricsF metrics(tipFont);
    QStringList lines;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(paragraph) <= room) {
            lines << paragraph;
            continue;
        }
        for (QString line : layoutLines(paragraph, room, tipFont)) {
            // A break at a space leaves the space at the line's end, where it shows as nothing.
            while (line.endsWith(QLatin1Char(' '))) {
                line.chop(1);
            }
            lines << line;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tipText(), this);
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
        const Qt::LayoutDirection direction = line.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const QList<QTextLayout::FormatRange> lighter = lighterDenseRuns(line, font());
        if (lighter.isEmpty()) {
            painter.setLayoutDirection(direction);
            painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), Qt::TextSingleLine | Qt::AlignVCenter | side, line);
        } else {
            QTextLayout layout(line, font());
            QTextOption option(side);
            option.setTextDirection(direction);
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.setFormats(lighter);
            layout.beginLayout();
            QTextLine textLine = layout.createLine();
            textLine.setLineWidth(width());
            layout.endLayout();
            layout.draw(&painter, QPointF(0, y + (metrics.lineSpacing() - textLine.height()) / 2));
        }
        y += metrics.lineSpacing();
    }
}

} // namespace quilconvert
