/*
 * Draws a banner for an offload run by hand from the snapshot in progress_, with only two child
 * widgets: the spinner and the current Cancel or dismiss button. The static functions turn a
 * snapshot into texts, colours, pills and sizes. layoutFor computes every rectangle for a given
 * width and is rerun, not cached, by paintEvent, placeControls, heightForWidth and barRect. Each
 * setter stores its field and calls rebuildControls. That swaps the button when the wanted kind
 * changes, refreshes its text and font, shows or hides the spinner, then asks the parent layout
 * for a new size, repositions the children and schedules a repaint.
 */
#include "QuilKit/UI/Suite/QuilOffloadProgressBanner.hpp"

#include "QuilKit/Design/QuilAdaptiveGrid.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPercent.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace quilkit {
namespace {

// Turns a UTF-8 std::string into a QString for Qt text calls.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The dismiss cross: a bare symbol, no panel of its own.
class SymbolButton final : public QAbstractButton {
public:
    // Fixed size policy, so a layout keeps the cross at its sizeHint instead of stretching it.
    SymbolButton(QString symbol, qreal px, QColor color, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), px_(px), color_(color) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The symbol size rounded up plus 6: a 9.5 symbol gives a 16 by 16 button, leaving 3
        // pixels around the glyph.
        const int side = static_cast<int>(std::ceil(px_)) + 6;
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The only pressed look is drawing the whole button at 78% opacity.
        if (isDown()) {
            painter.setOpacity(0.78);
        }
        const QRectF box(rect());
        // The symbol keeps its own px square, centred, whatever size the button is given.
        QuilSymbol::paint(painter, QRectF(box.center().x() - px_ / 2, box.center().y() - px_ / 2, px_, px_), symbol_,
                          color_);
    }

private:
    QString symbol_;
    qreal px_;
    QColor color_;
};

// Up to `maxLines` lines of `text` wrapped at `width`; the last one cut with an ellipsis when
// more text follows.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines) {
    // Each entry is one visual line, ready to draw as is.
    QStringList lines;
    // Empty text or a width of 0 or less gives no lines, and layoutFor then leaves out the detail
    // block entirely.
    if (text.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when no word boundary fits, so one long token still wraps instead of
    // overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Creates lines one by one until the layout runs out of text or the line limit is reached.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last allowed line takes everything from its start onward, collapsed to single spaces
        // and elided at width. With maxLines 1 the whole text becomes one elided line. A maxLines
        // of 0 or less never matches, so every wrapped line is kept.
        if (lines.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimmed so the space left at a wrap point does not count as part of the line.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    // Reached on both the normal end and the early break, so beginLayout is always paired.
    layout.endLayout();
    return lines;
}

// All the fonts for one mode, built fresh by fontsFor on each call and never stored.
struct Fonts {
    QFont badge, title, bytes, percent, detail, pill, pillSemibold, button;
};

// The size lambda picks the compact or the full point size; the two pill fonts are 9.5 in both
// modes.
Fonts fontsFor(bool compact) {
    const auto size = [compact](qreal small, qreal large) { return compact ? small : large; };
    return {quilFont(size(9, 9.5), QuilFontWeight::bold, QuilFontDesign::monospaced),
            quilFont(size(11, 12.5), QuilFontWeight::semibold),
            quilFont(size(9.5, 10.5), QuilFontWeight::semibold, QuilFontDesign::monospaced),
            quilFont(size(10.5, 11.5), QuilFontWeight::bold, QuilFontDesign::monospaced),
            quilFont(size(9.5, 10.5), QuilFontWeight::regular, QuilFontDesign::monospaced),
            quilFont(9.5),
            quilFont(9.5, QuilFontWeight::semibold),
            quilFont(size(9.5, 10.5), QuilFontWeight::semibold)};
}

// Gap between neighbouring header items, in both modes.
constexpr qreal headerSpacing = 8;
// Smallest pill cell width; it feeds both the pill grid and the full-mode sizeHint.
constexpr qreal pillMinimumWidth = 135;
constexpr qreal pillSpacing = 6;
constexpr qreal pillSymbol = 9.5;

} // namespace

// Every rectangle of the banner for one width, in widget coordinates. A part that is absent keeps
// its empty default rectangle (bytes, button, detail), and height includes the bottom padding.
struct QuilOffloadProgressBanner::Geometry {
    QRectF icon, badge, title, bytes, percent, button, bar, detail;
    QString titleText;
    QStringList detailLines;
    std::vector<QRectF> pills;
    qreal height = 0;
};

