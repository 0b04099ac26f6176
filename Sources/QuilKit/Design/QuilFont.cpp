/*
 * Builds the suite's fonts from design sizes in logical pixels, turning them into fractional point
 * sizes through the primary screen's logical DPI and mapping the weight enum onto Qt's weights.
 * The named text styles are fixed calls of quilFont. The language-name font appends one Noto CJK
 * family after the base families, and quilEffectiveFont lets a font set with setFont win. The
 * label helpers make plain-text labels, coloured through palette roles or, for tiles, through
 * their own style sheet.
 */
#include "QuilKit/Design/QuilFont.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace quilkit {
namespace {

// Falls back to 96 when there is no screen or its DPI is not positive; at 96, 12.5 px becomes
// 9.375 pt.
qreal logicalDpi() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const qreal dpi = screen->logicalDotsPerInchY();
        if (dpi > 0) {
            return dpi;
        }
    }
    return 96;
}

// Regular, and any value not listed, maps to QFont::Normal.
QFont::Weight qtWeight(QuilFontWeight weight) {
    switch (weight) {
    case QuilFontWeight::medium: return QFont::Medium;
    case QuilFontWeight::semibold: return QFont::DemiBold;
    case QuilFontWeight::bold: return QFont::Bold;
    case QuilFontWeight::regular: break;
    }
    return QFont::Normal;
}

} // namespace

QFont quilFont(qreal size, QuilFontWeight weight, QuilFontDesign design) {
    // Standard and rounded both start from the application font; only monospaced takes the
    // system's fixed font.
    QFont font = design == QuilFontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                      : QGuiApplication::font();
    // setPixelSize would round 12.5 to an integer and setPointSizeF(px) would be a third too big.
    font.setPointSizeF(size * 72.0 / logicalDpi());
    font.setWeight(qtWeight(weight));
    return font;
}

QFont QuilTextStyle::headline() { return quilFont(13, QuilFontWeight::bold); }
QFont QuilTextStyle::callout() { return quilFont(12); }
QFont QuilTextStyle::subheadline() { return quilFont(11); }
QFont QuilTextStyle::caption() { return quilFont(10); }
QFont QuilTextStyle::caption2() { return quilFont(10); }

QFont quilLanguageNameFont(const QFont& base, QuilLanguage language) {
    QString face;
    // Only these four languages get an extra face; any other, or a face that is not installed,
    // returns base unchanged.
    switch (language.value()) {
    case QuilLanguage::zhHans: face = QStringLiteral("Noto Sans CJK SC"); break;
    case QuilLanguage::zhHant: face = QStringLiteral("Noto Sans CJK TC"); break;
    case QuilLanguage::ja: face = QStringLiteral("Noto Sans CJK JP"); break;
    case QuilLanguage::ko: face = QStringLiteral("Noto Sans CJK KR"); break;
    default: return base;
    }
    if (!QFontDatabase::hasFamily(face)) {
        return base;
    }
    // Later families of a font are its first fallbacks: the Latin part of the name stays in the
    // base face. Han and Hangul need no OpenType shaping, so trying the base face first for them
    // costs no warning.
    QStringList families = base.families();
    // families() can be empty for a font given a single family, so that family is put first to
    // keep the base face ahead of the CJK one.
    if (families.isEmpty()) {
        families.push_back(base.family());
    }
    families.push_back(face);
    QFont font = base;
    font.setFamilies(families);
    return font;
}

QFont quilEffectiveFont(const QWidget& widget, const QFont& componentFont) {
    // WA_SetFont is set only when setFont was called on the widget itself, not for a font it
    // inherits.
    return widget.testAttribute(Qt::WA_SetFont) ? widget.font() : componentFont;
}

QLabel* quilPlainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                       std::initializer_list<QPalette::ColorRole> roles) {
    auto* label = new QLabel(parent);
    // The format is fixed before the text is set, so text that looks like markup is shown as
    // written.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    quilSetLabelColor(label, color, roles);
    return label;
}

void quilSetLabelColor(QLabel* label, const QColor& color, std::initializer_list<QPalette::ColorRole> roles) {
    QPalette palette = label->palette();
    // Only the listed roles change, in a copy of the label's palette that is then set back.
    for (const QPalette::ColorRole role : roles) {
        palette.setColor(role, color);
    }
    label->setPalette(palette);
}

QLabel* quilTileLabel(const QString& text, const QFont& font, const QColor& color, int maxLines) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(color.name(QColor::HexArgb)));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setWordWrap(maxLines > 1);
    if (maxLines > 1) {
        // Capped at maxLines line spacings plus 2 px: a line spacing of 15 and 2 lines gives 32.
        // With maxLines of 1 or less the label neither wraps nor gets a cap.
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
    }
    return label;
}

} // namespace quilkit
