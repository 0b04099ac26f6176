/*
 * Draws a glass card that summarizes physical memory, the virtual area (swap plus QuilRAM pools)
 * and four storage pills, under a header of title, status badges and QuilRAM command buttons. The
 * static functions turn a QuilVirtualMemorySummary and a language into badges, gauges, pills,
 * buttons and outcome text. layoutFor then turns those, plus the live buttons' size hints, into
 * rectangles for one width; sizing, button placement and painting each recompute from it, so they
 * agree. Availability of QuilRAM's CLI and install is read at construction, on show, every 5 s and
 * on each input change, and the button widgets are recreated only when the wanted list differs. A
 * press runs its command through QuilSuiteCommandBus::shared() on a detached thread and posts the
 * outcome text back through QuilMainExecutor.
 */
#include "QuilKit/UI/Suite/QuilVirtualMemoryGaugeCard.hpp"

#include "QuilKit/Design/QuilAdaptiveGrid.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPercent.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"
#include "QuilKit/UI/Window/QuilGuiExecutor.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace quilkit {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Only the alpha is multiplied, so the hue is kept: an opaque tint scaled by 0.22 comes back at
// alpha 0.22, and one already at 0.5 comes back at 0.11.
QuilColor scaled(QuilColor color, double opacity) {
    color.alpha *= opacity;
    return color;
}

std::string format(std::int64_t bytes) { return QuilByteFormatter::format(bytes); }

std::string percentText(double percent) { return std::to_string(quilRoundedPercent(percent)) + "%"; }

// Names are separated by ", ", and an empty list gives an empty string, which paintEvent takes as
// "no detail line" for that pill.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

const QuilColor violet = QuilColor::rgb255(169, 139, 255);
const QuilColor cyan = QuilColor::rgb255(56, 232, 255);
const QuilColor mint = QuilColor::rgb255(71, 230, 193);

// Used on all four sides by layoutFor and also handed to QuilGlassCard, so content starts at x =
// 14 and a card 628 wide has 600 for content.
constexpr qreal cardPadding = 14;
constexpr qreal sectionSpacing = 10;
constexpr qreal titleSymbol = 12;
constexpr qreal barHeight = 6;
// Drives refreshAvailability, so a QuilRAM install or removal shows up in the buttons within about
// 5 s without any input changing.
constexpr int probeIntervalMs = 5000;

QFont titleFont() { return quilFont(11, QuilFontWeight::bold); }
QFont badgeFont(const QuilVirtualMemoryGaugeCard::Badge& badge) {
    return quilFont(9.5, badge.bold ? QuilFontWeight::bold : QuilFontWeight::semibold,
                    badge.monospaced ? QuilFontDesign::monospaced : QuilFontDesign::standard);
}
QFont buttonFont() { return quilFont(10, QuilFontWeight::bold); }
QFont gaugeTitleFont() { return quilFont(10, QuilFontWeight::bold); }
QFont gaugeValueFont() { return quilFont(10.5, QuilFontWeight::semibold, QuilFontDesign::monospaced); }
QFont statLabelFont() { return quilFont(9.5); }
QFont statValueFont(qreal scale = 1) { return quilFont(10.5 * scale, QuilFontWeight::bold, QuilFontDesign::monospaced); }
QFont statDetailFont() { return quilFont(9, QuilFontWeight::regular, QuilFontDesign::monospaced); }

// Height of one gauge cell: the taller of the title and value lines, a 5-pixel gap, then the bar.
// paintEvent subtracts the same 5 and barHeight from the cell to find its text band, so the two
// must change together.
qreal gaugeRowHeight() {
    return std::max(QFontMetricsF(gaugeTitleFont()).height(), QFontMetricsF(gaugeValueFont()).height()) + 5 + barHeight;
}

} // namespace

// Rectangles in widget coordinates for one width. They are rebuilt by every layoutFor call and
// never stored. stacked tells whether the buttons moved below the title row, and height is what
// heightForWidth rounds up.
struct QuilVirtualMemoryGaugeCard::Geometry {
    bool stacked = false;
    std::vector<QRectF> titleItems; // the title, then each badge
    std::vector<QRectF> buttons;
    std::vector<QRectF> gauges;
    std::vector<QRectF> stats;
    qreal height = 0;
};