QuilOffloadProgressBanner::QuilOffloadProgressBanner(QuilRAMOffloadLiveProgress progress, QuilLanguage language,
                                                     bool compact, std::function<void()> onCancel,
                                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), progress_(std::move(progress)), language_(language), compact_(compact),
      onCancel_(std::move(onCancel)), onDismiss_(std::move(onDismiss)) {
    // Height-for-width is on, so a parent layout asks heightForWidth for the height that fits a
    // given width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The spinner exists before the first rebuildControls, so its visibility and geometry are set
    // in that same pass.
    auto* spinner = new QuilSpinner(QuilSpinnerSize::small, this);
    spinner->setObjectName(QStringLiteral("spinner"));
    spinner_ = spinner;
    rebuildControls();
}

// --- presentation ---

int QuilOffloadProgressBanner::percentage(double fractionCompleted) {
    // Scales the fraction to percent before rounding: 0.456 gives 46.
    return quilRoundedPercent(fractionCompleted * 100);
}

QuilColor QuilOffloadProgressBanner::accentColor(const QuilRAMOffloadLiveProgress& progress) {
    // The completed check comes first, so a finished run reports success even while livePressure
    // is still "critical".
    if (progress.isCompletedSummary) {
        return QuilGlassTokens::success();
    }
    if (progress.livePressure == "critical") {
        return QuilGlassTokens::danger();
    }
    if (progress.livePressure == "warning") {
        return QuilGlassTokens::warning();
    }
    return QuilColor::rgb255(169, 139, 255);
}

std::string QuilOffloadProgressBanner::badgeText(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language) {
    if (progress.isCompletedSummary) {
        return quilText("DONE", "TAMAMLANDI", language);
    }
    // Indices are shown as stored, not clamped: stepIndex 2 of totalSteps 4 gives "STEP 2/4" in
    // English.
    return quilText("STEP ", "ADIM ", language) + std::to_string(progress.stepIndex) + "/" +
           std::to_string(progress.totalSteps);
}

std::string QuilOffloadProgressBanner::phaseTitle(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language) {
    return quilText(progress.phaseTitleEN, progress.phaseTitleTR, language);
}

std::string QuilOffloadProgressBanner::detailText(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language) {
    return quilText(progress.detailEN, progress.detailTR, language);
}

std::string QuilOffloadProgressBanner::byteFigures(const QuilRAMOffloadLiveProgress& progress) {
    // Empty once the run stops or without a positive target; layoutFor then places no bytes
    // rectangle and paintEvent draws no byte text.
    if (!progress.isRunning || progress.targetBytes <= 0) {
        return {};
    }
    return QuilByteFormatter::format(progress.allocatedBytes) + " / " + QuilByteFormatter::format(progress.targetBytes);
}

QuilOffloadProgressBanner::ButtonKind QuilOffloadProgressBanner::buttonKind(const QuilRAMOffloadLiveProgress& progress,
                                                                            bool hasCancel, bool hasDismiss) {
    // The running state alone picks the candidate. A run in progress never shows the dismiss
    // cross, even when only onDismiss is set, and a stopped run never shows Cancel.
    if (progress.isRunning) {
        return hasCancel ? ButtonKind::cancel : ButtonKind::none;
    }
    return hasDismiss ? ButtonKind::dismiss : ButtonKind::none;
}

std::string QuilOffloadProgressBanner::cancelTitle(QuilLanguage language) {
    return quilText("Cancel", "İptal", language);
}

