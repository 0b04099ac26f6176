/*
 * Keeps a fixed-size capsule button whose label, tooltip and health are recomputed in sync, which
 * runs at construction, on each queued store change and on each language revision. Painting and
 * sizeHint read only the cached health_ and text(). A click toggles the popover flag in the UI
 * state object, and that flag's change signal is the only path that opens or closes the popover.
 * The popover is a separate window deleted on close; the pill learns of its hiding through an
 * event filter and of its destruction through destroyed, and both reset the flag, keeping flag and
 * popover paired.
 */
#include "QuilKit/UI/Credits/QuilCreditsHeaderPill.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPillUIState.hpp"
#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

// These pixel sizes are shared by sizeHint and paintEvent, so the measured and the drawn layout
// stay equal.
constexpr qreal dotSide = 7;
constexpr qreal triangleSide = 10;
constexpr qreal spacing = 5;
constexpr qreal horizontalPadding = 9;
constexpr qreal verticalPadding = 4.5;
constexpr int popoverGap = 6;

// Every other status shows just the dot and the label.
bool showsTriangle(QuilCreditsHealthStatus health) {
    return health == QuilCreditsHealthStatus::warning || health == QuilCreditsHealthStatus::critical;
}

} // namespace

QuilCreditsHeaderPill::QuilCreditsHeaderPill(QuilCreditsAccountStore& store, const QColor& accentColor,
                                             std::optional<QuilLanguage> language, QWidget* parent)
    : QAbstractButton(parent), store_(store), accentColor_(accentColor), languageOverride_(language),
      uiState_(new QuilCreditsHeaderPillUIState(this)), watcher_(new QuilCreditsStoreWatcher(store, this)) {
    // A fixed policy makes layouts give the pill exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this,
            [this] { uiState_->setPopoverPresented(!uiState_->isPopoverPresented()); });
    connect(uiState_, &QuilCreditsHeaderPillUIState::popoverPresentedChanged, this, &QuilCreditsHeaderPill::presentPopover);
    connect(watcher_, &QuilCreditsStoreWatcher::storeChanged, this, &QuilCreditsHeaderPill::sync);
    connect(uiState_, &QuilLanguageAwareUIState::languageRevisionChanged, this, &QuilCreditsHeaderPill::sync);
    sync();
}

QuilCreditsHeaderPill::~QuilCreditsHeaderPill() {
    // The popover is a separate window: it goes with the pill. Its filter goes first, so the
    // events of its own teardown never reach a pill half destroyed, nor a popover already one.
    QuilCreditsWalletPopover* popover = popover_.data();
    // Clearing the guarded pointer before deleting matters: the destroyed handler then resets the
    // flag, presentPopover(false) finds no popover, and no close reaches the window being deleted.
    popover_.clear();
    if (popover != nullptr) {
        popover->removeEventFilter(this);
        delete popover;
    }
}

QuilCreditsWalletPopover* QuilCreditsHeaderPill::popover() const { return popover_.data(); }

QuilLanguage QuilCreditsHeaderPill::resolvedLanguage() const {
    (void)uiState_->languageRevision();
    return languageOverride_.value_or(QuilLanguage::current());
}

QString QuilCreditsHeaderPill::pillLabel() const {
    const QuilLanguage l = resolvedLanguage();
    const auto& profile = store_.profile();
    // For balances under 100, the formatter shows up to two decimals; larger ones show none. For
    // example, 12.5 gives "12.5" and 250.7 gives "251" in English.
    if (store_.isSignedIn() && profile) {
        return QString::fromStdString(QuilCreditsUIFormatter::formatCredits(profile->creditsAvailable(), l)) +
               QLatin1Char(' ') + Kit::creditUnit(l);
    }
    return Kit::text("Credits", "Kredi", l);
}

QString QuilCreditsHeaderPill::tooltipText() const {
    const QuilLanguage l = resolvedLanguage();
    const QString host = Kit::portalHost();
    const auto& profile = store_.profile();
    if (!profile || !store_.isSignedIn()) {
        const std::string name = host.toStdString();
        return Kit::text("Connect your " + name + " shared credits wallet", name + " ortak kredi cüzdanınızı bağlayın", l);
    }
    QString text = QString::fromStdString(QuilCreditsUIFormatter::formatCredits(profile->creditsAvailable(), l)) +
                   QLatin1Char(' ') + Kit::creditUnit(l) + QStringLiteral(" · ");
    // An email that is absent or empty is replaced by the portal host.
    text += profile->email && !profile->email->empty() ? QString::fromStdString(*profile->email) : host;
    // Only the first warning is appended, keeping the tooltip to one line.
    const auto warnings = store_.budgetWarnings();
    if (!warnings.empty()) {
        text += QStringLiteral(" — ") + QString::fromStdString(warnings.front().message);
    }
    return text;
}

void QuilCreditsHeaderPill::sync() {
    health_ = store_.healthStatus();
    setText(pillLabel());
    setToolTip(Kit::tooltipText(tooltipText()));
    // The label's width and the triangle's presence both change the size hint, so the layout is
    // told to ask again.
    updateGeometry();
    update();
}

QFont QuilCreditsHeaderPill::labelFont() const {
    return quilEffectiveFont(*this, quilFont(11.5, QuilFontWeight::semibold, QuilFontDesign::rounded));
}

