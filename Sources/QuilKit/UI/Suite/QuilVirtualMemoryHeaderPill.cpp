/*
 * Draws and runs the header capsule for the memory state. Each setter stores its input and calls
 * refresh, which recomputes the text and tooltip from the static helpers and asks for a new layout
 * and repaint. paintEvent recomputes the colour and symbol from the stored summary on every paint.
 * A click goes through tapped, which calls the host's callback when there is one and otherwise
 * launches the memory sibling on a detached thread. sizeHint, paintEvent and hitButton all work
 * from the same padding constants and the same capsule shape, so what is measured, drawn and
 * clickable line up.
 */
#include "QuilKit/UI/Suite/QuilVirtualMemoryHeaderPill.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <thread>

namespace quilkit {
namespace {

// Pixel sizes shared by sizeHint and paintEvent, so the measured pieces and the drawn pieces
// match: padding, then dot, gap, symbol, gap and title.
constexpr qreal dotSide = 6;
constexpr qreal symbolSide = 10;
constexpr qreal spacing = 5;
constexpr qreal horizontalPadding = 9;
constexpr qreal verticalPadding = 4;

// One font for both measuring and drawing the title; using a different one in either place would
// clip the title or leave slack.
QFont titleFont() { return quilFont(11, QuilFontWeight::semibold, QuilFontDesign::monospaced); }

} // namespace

QuilVirtualMemoryHeaderPill::QuilVirtualMemoryHeaderPill(QuilVirtualMemorySummary summary, QuilLanguage language,
                                                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), summary_(std::move(summary)), language_(language), onTap_(std::move(onTap)) {
    // Fixed both ways so the pill keeps exactly its sizeHint. refresh runs before the first
    // layout, so that hint already includes the title.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &QuilVirtualMemoryHeaderPill::tapped);
    refresh();
}

bool QuilVirtualMemoryHeaderPill::vmActive(const QuilVirtualMemorySummary& summary) {
    return summary.isQuilRAMVirtualExpansionActive();
}

// The order of the checks decides overlaps: critical with a pool mounted gives danger, warning
// with a pool mounted gives violet, and warning alone gives the warning colour.
QuilColor QuilVirtualMemoryHeaderPill::dotColor(const QuilVirtualMemorySummary& summary) {
    if (summary.pressureLevel == "critical") {
        return QuilGlassTokens::danger();
    }
    if (vmActive(summary)) {
        return QuilColor::rgb255(169, 139, 255);
    }
    if (summary.pressureLevel == "warning") {
        return QuilGlassTokens::warning();
    }
    return QuilColor::rgb255(56, 232, 255);
}

std::string QuilVirtualMemoryHeaderPill::pillTitle(const QuilVirtualMemorySummary& summary, QuilLanguage language) {
    const std::string badge = summary.compactBadgeText();
    // An empty compact badge gives the " ON" suffix; otherwise ": " and the badge follow the
    // localized prefix.
    return quilText("VM", "Sanal Bellek", language) + (badge.empty() ? std::string(" ON") : ": " + badge);
}

std::string QuilVirtualMemoryHeaderPill::symbolName(const QuilVirtualMemorySummary& summary) {
    return vmActive(summary) ? "externaldrive.badge.timemachine" : "memorychip";
}

std::string QuilVirtualMemoryHeaderPill::helpText(QuilLanguage language) {
    return quilText("Virtual Memory active — click to open QuilRAM",
                    "Sanal Bellek aktif — QuilRAM ile yönetmek için tıklayın", language);
}

void QuilVirtualMemoryHeaderPill::setSummary(QuilVirtualMemorySummary summary) {
    summary_ = std::move(summary);
    refresh();
}

void QuilVirtualMemoryHeaderPill::setLanguage(QuilLanguage language) {
    language_ = language;
    refresh();
}

void QuilVirtualMemoryHeaderPill::setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

void QuilVirtualMemoryHeaderPill::refresh() {
    setText(QString::fromStdString(pillTitle(summary_, language_)));
    setToolTip(QString::fromStdString(helpText(language_)));
    // The title's width feeds sizeHint, so a new title needs a new geometry and not only a
    // repaint.
    updateGeometry();
    update();
}

void QuilVirtualMemoryHeaderPill::tapped() {
    // A copy: the host may replace the callback from inside it.
    if (const auto callback = onTap_) {
        callback();
        return;
    }
    // Off the GUI thread: finding the running sibling walks every process and asks the bus.
    std::thread([] { QuilSuiteApp(QuilSuiteApp::quilRAM).launch(); }).detach();
}

QSize QuilVirtualMemoryHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    // 44 pixels of fixed pieces plus the title's advance. For example, a title 60.3 wide gives
    // 104.3, which is rounded up to 105.
    const qreal width = 2 * horizontalPadding + dotSide + spacing + symbolSide + spacing + metrics.horizontalAdvance(text());
    // The taller of the symbol and one text line, plus 4 above and 4 below.
    const qreal height = 2 * verticalPadding + std::max(symbolSide, metrics.height());
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize QuilVirtualMemoryHeaderPill::minimumSizeHint() const { return sizeHint(); }

void QuilVirtualMemoryHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QuilColor token = dotColor(summary_);
    const QColor ink = quilColor(token);
    QColor fill = ink;
    // The fill and the border reuse the dot colour at 20 % and 45 % of the token's own alpha.
    fill.setAlphaF(static_cast<float>(token.alpha * 0.2));
    QColor border = ink;
    border.setAlphaF(static_cast<float>(token.alpha * 0.45));

    const QRectF box(rect());
    const qreal radius = quilCapsuleRadius(box);
    quilFillRounded(painter, box, radius, fill);
    quilStrokeInside(painter, box, radius, border);

    const QRectF content = box.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const qreal middle = content.center().y();
    qreal x = content.left();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(x, middle - dotSide / 2, dotSide, dotSide));
    x += dotSide + spacing;
    QuilSymbol::paint(painter, QRectF(x, middle - symbolSide / 2, symbolSide, symbolSide),
                      QString::fromStdString(symbolName(summary_)), ink);
    x += symbolSide + spacing;
    painter.setPen(ink);
    painter.setFont(titleFont());
    // The title takes what remains of the content box. When the pill is narrower than its hint,
    // the title is cut with an ellipsis instead of overflowing.
    const QRectF titleBox(x, content.top(), content.right() - x + 1, content.height());
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, titleBox.width()));
}

bool QuilVirtualMemoryHeaderPill::hitButton(const QPoint& position) const {
    // Only points inside the capsule count, so the transparent corners take no clicks. The
    // half-pixel shift tests each pixel's centre.
    return quilCapsulePath(QRectF(rect())).contains(QPointF(position) + QPointF(0.5, 0.5));
}

} // namespace quilkit