std::vector<QuilOffloadProgressBanner::StepPill> QuilOffloadProgressBanner::stepPills(
    const QuilRAMOffloadLiveProgress& progress, QuilLanguage language) {
    // Four fixed titles, English then Turkish in each row; the loop below always makes exactly
    // four pills.
    static constexpr std::array<std::array<const char*, 2>, 4> titles{{
        {"1. Measure RAM", "1. Bellek Ölçümü"},
        {"2. Freeze Idle Apps", "2. Pasifleri Dondur"},
        {"3. Swap Wave", "3. Swap Dalgası"},
        {"4. Release & Verify", "4. İade & Sonuç"},
    }};
    const QuilColor accent = accentColor(progress);
    std::vector<StepPill> pills;
    for (std::int64_t i = 1; i <= 4; ++i) {
        // With stepIndex 3 and a running run, pills 1 and 2 are done, 3 is active and 4 is
        // pending. A completed summary marks all four done, and if it is also running, the pill at
        // stepIndex becomes doneAndActive.
        const bool done = progress.isCompletedSummary || i < progress.stepIndex;
        const bool active = progress.isRunning && i == progress.stepIndex;
        StepPill pill;
        // Row i-1 holds step i; element 0 is passed as the English text and element 1 as the
        // Turkish one.
        pill.title = quilText(titles[static_cast<std::size_t>(i - 1)][0], titles[static_cast<std::size_t>(i - 1)][1], language);
        if (done) {
            pill.state = active ? StepState::doneAndActive : StepState::done;
            pill.color = QuilGlassTokens::success();
            // The done pill that is also the running step gets the stronger 0.22 fill, matching a
            // plain active pill.
            pill.fillOpacity = active ? 0.22 : 0.14;
            pill.symbol = "checkmark.circle.fill";
            pill.semibold = true;
        } else if (active) {
            pill.state = StepState::active;
            pill.color = accent;
            pill.fillOpacity = 0.22;
            pill.symbol = "bolt.circle.fill";
            pill.semibold = true;
        } else {
            pill.state = StepState::pending;
            pill.color = QuilGlassTokens::textMuted();
            pill.fillOpacity = 0.06;
            pill.symbol = "circle";
            pill.semibold = false;
        }
        pills.push_back(std::move(pill));
    }
    return pills;
}

qreal QuilOffloadProgressBanner::fillWidth(double fractionCompleted, qreal barWidth) {
    // Not-a-number and negative fractions fail this test, so they draw no fill.
    if (!(fractionCompleted > 0) || !(barWidth > 0)) {
        return 0;
    }
    // Fractions of 1 or more take the full width directly, so a fraction of 1.3 never draws past
    // the bar.
    const qreal scaled = fractionCompleted >= 1 ? barWidth : fractionCompleted * barWidth;
    // Small fractions are raised to 6 so a started run shows a visible capsule: 0.01 of a 300-wide
    // bar gives 6, not 3. Bars narrower than 6 are still capped at their own width.
    return std::min(barWidth, std::max<qreal>(scaled, 6));
}

// Fixed bar thickness in pixels, used by layoutFor for the bar rectangle.
qreal QuilOffloadProgressBanner::barHeight(bool compact) { return compact ? 5 : 7; }

// --- inputs ---

void QuilOffloadProgressBanner::setProgress(QuilRAMOffloadLiveProgress progress) {
    // Each setter ends in rebuildControls, which reruns the button, spinner, geometry and repaint
    // steps for the new state.
    progress_ = std::move(progress);
    rebuildControls();
}

void QuilOffloadProgressBanner::setLanguage(QuilLanguage language) {
    language_ = language;
    rebuildControls();
}

void QuilOffloadProgressBanner::setCompact(bool compact) {
    compact_ = compact;
    rebuildControls();
}

void QuilOffloadProgressBanner::setOnCancel(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    // Setting or clearing a callback can add or remove a button, because buttonKind counts an
    // empty function as absent.
    rebuildControls();
}

void QuilOffloadProgressBanner::setOnDismiss(std::function<void()> onDismiss) {
    onDismiss_ = std::move(onDismiss);
    rebuildControls();
}

void QuilOffloadProgressBanner::rebuildControls() {
    const Fonts fonts = fontsFor(compact_);
    // An empty std::function converts to false, so clearing a callback hides its button at the
    // next rebuild.
    const ButtonKind wanted = buttonKind(progress_, static_cast<bool>(onCancel_), static_cast<bool>(onDismiss_));
    // The button is recreated only when its kind changes; with the same kind the existing widget
    // stays and only its text and font are refreshed below.
    if (wanted != shownButton_) {
        // Later, not now: this may run inside the button's own click (a host that answers Cancel
        // with a new progress).
        if (button_ != nullptr) {
            button_->hide();
            button_->deleteLater();
            button_ = nullptr;
        }
        if (wanted == ButtonKind::cancel) {
            // Created with empty text; the localized title is applied at the common step below,
            // which also runs on later rebuilds.
            auto* cancel = new QuilGlassButton(QString(), false, this);
            cancel->setObjectName(QStringLiteral("cancel"));
            // The press calls whatever callback is current when it happens.
            connect(cancel, &QAbstractButton::clicked, this, [this] {
                // A copy: the host may replace the callback from inside it.
                if (const auto callback = onCancel_) {
                    callback();
                }
            });
            button_ = cancel;
        } else if (wanted == ButtonKind::dismiss) {
            auto* dismiss = new SymbolButton(QStringLiteral("xmark"), 9.5, quilColor(QuilGlassTokens::textMuted()), this);
            dismiss->setObjectName(QStringLiteral("dismiss"));
            connect(dismiss, &QAbstractButton::clicked, this, [this] {
                // A copy: the host may replace the callback from inside it.
                if (const auto callback = onDismiss_) {
                    callback();
                }
            });
            button_ = dismiss;
        }
        // Recorded even for none, so a later change back to the same kind is seen as a change.
        shownButton_ = wanted;
        if (button_ != nullptr) {
            button_->show();
        }
    }
    // Reapplied on every rebuild so a change of language or compact mode reaches a Cancel button
    // that already exists.
    if (shownButton_ == ButtonKind::cancel) {
        button_->setText(qs(cancelTitle(language_)));
        button_->setFont(fonts.button);
    }
    if (spinner_ != nullptr) {
        // The spinner shows only while the run goes; paintEvent draws a seal in the same icon
        // rectangle otherwise.
        spinner_->setVisible(progress_.isRunning);
    }
    // updateGeometry makes the parent layout ask heightForWidth again, since text, button or
    // compact mode may change the height; placeControls then moves the children for the current
    // width.
    updateGeometry();
    placeControls();
    update();
}

