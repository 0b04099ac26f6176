#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace quilconvert {

// Plain text (never markup) on at most `maxLines` lines, wrapped at word boundaries where it can
// and anywhere where it must; text that still does not fit loses its middle to an ellipsis, so a
// long file name keeps its start and its extension. Hovering a shortened text shows it whole,
// unless the label has a tooltip of its own. GUI thread only.
class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(int maxLines = 1, Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColor(const QColor& color);
    // On one line, the last `characters` characters are never given up: the text before them
    // loses its end instead (a title keeps its start and its count). 0, the default, keeps none.
    void setKeptEnd(qsizetype characters);
    // The text as drawn at the current width, line breaks as "\n".
    QString shownText() const;
    // True when the text as drawn lost letters to the ellipsis.
    bool isElided() const;
    int maxLines() const { return maxLines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList layoutLines(const QString& text, qreal width, const QFont& font) const;
    // The whole text for a tooltip, in lines no wider than most of the screen.
    QString tipText() const;
    QStringList fittedLines(qreal width) const;

    QString text_;
    QColor color_;
    int maxLines_;
    Qt::TextElideMode mode_;
    qsizetype keptEnd_ = 0;
};

} // namespace quilconvert