QuilVirtualMemoryGaugeCard::QuilVirtualMemoryGaugeCard(QuilVirtualMemorySummary summary, QuilLanguage language,
                                                       QColor accentColor, QuilSuiteApp sourceApp, Feedback onFeedback,
                                                       QWidget* parent)
    : QuilGlassCard(cardPadding, 13, parent), summary_(std::move(summary)), language_(language),
      accentColor_(accentColor), sourceApp_(sourceApp), onFeedback_(std::move(onFeedback)) {
    // Installed before any command can run, because run() hands its report to
    // QuilMainExecutor::post from a worker thread.
    QuilGuiExecutor::installAsMain();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on the width, because the header may stack and the grids may change their
    // row count. Height-for-width lets parent layouts ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The timer is parented to the card, so it is deleted with the card and never fires into a
    // destroyed object.
    probeTimer_ = new QTimer(this);
    probeTimer_->setInterval(probeIntervalMs);
    connect(probeTimer_, &QTimer::timeout, this, &QuilVirtualMemoryGaugeCard::refreshAvailability);
    probeTimer_->start();
    const QuilSuiteApp ram(QuilSuiteApp::quilRAM);
    // The probes are read directly rather than through refreshAvailability, which rebuilds only on
    // a change. rebuildButtons below runs unconditionally, so the first button set is always
    // created.
    cliAvailable_ = ram.isCLIAvailable();
    installed_ = ram.isInstalled();
    rebuildButtons();
}

// --- presentation ---

std::string QuilVirtualMemoryGaugeCard::title(QuilLanguage language) {
    return quilText("Virtual Memory & QuilRAM Pools", "Sanal Bellek & QuilRAM Havuzları", language);
}

// The first match wins: a "critical" pressure level gives danger even while swap is in use, then
// active QuilRAM expansion gives violet, then any used swap gives cyan, and otherwise success.
QuilColor QuilVirtualMemoryGaugeCard::statusColor(const QuilVirtualMemorySummary& summary) {
    if (summary.pressureLevel == "critical") {
        return QuilGlassTokens::danger();
    }
    if (summary.isQuilRAMVirtualExpansionActive()) {
        return violet;
    }
    if (summary.swapUsedBytes > 0) {
        return cyan;
    }
    return QuilGlassTokens::success();
}

std::vector<QuilVirtualMemoryGaugeCard::Badge> QuilVirtualMemoryGaugeCard::badges(const QuilVirtualMemorySummary& summary,
                                                                                  QuilLanguage language) {
    // The state badge is always first and is tinted with the status colour, so the header always
    // has at least the title and this badge.
    const QuilColor status = statusColor(summary);
    std::vector<Badge> result;
    result.push_back({summary.isAnyVirtualMemoryActive() ? quilText("ACTIVE", "AÇIK", language)
                                                         : quilText("STANDBY", "HAZIR", language),
                      scaled(status, 0.22), status, true, true, 7});
    if (summary.isQuilRAMRunning) {
        result.push_back({"QuilRAM Live", scaled(QuilGlassTokens::success(), 0.18), QuilGlassTokens::success(), false,
                          false, 6});
    }
    // The effective-capacity badge is shown only when some virtual space is allocated; otherwise
    // it would repeat plain physical memory.
    if (summary.totalVirtualAllocatedBytes() >= 1) {
        result.push_back({quilText("Effective: ", "Efektif: ", language) + format(summary.totalEffectiveMemoryCapacityBytes()),
                          QuilGlassTokens::surface2(), QuilGlassTokens::textSecondary(), true, false, 6});
    }
    return result;
}

std::vector<QuilVirtualMemoryGaugeCard::Gauge> QuilVirtualMemoryGaugeCard::gauges(const QuilVirtualMemorySummary& summary,
                                                                                  QuilLanguage language) {
    // Each fraction is its percent divided by 100, so 37.5 % fills 0.375 of the bar. paintEvent
    // tints index 0 with the accent colour and index 1 with the status colour, so the physical
    // gauge must stay first.
    const double physical = summary.physicalUsedPercent();
    const double virtualPercent = summary.virtualUsedPercent();
    // With nothing allocated, the value reads as standby instead of "0 B / 0 B", which would also
    // need a percent of zero capacity.
    const std::string virtualValue =
        summary.totalVirtualAllocatedBytes() < 1
            ? quilText("0 B (Standby)", "0 B (Boşta)", language)
            : format(summary.totalVirtualUsedBytes()) + " / " + format(summary.totalVirtualAllocatedBytes()) + " (" +
                  percentText(virtualPercent) + ")";
    return {
        {quilText("Physical RAM", "Fiziksel RAM", language),
         format(summary.physicalUsedBytes) + " / " + format(summary.physicalTotalBytes) + " (" + percentText(physical) + ")",
         physical / 100},
        {quilText("Virtual RAM Area (Swap + QuilRAM)", "Sanal RAM Alanı (Swap + QuilRAM)", language), virtualValue,
         virtualPercent / 100},
    };
}

