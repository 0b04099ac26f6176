#include "QuilKit/Design/QuilTextDirectionStyle.hpp"

#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QStyleOptionViewItem>

#include <optional>

namespace quilkit {
namespace {

constexpr QChar leftToRightEmbedding(0x202A);
constexpr QChar rightToLeftEmbedding(0x202B);
constexpr QChar popDirectionalFormatting(0x202C);

// The direction of the first letter that has one, as a paragraph that follows its text takes it.
std::optional<Qt::LayoutDirection> ownDirection(const QString& text) {
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
        case QChar::DirLRE:
        case QChar::DirLRO:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

QuilTextDirectionStyle::QuilTextDirectionStyle(QStyle* base) : QProxyStyle(base) {}

QString QuilTextDirectionStyle::directed(const QString& text, Qt::LayoutDirection layout) {
    const std::optional<Qt::LayoutDirection> own = ownDirection(text);
    if (!own || *own == layout || layout == Qt::LayoutDirectionAuto) {
        return text;
    }
    const QChar opening = *own == Qt::LeftToRight ? leftToRightEmbedding : rightToLeftEmbedding;
    if (text.size() >= 2 && text.front() == opening && text.back() == popDirectionalFormatting) {
        return text;
    }
    // Embedded in its own direction, the text's dots and brackets take that direction, whatever
    // the paragraph's, and so do those round a word of the other direction inside it: a mark at
    // each end mended trailing dots, but left "System Language (NAME)" with an Arabic name
    // drawn bracket first.
    return opening + text + popDirectionalFormatting;
}

void QuilTextDirectionStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                                          bool enabled, const QString& text, QPalette::ColorRole textRole) const {
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, directed(text, painter->layoutDirection()),
                              textRole);
}

void QuilTextDirectionStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
    if (element == CE_MenuItem || element == CE_MenuBarItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // A menu item's text is its label, then a tab and the shortcut, drawn apart.
            QStyleOptionMenuItem copy = *item;
            const qsizetype tab = copy.text.indexOf(QLatin1Char('\t'));
            const QString label = tab < 0 ? copy.text : copy.text.left(tab);
            copy.text = directed(label, copy.direction) + (tab < 0 ? QString() : copy.text.mid(tab));
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    if (element == CE_ItemViewItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            QStyleOptionViewItem copy = *item;
            copy.text = directed(copy.text, copy.direction);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

} // namespace quilkit
