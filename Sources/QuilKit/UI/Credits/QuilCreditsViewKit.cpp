/*
 * Shared helpers for the credits views: bilingual texts through quilText, the credit unit, the
 * portal host, plain labels and symbol labels, a hairline divider, the colours for each health
 * status, and tooltips that never turn into markup. Most helpers are stateless wrappers over the
 * design and localization layers. The label helpers and label roles used here are what
 * QuilCreditsWalletPopover and QuilDisclosureButton build their rows from. Colours come from
 * QuilGlassTokens through quilColor, so a token change reaches every credits view at once.
 */
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"

#include <QLabel>

#include <cmath>
#include <string>

namespace quilkit {

// No key is passed, so the result rests only on the English and Turkish texts and `language`.
QString QuilCreditsViewKit::text(std::string_view en, std::string_view tr, QuilLanguage language) {
    return QString::fromStdString(quilText(en, tr, std::nullopt, language));
}

QColor QuilCreditsViewKit::opacity(const QuilColor& color, double opacity) { return quilColor(color, opacity); }

QString QuilCreditsViewKit::creditUnit(QuilLanguage language) { return text("cr", "kr", language); }

// When the default portal address parses, only its host is kept; when it does not, the whole
// address string is returned so sentences still name something.
QString QuilCreditsViewKit::portalHost() {
    const auto url = QuilUrl::parse(QuilCreditsAccountManager::defaultPortalURL);
    return QString::fromStdString(url ? url->host : std::string(QuilCreditsAccountManager::defaultPortalURL));
}

namespace {

// A label inside a button takes the button's roles (ButtonText), so every text role is set.
constexpr std::initializer_list<QPalette::ColorRole> creditsLabelRoles = {QPalette::WindowText, QPalette::Text,
                                                                          QPalette::ButtonText};

} // namespace

// Passing creditsLabelRoles makes the colour hold even when the label sits inside a button.
QLabel* QuilCreditsViewKit::label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    return quilPlainLabel(text, font, color, parent, creditsLabelRoles);
}

// The same role list as `label` is used, so a recolour reaches every role the first colouring set.
void QuilCreditsViewKit::setLabelColor(QLabel* label, const QColor& color) {
    quilSetLabelColor(label, color, creditsLabelRoles);
}

QLabel* QuilCreditsViewKit::symbol(const QString& name, const QColor& color, int px, QWidget* parent) {
    auto* label = new QLabel(parent);
    setSymbol(label, name, color, px);
    return label;
}

// The property records the symbol name on the label, so the current symbol can be read back from
// the widget later. The fixed size keeps the layout from stretching the pixmap's cell.
void QuilCreditsViewKit::setSymbol(QLabel* label, const QString& name, const QColor& color, int px) {
    label->setPixmap(QuilSymbol::pixmap(name, color, px));
    label->setFixedSize(px, px);
    label->setProperty("quilSymbol", name);
}

// A rounded panel with radius 0 and no border colour, fixed to 1 px high and expanding sideways,
// serves as a full-width line.
QWidget* QuilCreditsViewKit::divider(QWidget* parent) {
    auto* line = new QuilRoundedPanel(quilColor(QuilGlassTokens::borderSubtle()), QColor(), 0, parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QColor QuilCreditsViewKit::healthDotColor(QuilCreditsHealthStatus health) {
    switch (health) {
    case QuilCreditsHealthStatus::disconnected: return quilColor(QuilGlassTokens::textMuted());
    case QuilCreditsHealthStatus::healthy: return quilColor(QuilGlassTokens::success());
    case QuilCreditsHealthStatus::warning: return quilColor(QuilGlassTokens::warning());
    case QuilCreditsHealthStatus::critical: return quilColor(QuilGlassTokens::danger());
    }
    // Reached only for a value outside the four listed cases, which then shows like disconnected.
    return quilColor(QuilGlassTokens::textMuted());
}

QColor QuilCreditsViewKit::healthBorderColor(QuilCreditsHealthStatus health) {
    switch (health) {
    case QuilCreditsHealthStatus::warning: return opacity(QuilGlassTokens::warning(), 0.55);
    case QuilCreditsHealthStatus::critical: return opacity(QuilGlassTokens::danger(), 0.65);
    // Disconnected and healthy both fall here and keep the normal subtle border.
    default: return quilColor(QuilGlassTokens::borderSubtle());
    }
}

QColor QuilCreditsViewKit::healthTriangleColor(QuilCreditsHealthStatus health) {
    switch (health) {
    case QuilCreditsHealthStatus::warning: return quilColor(QuilGlassTokens::warning());
    case QuilCreditsHealthStatus::critical: return quilColor(QuilGlassTokens::danger());
    // A default QColor is invalid, which callers take to mean no triangle.
    default: return {};
    }
}

QString QuilCreditsViewKit::tooltipText(const QString& text) {
    // An empty tooltip stays empty instead of becoming a bare "<qt></qt>" wrapper.
    if (text.isEmpty()) {
        return text;
    }
    // Escaped text inside an explicit rich-text wrapper shows every character as typed, "<b>"
    // included, whatever Qt::mightBeRichText would have guessed.
    QString escaped = text.toHtmlEscaped();
    // Escaping leaves newlines alone, and rich text would fold them into spaces, so each one
    // becomes an explicit line break. Example: "a<b\nc" becomes "<qt>a&lt;b<br>c</qt>".
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

} // namespace quilkit