// Always four pills in this order (swap, disk pools, virtual disk, RAM-disk or frozen apps), each
// holding a label, a value, a detail and a tint. A pill with nothing active shows "Off" or a count
// in a muted tint.
std::vector<QuilVirtualMemoryGaugeCard::StatPill> QuilVirtualMemoryGaugeCard::statPills(
    const QuilVirtualMemorySummary& summary, QuilLanguage language) {
    const QuilColor muted = QuilGlassTokens::textMuted();
    const std::string off = quilText("Off", "Kapalı", language);
    std::vector<StatPill> pills;

    // The kernel reports whether swap sits on dm-crypt, not with which cipher: "Encrypted".
    pills.push_back({summary.swapFileCount < 1 ? std::string("Swap") : "Swap (" + std::to_string(summary.swapFileCount) + ")",
                     format(summary.swapUsedBytes) + " / " + format(summary.swapTotalBytes),
                     summary.swapTotalBytes >= 1 ? std::to_string(quilRoundedPercent(summary.swapUsedPercent())) + "% • " +
                                                       (summary.swapEncrypted ? "Encrypted" : "Plain")
                                                 : std::string(),
                     summary.swapUsedBytes >= 1 ? cyan : QuilGlassTokens::textSecondary()});
    // The value is actual disk bytes over virtual bytes only while a pool is active. The detail
    // lists pool names, and is empty (no detail line) when there are none.
    pills.push_back({quilText("mmap Disk Pools", "Disk Bellek Havuzu", language),
                     summary.activeDiskPoolCount >= 1
                         ? format(summary.diskPoolActualDiskBytes) + " / " + format(summary.diskPoolVirtualBytes)
                         : off,
                     joined(summary.diskPoolNames), summary.activeDiskPoolCount >= 1 ? violet : muted});
    pills.push_back({quilText("Virtual Disk", "Sanal Disk", language),
                     summary.mountedSparseDiskCount >= 1
                         ? format(summary.sparseDiskActualBytes) + " / " + format(summary.sparseDiskVirtualBytes)
                         : off,
                     joined(summary.sparseDiskNames), summary.mountedSparseDiskCount >= 1 ? mint : muted});
    // The value is the RAM-disk total if one is mounted, else the frozen count, e.g. "3 frozen".
    // The detail prefers reclaimed memory ("↓ 1.2 GB") over RAM-disk names.
    pills.push_back({quilText("RAM-Disk / Frozen", "RAM-Disk / Donuk", language),
                     summary.mountedRAMDiskCount >= 1
                         ? format(summary.ramDiskTotalBytes)
                         : std::to_string(summary.frozenAppCount) + " " + quilText("frozen", "donuk", language),
                     summary.reclaimedFromFrozenBytes >= 1 ? "↓ " + format(summary.reclaimedFromFrozenBytes)
                                                           : joined(summary.ramDiskNames),
                     summary.mountedRAMDiskCount > 0 || summary.frozenAppCount >= 1 ? QuilGlassTokens::warning() : muted});
    return pills;
}

