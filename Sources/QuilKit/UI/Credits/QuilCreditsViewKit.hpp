#pragma once

#include "QuilKit/Cloud/Credits/QuilCreditsHealthStatus.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/Tokens/QuilColor.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace quilkit {

// Small pieces the credits views share: their texts, labels, symbols and health colours.
// GUI thread only (labels, fonts); the text functions are pure.
struct QuilCreditsViewKit {
    // The English/Turkish pair in `language`, through quilText with no key.
    static QString text(std::string_view en, std::string_view tr, QuilLanguage language);
    // "cr" / "kr".
    static QString creditUnit(QuilLanguage language);
    // The host of the account portal's default address, named in sentences and placeholders.
    static QString portalHost();
    // The form of a connection token the portal issues, shown in the paste field's placeholder.
    static constexpr std::string_view connectionTokenPrefix = "lmg_";

    // A plain-text label (outside text never becomes markup) in the font and colour given.
    static QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    static void setLabelColor(QLabel* label, const QColor& color);
    // A label showing a symbol of the table, `px` square, in `color`.
    static QLabel* symbol(const QString& name, const QColor& color, int px, QWidget* parent = nullptr);
    static void setSymbol(QLabel* label, const QString& name, const QColor& color, int px);
    // A 1 px `borderSubtle` line across the width.
    static QWidget* divider(QWidget* parent = nullptr);

    // A token at `opacity` times its own.
    static QColor opacity(const QuilColor& color, double opacity);

    // The health dot, the pill's border and the warning triangle (invalid: not shown).
    static QColor healthDotColor(QuilCreditsHealthStatus health);
    static QColor healthBorderColor(QuilCreditsHealthStatus health);
    static QColor healthTriangleColor(QuilCreditsHealthStatus health);

    // `text` made safe for a tooltip, which Qt renders as rich text when it looks like markup.
    static QString tooltipText(const QString& text);
};

} // namespace quilkit