// --- layout ---

QuilOffloadProgressBanner::Geometry QuilOffloadProgressBanner::layoutFor(qreal width) const {
    const Fonts fonts = fontsFor(compact_);
    const qreal padH = compact_ ? 10 : 14;
    const qreal padV = compact_ ? 8 : 10;
    const qreal spacing = compact_ ? 6 : 8;
    // Clamped at 0 so a widget narrower than both paddings gets empty content rather than negative
    // widths.
    const qreal contentWidth = std::max<qreal>(0, width - 2 * padH);
    Geometry g;

    // The icon square is the small spinner's side, shared by the spinner and the seal.
    const qreal iconSide = QuilSpinner::sideLength(QuilSpinnerSize::small);
    const QFontMetricsF badgeMetrics(fonts.badge);
    const QString badge = qs(badgeText(progress_, language_));
    // The badge box adds 12 to the text width and 4 to its height, so 6 pixels pad each side and 2
    // pad the top and bottom.
    const QSizeF badgeSize(badgeMetrics.horizontalAdvance(badge) + 12, badgeMetrics.height() + 4);
    const QFontMetricsF titleMetrics(fonts.title);
    const QFontMetricsF bytesMetrics(fonts.bytes);
    const QString bytes = qs(byteFigures(progress_));
    const QFontMetricsF percentMetrics(fonts.percent);
    const QString percent = QString::number(percentage(progress_.fractionCompleted)) + QLatin1Char('%');
    // An absent button contributes an invalid size, which the max below ignores and no placement
    // uses.
    const QSizeF buttonSize = button_ != nullptr ? QSizeF(button_->sizeHint()) : QSizeF();

    // The header band is as tall as its tallest item, and centred places every header item at the
    // middle of that band.
    const qreal headerHeight = std::max({iconSide, badgeSize.height(), titleMetrics.height(), bytesMetrics.height(),
                                         percentMetrics.height(), buttonSize.height()});
    const qreal top = padV;
    const auto centred = [&](qreal x, QSizeF size) {
        return QRectF(x, top + (headerHeight - size.height()) / 2, size.width(), size.height());
    };

    // Trailing items from the right edge inwards.
    qreal right = padH + contentWidth;
    if (button_ != nullptr) {
        g.button = centred(right - buttonSize.width(), buttonSize);
        right = g.button.left() - headerSpacing;
    }
    const QSizeF percentSize(percentMetrics.horizontalAdvance(percent), percentMetrics.height());
    g.percent = centred(right - percentSize.width(), percentSize);
    right = g.percent.left() - headerSpacing;
    if (!bytes.isEmpty()) {
        const QSizeF bytesSize(bytesMetrics.horizontalAdvance(bytes), bytesMetrics.height());
        g.bytes = centred(right - bytesSize.width(), bytesSize);
        right = g.bytes.left() - headerSpacing;
    }
    // Leading items; the title takes what is left before the flexible space (at least 4 wide).
    qreal left = padH;
    g.icon = centred(left, {iconSide, iconSide});
    left = g.icon.right() + headerSpacing;
    g.badge = centred(left, badgeSize);
    left = g.badge.right() + headerSpacing;
    // The title's room ends a headerSpacing plus 4 pixels before the nearest trailing item, and is
    // 0 when the header is too crowded.
    const qreal titleRoom = std::max<qreal>(0, right - 4 - headerSpacing - left);
    g.titleText = titleMetrics.elidedText(qs(phaseTitle(progress_, language_)), Qt::ElideRight, titleRoom);
    // The box is the elided text's width plus one pixel of slack, but never wider than titleRoom.
    g.title = centred(left, {std::min(titleRoom, titleMetrics.horizontalAdvance(g.titleText) + 1), titleMetrics.height()});

    // y tracks the bottom of the last placed block; each further block starts one spacing below
    // it.
    qreal y = top + headerHeight + spacing;
    g.bar = QRectF(padH, y, contentWidth, barHeight(compact_));
    y = g.bar.bottom();

    // Compact mode allows two detail lines and full mode one; the full layout shows the step pills
    // below instead.
    g.detailLines = wrappedLines(qs(detailText(progress_, language_)), fonts.detail, contentWidth, compact_ ? 2 : 1);
    if (!g.detailLines.isEmpty()) {
        const QFontMetricsF detailMetrics(fonts.detail);
        y += spacing;
        // The block is as tall as one lineSpacing per line, matching how paintEvent stacks the
        // lines.
        g.detail = QRectF(padH, y, contentWidth, detailMetrics.lineSpacing() * g.detailLines.size());
        y = g.detail.bottom();
    }

    // Pills exist only in the full layout; in compact mode g.pills stays empty and paintEvent
    // draws none.
    if (!compact_) {
        // A pill is as tall as the taller of its symbol and its semibold text, plus 6.
        const qreal pillHeight = std::max(pillSymbol, QFontMetricsF(fonts.pillSemibold).height()) + 6;
        y += spacing;
        // The cells and the total height come from the same adaptive grid helpers, given the same
        // four items, minimum width and spacings, so they agree.
        g.pills = quilAdaptiveGridCells(4, {padH, y}, contentWidth, pillMinimumWidth, pillSpacing, pillSpacing, pillHeight);
        y += quilAdaptiveGridHeight(4, contentWidth, pillMinimumWidth, pillSpacing, pillSpacing, pillHeight);
    }
    // Total height is the bottom of the last block plus the bottom padding.
    g.height = y + padV;
    return g;
}