std::vector<QuilVirtualMemoryGaugeCard::Button> QuilVirtualMemoryGaugeCard::buttons(const QuilVirtualMemorySummary& summary,
                                                                                    QuilLanguage language,
                                                                                    bool cliAvailable, bool installed) {
    std::vector<Button> result;
    // Without the CLI and without an install, no button is offered at all, and layoutFor then
    // gives the title row the full width.
    if (!cliAvailable && !installed) {
        return result;
    }
    // Smart Offload is always first whenever any button exists, and is the only one created
    // active.
    result.push_back({Command::smartOffload, quilText("Smart Offload", "Akıllı RAM Aç", language), "bolt.fill", true});
    // Thaw appears only with frozen apps and carries their count, e.g. "Thaw (3)". Its title
    // therefore changes with the summary, and rebuildButtons then recreates the widgets.
    if (summary.frozenAppCount >= 1) {
        result.push_back({Command::thaw,
                          quilText("Thaw (", "Uyandır (", language) + std::to_string(summary.frozenAppCount) + ")",
                          "sun.max.fill", false});
    }
    // Disk Lab needs the install and not the CLI, matching run(), which sends it as a window
    // command and never executes it.
    if (installed) {
        result.push_back({Command::diskLab, quilText("Disk Lab", "Disk Lab", language), "externaldrive.badge.timemachine",
                          false});
    }
    return result;
}

std::string QuilVirtualMemoryGaugeCard::commandOutcome(const QuilSuiteCommandResult& result, Command command,
                                                       QuilLanguage language) {
    // A failure, or a success that has its own summary, is reported verbatim; a failure with an
    // empty summary yields an empty line. Only a silent success gets the card's text for that
    // command.
    if (!result.succeeded || !result.summary.empty()) {
        return result.summary;
    }
    if (command == Command::thaw) {
        return quilText("Thawed all frozen apps via QuilRAM CLI", "QuilRAM CLI ile donuk uygulamalar uyandırıldı", language);
    }
    return quilText("Completed QuilRAM Smart RAM Offload", "QuilRAM Akıllı RAM Açma tamamlandı", language);
}

qreal QuilVirtualMemoryGaugeCard::gaugeFillWidth(double fraction, qreal width) {
    if (!(fraction > 0) || !(width > 0)) {
        return 0;
    }
    const qreal unclamped = fraction >= 1 ? width : fraction * width;
    return std::min(width, std::max<qreal>(unclamped, 4));
}

// --- inputs ---

void QuilVirtualMemoryGaugeCard::setSummary(QuilVirtualMemorySummary summary) {
    // A new summary can change the Thaw button and the heights of the badges and pills.
    // rebuildButtons therefore runs even when refreshAvailability found no change and rebuilt
    // nothing.
    summary_ = std::move(summary);
    refreshAvailability();
    rebuildButtons();
}

void QuilVirtualMemoryGaugeCard::setLanguage(QuilLanguage language) {
    language_ = language;
    refreshAvailability();
    rebuildButtons();
}

// The accent colour only tints the first gauge and changes no size, so a repaint is enough.
void QuilVirtualMemoryGaugeCard::setAccentColor(QColor accentColor) {
    accentColor_ = accentColor;
    update();
}

// The source app is read only when a command starts, so no repaint or rebuild follows.
void QuilVirtualMemoryGaugeCard::setSourceApp(QuilSuiteApp sourceApp) { sourceApp_ = sourceApp; }

// Commands already running keep the callback they copied at their press; only later presses use
// the new one.
void QuilVirtualMemoryGaugeCard::setOnFeedback(Feedback onFeedback) { onFeedback_ = std::move(onFeedback); }

// An empty function brings back the QuilRAM file-system probes in refreshAvailability. The new
// probe is applied at once, not at the next timer tick.
void QuilVirtualMemoryGaugeCard::setAvailabilityProbe(std::function<Availability()> probe) {
    probe_ = std::move(probe);
    refreshAvailability();
}

void QuilVirtualMemoryGaugeCard::refreshAvailability() {
    const QuilSuiteApp ram(QuilSuiteApp::quilRAM);
    // A probe override replaces both checks together, so a page can show the buttons without
    // QuilRAM present.
    const Availability now = probe_ ? probe_() : Availability{ram.isCLIAvailable(), ram.isInstalled()};
    const bool cli = now.cliAvailable;
    const bool installed = now.installed;
    // Widgets are recreated only on a change in availability, so the 5-second timer costs two
    // probes and nothing more.
    if (cli != cliAvailable_ || installed != installed_) {
        cliAvailable_ = cli;
        installed_ = installed;
        rebuildButtons();
    }
}

// A card that was hidden may have missed install changes while its timer still ran. Probing on
// show makes the first visible frame current.
void QuilVirtualMemoryGaugeCard::showEvent(QShowEvent* event) {
    QuilGlassCard::showEvent(event);
    refreshAvailability();
}