QSize QuilCreditsHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // Width is dot + gap + rounded-up text width, plus gap + triangle when warning, plus padding
    // on both sides. A 40.2 px label gives 7+5+41 = 53, then 68 with the triangle, then 86. Height
    // is the largest of the ceiled font height, 7 and 10, plus 9.
    qreal width = dotSide + spacing + std::ceil(metrics.horizontalAdvance(text()));
    if (showsTriangle(health_)) {
        width += spacing + triangleSide;
    }
    const qreal height = std::max({std::ceil(metrics.height()), dotSide, triangleSide});
    return {static_cast<int>(std::ceil(width + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(height + 2 * verticalPadding))};
}

// The minimum equals the hint, so the pill is never squeezed below its content.
QSize QuilCreditsHeaderPill::minimumSizeHint() const { return sizeHint(); }

bool QuilCreditsHeaderPill::hitButton(const QPoint& position) const {
    // Only points inside the capsule count as clicks, not the bounding rectangle's corners; the
    // half-pixel offset tests each pixel's centre.
    return quilCapsulePath(QRectF(rect())).contains(QPointF(position) + QPointF(0.5, 0.5));
}

void QuilCreditsHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // The reduced opacity applies to everything drawn after it: fill, border, dot, text and
        // triangle.
        painter.setOpacity(quilDisabledOpacity);
    }
    const QRectF bounds = rect();
    const qreal radius = quilCapsuleRadius(bounds);
    quilFillRounded(painter, bounds, radius, quilColor(QuilGlassTokens::surface2()));
    quilStrokeInside(painter, bounds, radius, Kit::healthBorderColor(health_));

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = std::ceil(metrics.horizontalAdvance(text()));
    const qreal centreY = bounds.center().y();
    // x starts at the leading padding. advance returns a piece's left edge and moves x past that
    // piece and a gap, leftwards in right-to-left. In left-to-right, the dot starts at 9 and the
    // text at 21.
    qreal x = rightToLeft ? bounds.right() - horizontalPadding : horizontalPadding;
    auto advance = [&](qreal width) {
        const qreal left = rightToLeft ? x - width : x;
        x = rightToLeft ? x - width - spacing : x + width + spacing;
        return left;
    };

    painter.setPen(Qt::NoPen);
    painter.setBrush(Kit::healthDotColor(health_));
    painter.drawEllipse(QRectF(advance(dotSide), centreY - dotSide / 2, dotSide, dotSide));
    painter.setFont(font);
    painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
    // The label keeps its own reading order: in a right-to-left window "2,500 cr" must not turn
    // into "cr 2,500"; only the pieces around it are mirrored.
    painter.setLayoutDirection(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.drawText(QRectF(advance(textWidth), bounds.top(), textWidth, bounds.height()),
                     Qt::AlignCenter | Qt::TextSingleLine, text());
    if (showsTriangle(health_)) {
        QuilSymbol::paint(painter, QRectF(advance(triangleSide), centreY - triangleSide / 2, triangleSide, triangleSide),
                          QStringLiteral("exclamationmark.triangle.fill"), Kit::healthTriangleColor(health_));
    }
}

void QuilCreditsHeaderPill::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    store_.refreshIfStale(300);
}

bool QuilCreditsHeaderPill::eventFilter(QObject* watched, QEvent* event) {
    // When the popover hides, the flag is reset, and presentPopover(false) then only closes a
    // window that is already hidden.
    if (event->type() == QEvent::Hide && watched == popover_.data()) {
        uiState_->setPopoverPresented(false);
    }
    return QAbstractButton::eventFilter(watched, event);
}

void QuilCreditsHeaderPill::presentPopover(bool presented) {
    if (!presented) {
        // Closing deletes the popover (WA_DeleteOnClose), which empties popover_.
        if (popover_) {
            popover_->close();
        }
        return;
    }
    // A repeated request while the popover is shown does not build a second one.
    if (popover_ && popover_->isVisible()) {
        return;
    }
    // The popover's language is fixed now: it does not follow later changes while open.
    auto* popover = new QuilCreditsWalletPopover(store_, accentColor_, resolvedLanguage(), this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The click outside that closes the popover is not handed on: on the pill it would reopen it.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    // However it closes (a click outside, Escape, the host), the pill's flag follows.
    popover->installEventFilter(this);
    // This resets the flag even if the popover is deleted without a Hide event reaching the
    // filter.
    connect(popover, &QObject::destroyed, this, [this] { uiState_->setPopoverPresented(false); });
    popover_ = popover;
    // The size is settled first, so the centring below uses the popover's real width.
    popover->adjustSize();
    // The popover is centred under the pill and sits popoverGap pixels below it.
    QPoint origin = mapToGlobal(QPoint(width() / 2 - popover->width() / 2, height() + popoverGap));
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        // Its left edge is kept on the screen. With room 0…1919 and a popover 300 wide, x = 1800
        // becomes 1619. max() keeps the upper bound at or above room.left(), so a popover wider
        // than the screen is pinned to the left edge.
        origin.setX(std::clamp(origin.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
    }
    popover->move(origin);
    popover->show();
}

} // namespace quilkit