// Recomputed at the current width on every call, so it always matches what paintEvent draws.
QRectF QuilOffloadProgressBanner::barRect() const { return layoutFor(width()).bar; }

QSize QuilOffloadProgressBanner::sizeHint() const {
    // The full width fits four minimum-width pills in one row: 4 × 135 + 3 × 6 + 2 × 14 = 586.
    const int width = compact_ ? 360 : 4 * static_cast<int>(pillMinimumWidth) + 3 * static_cast<int>(pillSpacing) + 28;
    return {width, heightForWidth(width)};
}

QSize QuilOffloadProgressBanner::minimumSizeHint() const { return {160, heightForWidth(160)}; }

bool QuilOffloadProgressBanner::hasHeightForWidth() const { return true; }

int QuilOffloadProgressBanner::heightForWidth(int width) const {
    // Rounded up so no fraction of a text line is clipped: a layout height of 97.3 asks for 98.
    return static_cast<int>(std::ceil(layoutFor(width).height));
}

void QuilOffloadProgressBanner::placeControls() {
    const Geometry g = layoutFor(width());
    if (button_ != nullptr) {
        // toAlignedRect rounds outward to whole pixels, so the child fully covers its computed
        // rectangle.
        button_->setGeometry(g.button.toAlignedRect());
    }
    if (spinner_ != nullptr) {
        spinner_->setGeometry(g.icon.toAlignedRect());
    }
}

void QuilOffloadProgressBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Header positions depend on the width, so the children must move on every resize.
    placeControls();
}

void QuilOffloadProgressBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font or direction changes go through the full rebuild, so the button's font and every
    // position are reapplied.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        rebuildControls();
    }
}

// --- painting ---