void QuilVirtualMemoryGaugeCard::rebuildButtons() {
    // wanted is compared by value with the last built list, so an identical list keeps the
    // existing widgets, along with their hover and focus state.
    auto wanted = buttons(summary_, language_, cliAvailable_, installed_);
    if (wanted != shownButtons_) {
        // Later, not now: this may run inside one of the buttons' clicks.
        for (QAbstractButton* button : buttons_) {
            button->hide();
            button->deleteLater();
        }
        buttons_.clear();
        for (const Button& entry : wanted) {
            auto* button = new QuilGlassButton(qs(entry.title), qs(entry.symbol), entry.isActive, this);
            button->setFont(buttonFont());
            const Command command = entry.command;
            // The command is captured by value, so each button runs the command it was built for
            // even after shownButtons_ is replaced.
            connect(button, &QAbstractButton::clicked, this, [this, command] { run(command); });
            button->show();
            buttons_.push_back(button);
        }
        shownButtons_ = std::move(wanted);
    }
    // This runs even when the buttons did not change, because a new summary or language can change
    // badge and pill sizes and thus the header's stacking and the height.
    updateGeometry();
    placeButtons();
    update();
}

// --- layout ---

QuilVirtualMemoryGaugeCard::Geometry QuilVirtualMemoryGaugeCard::layoutFor(qreal width) const {
    Geometry g;
    // Widths below twice the padding clamp to zero content width, instead of going negative, for
    // the flow and the grids.
    const qreal contentWidth = std::max<qreal>(0, width - 2 * cardPadding);
    const qreal left = cardPadding;
    qreal y = cardPadding;

    // Title and badges at their ideal sizes.
    std::vector<QSizeF> items;
    const QFontMetricsF titleMetrics(titleFont());
    // The title item is the symbol, a 6-pixel gap, the text advance and 1 more, and its height is
    // the taller of the symbol and the text line. paintEvent offsets the text by the same symbol
    // plus 6.
    items.emplace_back(titleSymbol + 6 + titleMetrics.horizontalAdvance(qs(title(language_))) + 1,
                       std::max(titleSymbol, titleMetrics.height()));
    for (const Badge& badge : badges(summary_, language_)) {
        const QFontMetricsF metrics(badgeFont(badge));
        items.emplace_back(metrics.horizontalAdvance(qs(badge.text)) + 2 * badge.horizontalPadding + 1,
                           metrics.height() + 4);
    }
    // Button sizes come from the live widgets, so layoutFor is valid only after rebuildButtons has
    // created them. The buttons sit 6 apart, both here and in placeButtonsFrom.
    std::vector<QSizeF> buttonSizes;
    qreal buttonsWidth = 0;
    qreal buttonsHeight = 0;
    for (const QAbstractButton* button : buttons_) {
        const QSizeF size = button->sizeHint();
        buttonsWidth += size.width() + (buttonSizes.empty() ? 0 : 6);
        buttonsHeight = std::max(buttonsHeight, size.height());
        buttonSizes.push_back(size);
    }
    // Measured without a width, unlike the stacked branch below, which passes contentWidth. This
    // is the single-row extent used to decide on stacking.
    const QSizeF titleIdeal = QuilFlowLayout::measure(items, std::nullopt, 7, 5);
    const qreal rowIdeal = titleIdeal.width() + (buttonSizes.empty() ? 0 : 8 + buttonsWidth);
    // Title and buttons share a row only if both fit with 8 between them. For example, a title
    // flow of 400 plus buttons of 120 and 100 (226 with the gap) needs 634, which exceeds 600 and
    // stacks.
    g.stacked = rowIdeal > contentWidth;

    // Each button is centred vertically in the row height it is given, so buttons of different
    // heights still line up on one middle line.
    const auto placeButtonsFrom = [&](qreal x, qreal top, qreal rowHeight) {
        for (const QSizeF& size : buttonSizes) {
            g.buttons.emplace_back(x, top + (rowHeight - size.height()) / 2, size.width(), size.height());
            x += size.width() + 6;
        }
    };
    if (!g.stacked) {
        const qreal headerHeight = std::max(titleIdeal.height(), buttonsHeight);
        const qreal titleTop = y + (headerHeight - titleIdeal.height()) / 2;
        for (const QPointF& at :
             QuilFlowLayout::place(items, QRectF(left, titleTop, titleIdeal.width(), titleIdeal.height()), 7, 5)) {
            // Each placed point is paired with the size at the same index, which relies on place
            // returning one point per item in input order.
            g.titleItems.emplace_back(at, items[g.titleItems.size()]);
        }
        // In a single row the buttons end at the right content edge, leaving any spare width
        // between them and the badges.
        placeButtonsFrom(left + contentWidth - buttonsWidth, y, headerHeight);
        y += headerHeight;
    } else {
        // Stacked, the title and badges wrap within the content width, and the buttons go on a
        // left-aligned row of their own below.
        const QSizeF flowed = QuilFlowLayout::measure(items, contentWidth, 7, 5);
        for (const QPointF& at : QuilFlowLayout::place(items, QRectF(left, y, contentWidth, flowed.height()), 7, 5)) {
            g.titleItems.emplace_back(at, items[g.titleItems.size()]);
        }
        y += flowed.height();
        // The 8-pixel gap is added only when there are buttons, so a card without buttons gets no
        // empty band.
        if (!buttonSizes.empty()) {
            y += 8;
            placeButtonsFrom(left, y, buttonsHeight);
            y += buttonsHeight;
        }
    }

    y += sectionSpacing;
    const qreal gaugeHeight = gaugeRowHeight();
    // The same arguments go to the cells and to the height, so the rows advanced match the rows
    // placed.
    g.gauges = quilAdaptiveGridCells(2, {left, y}, contentWidth, 260, 14, 10, gaugeHeight);
    y += quilAdaptiveGridHeight(2, contentWidth, 260, 14, 10, gaugeHeight);

    y += sectionSpacing;
    const auto pills = statPills(summary_, language_);
    // If any pill has a detail, every pill reserves the detail line, which keeps all pill cells
    // the same height.
    const bool anyDetail = std::any_of(pills.begin(), pills.end(), [](const StatPill& p) { return !p.detail.empty(); });
    // Top padding 7, the label, a 2-pixel gap, the value, an optional gap and detail, and bottom
    // padding 7. paintEvent insets each cell by the same 7 vertically.
    const qreal pillHeight = 7 + QFontMetricsF(statLabelFont()).height() + 2 + QFontMetricsF(statValueFont()).height() +
                             (anyDetail ? 2 + QFontMetricsF(statDetailFont()).height() : 0) + 7;
    g.stats = quilAdaptiveGridCells(4, {left, y}, contentWidth, 155, 8, 8, pillHeight);
    y += quilAdaptiveGridHeight(4, contentWidth, 155, 8, 8, pillHeight);
    g.height = y + cardPadding;
    return g;
}

