/*
 * Implements the feedback button on top of the glass button. The constructor picks the labelled
 * look's font, fills the texts through applyTexts and wires clicks to openPage. For labeledPill,
 * sizing, painting and hit testing fall through to the glass button; for compactIcon they are
 * computed here from compactGlyphSide and the padding constants. setLanguage only rewrites the
 * tooltip, label and accessible name when one of them changes. openPage asks the feedback service
 * to open the page and raises browserUnavailable only when an address existed but opening it
 * failed.
 */
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"

#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Design/QuilButtonLabel.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <QPainter>

#include <cmath>

namespace quilkit {

QuilFeedbackButton::QuilFeedbackButton(std::string appName, QuilAppVersion version, QuilFeedbackKind kind,
                                       QuilLanguage language, QuilFeedbackButtonStyle style,
                                       std::optional<std::string> baseURL, QWidget* parent)
    : QuilGlassButton(QString(), symbolName(), false, parent), appName_(std::move(appName)),
      version_(std::move(version)), kind_(kind), language_(language), style_(style), baseURL_(std::move(baseURL)) {
    if (style_ == QuilFeedbackButtonStyle::labeledPill) {
        // The label's own caption font shows, not the glass style's 12.5.
        QFont caption = QuilTextStyle::caption();
        caption.setWeight(QFont::Medium);
        setFont(caption);
    }
    setCursor(Qt::PointingHandCursor);
    // Runs after the font is set, so the first size computation already uses the caption font.
    applyTexts();
    connect(this, &QAbstractButton::clicked, this, [this] { openPage(); });
}

QString QuilFeedbackButton::helpText(QuilLanguage language) {
    return QString::fromStdString(quilText("Listening to you — Report a bug or share an idea",
                                           "Sizi dinliyoruz — Hata bildir veya fikir paylaş", language));
}

QString QuilFeedbackButton::title(QuilLanguage language) {
    return QString::fromStdString(quilText("Send Feedback & Ideas", "Geri Bildirim & Fikir Gönder", language));
}

QString QuilFeedbackButton::symbolName() { return QStringLiteral("bubble.left.and.exclamationmark.bubble.right"); }

void QuilFeedbackButton::setLanguage(QuilLanguage language) {
    language_ = language;
    applyTexts();
}

void QuilFeedbackButton::applyTexts() {
    const QString help = helpText(language_);
    // labeledPill shows the title as its text and leaves the accessible name empty; compactIcon
    // has no text, so the help text becomes its accessible name for screen readers.
    const bool labeled = style_ == QuilFeedbackButtonStyle::labeledPill;
    const QString label = labeled ? title(language_) : QString();
    const QString name = labeled ? QString() : help;
    // Hosts set the language on every change of what they show; texts that stay are neither laid
    // out nor drawn again.
    if (help == toolTip() && label == text() && name == accessibleName()) {
        return;
    }
    setToolTip(help);
    setText(label);
    setAccessibleName(name);
    // A new label changes the pill's sizeHint width, so the layout has to ask again.
    updateGeometry();
    update();
}

void QuilFeedbackButton::openPage() {
    // A failed open alone is not reported: webFeedbackURL is asked again, and the signal fires
    // only when an address could be formed, so a page with no address stays silent.
    if (!QuilFeedbackService::openInBrowser(appName_, version_, kind_, language_, baseURL_) &&
        QuilFeedbackService::webFeedbackURL(appName_, version_, kind_, language_, baseURL_)) {
        Q_EMIT browserUnavailable();
    }
}

qreal QuilFeedbackButton::compactGlyphSide() {
    // The symbol set in 10 px semibold text is about as wide as a fifth more than the text is
    // tall (two speech bubbles side by side); the font's glyph is square and carries its own
    // margin, so at the letters' height it shrank to a blob.
    return std::ceil(QuilButtonLabel::symbolSize(quilFont(compactSymbolSize, QuilFontWeight::semibold)) * 1.2);
}

// The pill sizes itself from its label; the compact look only from the glyph and fixed padding.
QSize QuilFeedbackButton::sizeHint() const {
    if (style_ == QuilFeedbackButtonStyle::labeledPill) {
        return QuilGlassButton::sizeHint();
    }
    const qreal side = compactGlyphSide();
    // Width is glyph side plus 6.5 px each side, height glyph side plus 3 px each side, each
    // rounded up; a 14 px glyph gives 27 × 20.
    return {static_cast<int>(std::ceil(side + 2 * compactHorizontalPadding)),
            static_cast<int>(std::ceil(side + 2 * compactVerticalPadding))};
}

// Equal to sizeHint, so layouts never squeeze the compact capsule below its glyph.
QSize QuilFeedbackButton::minimumSizeHint() const { return sizeHint(); }

void QuilFeedbackButton::paintEvent(QPaintEvent* event) {
    if (style_ == QuilFeedbackButtonStyle::labeledPill) {
        QuilGlassButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Only a disabled state dims the compact look; unlike the icon button it shows no pressed
    // opacity.
    if (!isEnabled()) {
        painter.setOpacity(quilDisabledOpacity);
    }
    const QRectF bounds = rect();
    const qreal radius = quilCapsuleRadius(bounds);
    quilFillRounded(painter, bounds, radius, quilColor(QuilGlassTokens::surface2()));
    quilStrokeInside(painter, bounds, radius, quilColor(QuilGlassTokens::borderSubtle()));
    const qreal side = compactGlyphSide();
    // The glyph square is centred in the bounds, so extra width from a layout becomes equal margin
    // on both sides.
    QuilSymbol::paint(painter, QRectF((bounds.width() - side) / 2, (bounds.height() - side) / 2, side, side), symbolName(),
                      quilColor(QuilGlassTokens::textSecondary()));
}

bool QuilFeedbackButton::hitButton(const QPoint& position) const {
    if (style_ == QuilFeedbackButtonStyle::labeledPill) {
        return QuilGlassButton::hitButton(position);
    }
    // The press position is moved half a pixel to the pixel's centre before testing it against the
    // capsule path, so clicks in the square corners outside the rounded ends do not press the
    // button.
    return quilCapsulePath(QRectF(rect())).contains(QPointF(position) + QPointF(0.5, 0.5));
}

} // namespace quilkit