void QuilOffloadProgressBanner::paintEvent(QPaintEvent*) {
    // Geometry and fonts are rebuilt per paint from the current width and mode; nothing is cached
    // between paints.
    const Geometry g = layoutFor(width());
    const Fonts fonts = fontsFor(compact_);
    const QuilColor accentToken = accentColor(progress_);
    const QColor accent = quilColor(accentToken);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF frame(rect());
    const qreal radius = compact_ ? 10 : 11;
    // The whole widget is a rounded panel: accent fill at 12% and an inner accent stroke at 40%.
    quilFillRounded(painter, frame, radius, quilColor(accentToken, 0.12));
    quilStrokeInside(painter, frame, radius, quilColor(accentToken, 0.40));

    // A stopped run draws a seal where the spinner sat, since the spinner is hidden then.
    if (!progress_.isRunning) {
        const qreal side = compact_ ? 12 : 14;
        const QPointF centre = g.icon.center();
        QuilSymbol::paint(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                          QStringLiteral("checkmark.seal.fill"), quilColor(QuilGlassTokens::success()));
    }

    quilFillRounded(painter, g.badge, quilCapsuleRadius(g.badge), quilColor(accentToken, 0.24));
    painter.setPen(accent);
    painter.setFont(fonts.badge);
    painter.drawText(g.badge, Qt::AlignCenter, qs(badgeText(progress_, language_)));

    painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
    painter.setFont(fonts.title);
    painter.drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, g.titleText);

    // Checking the rectangle matches layoutFor, which places a bytes rectangle only when
    // byteFigures is non-empty.
    if (!g.bytes.isEmpty()) {
        painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
        painter.setFont(fonts.bytes);
        painter.drawText(g.bytes, Qt::AlignRight | Qt::AlignVCenter, qs(byteFigures(progress_)));
    }
    painter.setPen(accent);
    painter.setFont(fonts.percent);
    painter.drawText(g.percent, Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(percentage(progress_.fractionCompleted)) + QLatin1Char('%'));

    // The track is a white capsule at 10%, drawn whether or not any fill follows.
    quilFillRounded(painter, g.bar, quilCapsuleRadius(g.bar), QColor::fromRgbF(1, 1, 1, 0.10f));
    const qreal fill = fillWidth(progress_.fractionCompleted, g.bar.width());
    if (fill > 0) {
        const QRectF filled(g.bar.left(), g.bar.top(), fill, g.bar.height());
        // The gradient spans only the filled part, running from the accent at 75% to the full
        // accent.
        QLinearGradient gradient(filled.topLeft(), filled.topRight());
        gradient.setColorAt(0, quilColor(accentToken, 0.75));
        gradient.setColorAt(1, accent);
        // Saved and restored so the missing pen and the gradient brush do not carry over to the
        // text drawn after it.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawPath(quilCapsulePath(filled));
        painter.restore();
    }

    if (!g.detailLines.isEmpty()) {
        painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
        painter.setFont(fonts.detail);
        const qreal line = QFontMetricsF(fonts.detail).lineSpacing();
        for (int i = 0; i < g.detailLines.size(); ++i) {
            // Each line gets a box one lineSpacing tall, stacked from the top of the detail
            // rectangle.
            painter.drawText(QRectF(g.detail.left(), g.detail.top() + i * line, g.detail.width(), line),
                             Qt::AlignLeft | Qt::AlignVCenter, g.detailLines[i]);
        }
    }

    // The loop stops at the shorter list, so in compact mode, with no cells, no pill is drawn.
    const auto pills = stepPills(progress_, language_);
    for (std::size_t i = 0; i < g.pills.size() && i < pills.size(); ++i) {
        const StepPill& pill = pills[i];
        const QRectF cell = g.pills[i];
        quilFillRounded(painter, cell, quilCapsuleRadius(cell), quilColor(pill.color, pill.fillOpacity));
        const QFont& font = pill.semibold ? fonts.pillSemibold : fonts.pill;
        const QFontMetricsF metrics(font);
        // Room for the title after 14 pixels of padding, the symbol and a 4-pixel gap. A 135-wide
        // cell leaves 135 − 14 − 9.5 − 4 = 107.5.
        const qreal room = std::max<qreal>(0, cell.width() - 14 - pillSymbol - 4);
        const QString title = metrics.elidedText(qs(pill.title), Qt::ElideRight, room);
        const qreal contentWidth = pillSymbol + 4 + metrics.horizontalAdvance(title);
        // The symbol and title are measured together and centred as one group inside the cell.
        const qreal x = cell.center().x() - contentWidth / 2;
        const QColor color = quilColor(pill.color);
        QuilSymbol::paint(painter, QRectF(x, cell.center().y() - pillSymbol / 2, pillSymbol, pillSymbol), qs(pill.symbol),
                          color);
        painter.setPen(color);
        painter.setFont(font);
        // One pixel of slack so the elided title is not clipped at its fractional width.
        painter.drawText(QRectF(x + pillSymbol + 4, cell.top(), contentWidth - pillSymbol - 4 + 1, cell.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
    }
}

} // namespace quilkit