// Both this and gaugeBarRect recompute the layout at the current width, so their answers match
// what the last paint used at that width.
bool QuilVirtualMemoryGaugeCard::headerIsStacked() const { return layoutFor(width()).stacked; }

// An index outside the gauges gives an empty rectangle. Otherwise the bar is the bottom barHeight
// of the cell, across its full width.
QRectF QuilVirtualMemoryGaugeCard::gaugeBarRect(int index) const {
    const Geometry g = layoutFor(width());
    if (index < 0 || static_cast<std::size_t>(index) >= g.gauges.size()) {
        return {};
    }
    const QRectF cell = g.gauges[static_cast<std::size_t>(index)];
    return {cell.left(), cell.bottom() - barHeight, cell.width(), barHeight};
}

// Both hints derive their height from the layout at their width (640 preferred, 220 minimum), so a
// narrower card reports the taller stacked header.
QSize QuilVirtualMemoryGaugeCard::sizeHint() const { return {640, heightForWidth(640)}; }

QSize QuilVirtualMemoryGaugeCard::minimumSizeHint() const { return {220, heightForWidth(220)}; }

bool QuilVirtualMemoryGaugeCard::hasHeightForWidth() const { return true; }

int QuilVirtualMemoryGaugeCard::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(layoutFor(width).height));
}

// Both counts are checked, so a mismatch between widgets and rectangles leaves the extra buttons
// where they were instead of indexing past the end.
void QuilVirtualMemoryGaugeCard::placeButtons() {
    const Geometry g = layoutFor(width());
    for (std::size_t i = 0; i < buttons_.size() && i < g.buttons.size(); ++i) {
        buttons_[i]->setGeometry(g.buttons[i].toAlignedRect());
    }
}

// A new width can flip the header between one row and stacked, so the buttons are moved on every
// resize.
void QuilVirtualMemoryGaugeCard::resizeEvent(QResizeEvent* event) {
    QuilGlassCard::resizeEvent(event);
    placeButtons();
}

// --- painting ---

void QuilVirtualMemoryGaugeCard::paintEvent(QPaintEvent* event) {
    // The card background is painted first, and everything below draws over it.
    QuilGlassCard::paintEvent(event);
    const Geometry g = layoutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QuilColor status = statusColor(summary_);

    if (!g.titleItems.empty()) {
        const QRectF box = g.titleItems.front();
        // The symbol is centred on the title box's middle line and takes the status colour, so it
        // changes with the pressure, swap and QuilRAM state.
        QuilSymbol::paint(painter, QRectF(box.left(), box.center().y() - titleSymbol / 2, titleSymbol, titleSymbol),
                          QStringLiteral("externaldrive.badge.timemachine"), quilColor(status));
        painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
        painter.setFont(titleFont());
        painter.drawText(box.adjusted(titleSymbol + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qs(title(language_)));
    }
    const auto badgeList = badges(summary_, language_);
    // Badges start at titleItems[1], because index 0 is the title itself; the bound on i + 1 keeps
    // the two lists in step.
    for (std::size_t i = 0; i < badgeList.size() && i + 1 < g.titleItems.size(); ++i) {
        const QRectF box = g.titleItems[i + 1];
        quilFillRounded(painter, box, quilCapsuleRadius(box), quilColor(badgeList[i].fill));
        painter.setPen(quilColor(badgeList[i].ink));
        painter.setFont(badgeFont(badgeList[i]));
        painter.drawText(box, Qt::AlignCenter, qs(badgeList[i].text));
    }

    const auto gaugeList = gauges(summary_, language_);
    // The accent colour is converted through its float components; index 1 takes the status
    // colour, matching the order of gauges().
    const QuilColor tints[] = {QuilColor{accentColor_.redF(), accentColor_.greenF(), accentColor_.blueF(),
                                         accentColor_.alphaF()},
                               status};
    for (std::size_t i = 0; i < gaugeList.size() && i < g.gauges.size(); ++i) {
        const QRectF cell = g.gauges[i];
        const QFontMetricsF valueMetrics(gaugeValueFont());
        const QString value = qs(gaugeList[i].value);
        const qreal textHeight = cell.height() - 5 - barHeight;
        // The value takes its full width up to the cell width and is elided only when the whole
        // cell cannot hold it.
        const qreal valueWidth = std::min(cell.width(), valueMetrics.horizontalAdvance(value) + 1);
        painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
        painter.setFont(gaugeValueFont());
        painter.drawText(QRectF(cell.right() - valueWidth, cell.top(), valueWidth, textHeight),
                         Qt::AlignRight | Qt::AlignVCenter, valueMetrics.elidedText(value, Qt::ElideRight, valueWidth));
        // The title gets whatever the value leaves, minus an 8-pixel gap, so in a narrow cell the
        // title is elided first.
        const qreal titleRoom = std::max<qreal>(0, cell.width() - valueWidth - 8);
        painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
        painter.setFont(gaugeTitleFont());
        painter.drawText(QRectF(cell.left(), cell.top(), titleRoom, textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(gaugeTitleFont()).elidedText(qs(gaugeList[i].title), Qt::ElideRight, titleRoom));

        const QRectF bar(cell.left(), cell.bottom() - barHeight, cell.width(), barHeight);
        // The track is white at 8 % alpha across the whole bar, so an empty gauge still shows its
        // extent.
        quilFillRounded(painter, bar, quilCapsuleRadius(bar), QColor::fromRgbF(1, 1, 1, 0.08f));
        const qreal fill = gaugeFillWidth(gaugeList[i].fraction, bar.width());
        if (fill > 0) {
            const QRectF filled(bar.left(), bar.top(), fill, bar.height());
            // The gradient runs across the filled part only, from the full tint to 55 % of its
            // alpha, so a short fill still shows the whole fade.
            QLinearGradient gradient(filled.topLeft(), filled.topRight());
            gradient.setColorAt(0, quilColor(tints[i]));
            gradient.setColorAt(1, quilColor(scaled(tints[i], 0.55)));
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawPath(quilCapsulePath(filled));
            painter.restore();
        }
    }

    const auto pills = statPills(summary_, language_);
    for (std::size_t i = 0; i < pills.size() && i < g.stats.size(); ++i) {
        const StatPill& pill = pills[i];
        const QRectF cell = g.stats[i];
        quilFillRounded(painter, cell, 8, quilColor(QuilGlassTokens::surface1()));
        const QRectF content = cell.adjusted(9, 7, -9, -7);
        qreal y = content.top();

        const QFontMetricsF labelMetrics(statLabelFont());
        painter.setPen(quilColor(QuilGlassTokens::textMuted()));
        painter.setFont(statLabelFont());
        painter.drawText(QRectF(content.left(), y, content.width(), labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         labelMetrics.elidedText(qs(pill.label), Qt::ElideRight, content.width()));
        y += labelMetrics.height() + 2;

        // The value shrinks to 0.8 of its size before it is cut.
        const QString value = qs(pill.value);
        const qreal natural = QFontMetricsF(statValueFont()).horizontalAdvance(value);
        // For example, a value 150 wide in 130 of room draws at about 0.87 of its size. At 200
        // wide the ratio 0.65 is raised to 0.8, and the rest is elided.
        const qreal scale = natural > content.width() && natural > 0 ? std::max(0.8, content.width() / natural) : 1.0;
        const QFont valueFont = statValueFont(scale);
        // The row height uses the unscaled font, so shrinking never moves the detail line off the
        // height layoutFor reserved.
        const qreal valueHeight = QFontMetricsF(statValueFont()).height();
        painter.setPen(quilColor(pill.tint));
        painter.setFont(valueFont);
        painter.drawText(QRectF(content.left(), y, content.width(), valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(valueFont).elidedText(value, Qt::ElideRight, content.width()));
        y += valueHeight + 2;

        if (!pill.detail.empty()) {
            const QFontMetricsF detailMetrics(statDetailFont());
            painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
            painter.setFont(statDetailFont());
            // Middle elision keeps both ends of a long name list, so the first and last names stay
            // readable.
            painter.drawText(QRectF(content.left(), y, content.width(), detailMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             detailMetrics.elidedText(qs(pill.detail), Qt::ElideMiddle, content.width()));
        }
    }
}

// --- commands ---

void QuilVirtualMemoryGaugeCard::run(Command command) {
    const auto bus = QuilSuiteCommandBus::shared();
    const QuilSuiteApp ram(QuilSuiteApp::quilRAM);
    // Disk Lab goes through send on a thread of its own and returns at once, without a report and
    // without the feedback callback.
    if (command == Command::diskLab) {
        // Like the bus's own hand-over of a window command: the file, the notification and the
        // sibling brought forward or opened; nothing is reported. Off the GUI thread: telling
        // whether the sibling runs walks every process and asks the session bus.
        std::thread([bus, from = sourceApp_, ram] {
            bus->send(QuilSuiteCommandKind::ramOpenDiskLab, from, ram, std::nullopt, std::nullopt, std::nullopt, true,
                      true);
        }).detach();
        return;
    }
    // Any command other than thaw maps to smart offload, because buttons() produces only these
    // three commands.
    const QuilSuiteCommandKind kind =
        command == Command::thaw ? QuilSuiteCommandKind::ramThawAll : QuilSuiteCommandKind::ramSmartOffload;
    // The outcome goes to the callback the card had at the click, also when the card is gone.
    std::thread([bus, kind, command, from = sourceApp_, ram, language = language_, feedback = onFeedback_]() mutable {
        const QuilSuiteCommandResult result =
            bus->execute(kind, from, ram, std::nullopt, std::nullopt, std::nullopt, false, false, {}, 45);
        std::string text = commandOutcome(result, command, language);
        // The text is built on the worker thread, and only the callback call is posted to run
        // through QuilMainExecutor.
        QuilMainExecutor::post([feedback = std::move(feedback), text = std::move(text)] {
            // An empty callback drops the report silently; the command itself has still run.
            if (feedback) {
                feedback(text);
            }
        });
    }).detach();
}

} // namespace quilkit
