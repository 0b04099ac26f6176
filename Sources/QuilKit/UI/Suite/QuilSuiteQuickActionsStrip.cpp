/*
 * Shows a row of action chips, each sending a command to a sibling app over the shared command
 * bus. groupsToShow picks the target apps that get chips: never the current one, and only those
 * the probe reports available. chips turns that choice, plus the optional live figures, into chip
 * descriptions, and rebuild replaces the whole row of buttons from them. A timer, showEvent and
 * every setter rerun the probe, and the strip hides itself while no chip remains. A press runs its
 * command on a detached thread and posts a localized outcome back through the main executor to the
 * feedback callback.
 */
#include "QuilKit/UI/Suite/QuilSuiteQuickActionsStrip.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"
#include "QuilKit/UI/Window/QuilGuiExecutor.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <cmath>
#include <thread>

namespace quilkit {
namespace {

// Turns a UTF-8 std::string into a QString for Qt text calls.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Tints shared by several chips below; the other chips use design tokens.
const QuilColor violet = QuilColor::rgb255(169, 139, 255);
const QuilColor pink = QuilColor::rgb255(255, 107, 129);
const QuilColor cyan = QuilColor::rgb255(56, 232, 255);

// One action chip: symbol and title in the tint (white when emphasized) on a tinted capsule with
// a tinted inner line. No hover or pressed look of its own, never disabled.
class ChipButton final : public QAbstractButton {
public:
    // Copies everything it draws from the chip at construction, so a later change to the chip list
    // leaves this button as built.
    ChipButton(const QuilSuiteQuickActionsStrip::Chip& chip, bool compact, QWidget* parent)
        : QAbstractButton(parent), symbol_(qs(chip.symbol)), tint_(chip.tint), emphasized_(chip.emphasized),
          compact_(compact) {
        setText(qs(chip.title));
        setToolTip(qs(chip.help));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(titleFont());
        // Width is symbol, a 5-pixel gap, the title and both insets: in compact mode, 9.5 + 5 +
        // title + 16.
        const qreal width = symbolSize() + 5 + metrics.horizontalAdvance(text()) + 2 * horizontalInset();
        const qreal height = std::max(symbolSize(), metrics.height()) + 2 * verticalInset();
        return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
    }
    // The minimum equals the hint, so a layout never squeezes a chip and clips its title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) {
            painter.setOpacity(quilDisabledOpacity);
        }
        const QRectF box(rect());
        const qreal radius = quilCapsuleRadius(box);
        // An emphasized chip gets a stronger fill and line (0.30 and 0.65, against 0.14 and 0.32)
        // and white ink.
        quilFillRounded(painter, box, radius, quilColor(tint_, emphasized_ ? 0.30 : 0.14));
        quilStrokeInside(painter, box, radius, quilColor(tint_, emphasized_ ? 0.65 : 0.32));
        const QColor ink = emphasized_ ? QColor(Qt::white) : quilColor(tint_);
        const QRectF content = box.adjusted(horizontalInset(), verticalInset(), -horizontalInset(), -verticalInset());
        const qreal side = symbolSize();
        QuilSymbol::paint(painter, QRectF(content.left(), content.center().y() - side / 2, side, side), symbol_, ink);
        painter.setPen(ink);
        painter.setFont(titleFont());
        // The title box starts after the symbol and the 5-pixel gap, with one pixel of slack. The
        // text is elided only when the chip is given less than its hint.
        const QRectF titleBox(content.left() + side + 5, content.top(), content.width() - side - 5 + 1, content.height());
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, titleBox.width()));
    }

private:
    qreal symbolSize() const { return compact_ ? 9.5 : 10.5; }
    qreal horizontalInset() const { return compact_ ? 8 : 10; }
    qreal verticalInset() const { return compact_ ? 4 : 5; }
    QFont titleFont() const { return quilFont(compact_ ? 10 : 11, QuilFontWeight::semibold); }

    QString symbol_;
    QuilColor tint_;
    bool emphasized_;
    bool compact_;
};

// The studio bar's title: the grid symbol and "Suite Actions" in the muted text colour.
class StripTitle final : public QWidget {
public:
    // Fixed size policy, so the title keeps its measured width beside the chips.
    StripTitle(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Width is a 10-pixel symbol, a 5-pixel gap, the text and 2 pixels of slack; height is at
        // least the symbol's 10.
        return {static_cast<int>(std::ceil(10 + 5 + metrics.horizontalAdvance(text_) + 2)),
                static_cast<int>(std::ceil(std::max<qreal>(10, metrics.height())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor muted = quilColor(QuilGlassTokens::textMuted());
        const QRectF box(rect());
        // The symbol sits at the left edge, vertically centred, and the text starts 15 pixels in,
        // after the symbol and gap.
        QuilSymbol::paint(painter, QRectF(0, box.center().y() - 5, 10, 10), QStringLiteral("square.grid.2x2.fill"), muted);
        painter.setPen(muted);
        painter.setFont(font());
        painter.drawText(box.adjusted(15, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    static QFont font() { return quilFont(10.5, QuilFontWeight::bold); }
    QString text_;
};

// Availability is polled every 5000 ms while the strip exists.
constexpr int probeIntervalMs = 5000;

} // namespace

QuilSuiteQuickActionsStrip::QuilSuiteQuickActionsStrip(QuilSuiteApp currentApp,
                                                       std::optional<QuilVirtualMemorySummary> vmSummary,
                                                       std::optional<QuilKillLiveStatus> killStatus,
                                                       QuilLanguage language, bool compact, Feedback onFeedback,
                                                       QWidget* parent)
    : QWidget(parent), currentApp_(currentApp), vmSummary_(std::move(vmSummary)), killStatus_(std::move(killStatus)),
      language_(language), compact_(compact), onFeedback_(std::move(onFeedback)) {
    // Installs the GUI executor as the main executor, so the outcome press posts from its worker
    // thread runs on it.
    QuilGuiExecutor::installAsMain();
    // The width follows the row; the height is fixed because rebuild pins the scroll area to the
    // row's height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Both scroll bars stay off, so the row never grows taller to make room for one.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // Both backgrounds are off so the strip's own paintEvent band shows through the scroll area.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // Parented to the strip, so the timer stops and is deleted with it.
    probeTimer_ = new QTimer(this);
    probeTimer_->setInterval(probeIntervalMs);
    connect(probeTimer_, &QTimer::timeout, this, &QuilSuiteQuickActionsStrip::refreshAvailability);
    probeTimer_->start();

    // No probe can be set yet, so the first choice uses isAvailable; rebuild then creates the
    // first row.
    shown_ = groupsToShow(currentApp_, &QuilSuiteQuickActionsStrip::isAvailable);
    rebuild();
}

void QuilSuiteQuickActionsStrip::setAvailabilityProbe(std::function<bool(QuilSuiteApp)> probe) {
    probe_ = std::move(probe);
    // The new probe takes effect at once; the row is rebuilt only if it changes which groups are
    // shown.
    refreshAvailability();
}

// --- presentation ---

const std::vector<QuilSuiteApp>& QuilSuiteQuickActionsStrip::targets() {
    // Fixed order: groups, and so chips, always appear in this order.
    static const std::vector<QuilSuiteApp> all{QuilSuiteApp::quilRAM, QuilSuiteApp::quilKill, QuilSuiteApp::quilPulse};
    return all;
}

std::vector<QuilSuiteApp> QuilSuiteQuickActionsStrip::groupsToShow(QuilSuiteApp currentApp,
                                                                   const std::function<bool(QuilSuiteApp)>& isAvailable) {
    std::vector<QuilSuiteApp> shown;
    for (QuilSuiteApp target : targets()) {
        // The current app never gets chips, even when available.
        if (target != currentApp && isAvailable(target)) {
            shown.push_back(target);
        }
    }
    return shown;
}

// An app counts as available if either its CLI is available or it is installed.
bool QuilSuiteQuickActionsStrip::isAvailable(QuilSuiteApp app) { return app.isCLIAvailable() || app.isInstalled(); }

std::vector<QuilSuiteQuickActionsStrip::Chip> QuilSuiteQuickActionsStrip::chips(
    const std::vector<QuilSuiteApp>& shownGroups, const std::optional<QuilVirtualMemorySummary>& vmSummary,
    const std::optional<QuilKillLiveStatus>& killStatus, QuilLanguage language, bool compact) {
    using K = QuilSuiteCommandKind;
    using A = QuilSuiteApp;
    // Tests membership in shownGroups; the order of the chips comes from the code below, not from
    // that list.
    const auto shows = [&](A app) { return std::find(shownGroups.begin(), shownGroups.end(), app) != shownGroups.end(); };
    const auto text = [language](const char* en, const char* tr) { return quilText(en, tr, language); };
    std::vector<Chip> chips;
    // Builds a Chip in field order: kind, target, title, symbol, tint, emphasized, help,
    // bringToFront, success text.
    const auto add = [&](K kind, A target, std::string title, const char* symbol, QuilColor tint, bool emphasized,
                         std::string help, bool bringToFront, std::string success) {
        chips.push_back(Chip{kind, target, std::move(title), symbol, tint, emphasized, std::move(help), bringToFront,
                             std::move(success)});
    };

    if (shows(A::quilRAM)) {
        add(K::ramSmartOffload, A::quilRAM, text("Smart RAM Offload", "Akıllı RAM Aç"), "bolt.fill", violet, false,
            text("Trigger QuilRAM smart memory offload in the background",
                 "Arka planda QuilRAM akıllı bellek rahatlatmayı çalıştır"),
            false, text("Sent Smart RAM Offload to QuilRAM", "QuilRAM Akıllı RAM Açma tetiklendi"));
        // The thaw chip appears only with at least one frozen app, and carries the count: 3 gives
        // "Thaw Apps (3)" in English.
        if (vmSummary && vmSummary->frozenAppCount >= 1) {
            const std::string count = " (" + std::to_string(vmSummary->frozenAppCount) + ")";
            add(K::ramThawAll, A::quilRAM, text("Thaw Apps", "Donukları Uyandır") + count, "sun.max.fill",
                QuilGlassTokens::warning(), false,
                text("Resume all apps frozen by QuilRAM", "QuilRAM tarafından dondurulan tüm uygulamaları uyandır"), false,
                text("Sent Thaw All command to QuilRAM", "QuilRAM tüm donukları uyandırma komutu gönderildi"));
        }
        // The lab chip appears only in the full strip and brings its window to the front.
        if (!compact) {
            add(K::ramOpenDiskLab, A::quilRAM, text("Virtual Disk Lab", "Sanal Disk Lab"),
                "externaldrive.badge.timemachine", violet, false,
                text("Open QuilRAM Virtual Disk & mmap Pool Lab", "QuilRAM Sanal Disk ve Bellek Havuzu Laboratuvarını aç"),
                true, text("Opening QuilRAM Virtual Disk Lab", "QuilRAM Sanal Disk Laboratuvarı açılıyor"));
        }
    }
    if (shows(A::quilKill)) {
        // One flag drives both the count in the title and the emphasis: with no status, or a count
        // of 0, the chip is plain and uncounted.
        const bool counted = killStatus && killStatus->problematicCount >= 1;
        std::string killTitle = text("Kill Frozen", "Donmuşları Öldür");
        if (counted) {
            killTitle += " (" + std::to_string(killStatus->problematicCount) + ")";
        }
        add(K::killAllFrozen, A::quilKill, std::move(killTitle), "xmark.octagon.fill", QuilGlassTokens::danger(), counted,
            text("Terminate unresponsive or frozen apps via QuilKill",
                 "Yanıt vermeyen/donmuş uygulamaları QuilKill ile sonlandır"),
            false, text("Sent Kill All Frozen command to QuilKill", "QuilKill'e donmuş uygulamaları öldürme komutu gönderildi"));
        add(K::killOpenCrosshair, A::quilKill, text("Target Window", "Pencere Hedefle"), "scope", pink, false,
            text("Activate QuilKill crosshair to click-kill any frozen window",
                 "Herhangi bir donmuş pencereyi tıklayıp öldürmek için QuilKill nişangahını aç"),
            false, text("QuilKill window targeter activated", "QuilKill pencere hedefleme nişangahı açıldı"));
        add(K::killToggleQuickHUD, A::quilKill, text("Quick Kill HUD", "Hızlı Öldür HUD"), "bolt.circle.fill", pink, false,
            text("Toggle QuilKill floating Quick Kill HUD", "QuilKill yüzen Hızlı Öldürme panelini aç/kapat"), false,
            text("Toggled QuilKill Quick HUD", "QuilKill Hızlı Öldür HUD açıldı/kapatıldı"));
        if (!compact) {
            add(K::killOpenAnalytics24h, A::quilKill, text("24h Usage", "24s Analiz"), "chart.bar.xaxis", pink, false,
                text("Open QuilKill 24h CPU / RAM / Disk analytics", "QuilKill 24 saatlik CPU / RAM / Disk analizini aç"),
                true, text("Opening QuilKill 24h Analytics", "QuilKill 24 Saatlik Analiz açılıyor"));
        }
    }
    if (shows(A::quilPulse)) {
        add(K::pulseToggleHUD, A::quilPulse, text("Pulse HUD", "Pulse HUD"), "rectangle.inset.topright.filled", cyan, false,
            text("Show or hide the QuilPulse floating desktop telemetry HUD",
                 "QuilPulse masaüstü yüzen sensör HUD'unu aç/kapat"),
            false, text("Toggled QuilPulse Floating HUD", "QuilPulse Masaüstü HUD açıldı/kapatıldı"));
        if (!compact) {
            add(K::pulseOpenThermalsPower, A::quilPulse, text("Thermals & Fan", "Sıcaklık & Fan"), "thermometer.medium",
                cyan, false,
                text("Open QuilPulse live thermal sensors, fan RPM & power view",
                     "QuilPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç"),
                true, text("Opening QuilPulse Thermals & Power", "QuilPulse Sıcaklık ve Fan ekranı açılıyor"));
        }
    }
    // Chips come group by group in targets() order, and within a group in the order added here.
    return chips;
}

std::string QuilSuiteQuickActionsStrip::title(QuilLanguage language) {
    return quilText("Suite Actions", "Suite Hızlı İşlemler", language);
}

std::string QuilSuiteQuickActionsStrip::headlessOutcome(const QuilSuiteCommandResult& result, const Chip& chip,
                                                        QuilLanguage language) {
    // A non-empty summary from the command wins. Failing that, success gives the chip's text, and
    // a failure with no summary reports the target's CLI as unavailable.
    if (!result.summary.empty()) {
        return result.summary;
    }
    if (result.succeeded) {
        return chip.successText;
    }
    return chip.target.rawValue() + quilText(" CLI is unavailable", " CLI bulunamadı", language);
}

std::string QuilSuiteQuickActionsStrip::windowOutcome(bool sent, const Chip& chip, QuilLanguage language) {
    // A command that was not sent is reported as the target not being installed.
    if (sent) {
        return chip.successText;
    }
    return chip.target.rawValue() + quilText(" is not installed", " kurulu değil", language);
}

// --- inputs ---

void QuilSuiteQuickActionsStrip::setCurrentApp(QuilSuiteApp app) {
    // rebuild runs whether or not the shown groups change, because titles, counts and compact-only
    // chips depend on these fields too.
    currentApp_ = app;
    refreshAvailability();
    rebuild();
}

void QuilSuiteQuickActionsStrip::setVmSummary(std::optional<QuilVirtualMemorySummary> summary) {
    vmSummary_ = std::move(summary);
    refreshAvailability();
    rebuild();
}

void QuilSuiteQuickActionsStrip::setKillStatus(std::optional<QuilKillLiveStatus> status) {
    killStatus_ = std::move(status);
    refreshAvailability();
    rebuild();
}

void QuilSuiteQuickActionsStrip::setLanguage(QuilLanguage language) {
    language_ = language;
    refreshAvailability();
    rebuild();
}

void QuilSuiteQuickActionsStrip::setCompact(bool compact) {
    compact_ = compact;
    refreshAvailability();
    rebuild();
}

// Takes no rebuild: press copies the callback at press time, so only later presses use the new
// one.
void QuilSuiteQuickActionsStrip::setOnFeedback(Feedback onFeedback) { onFeedback_ = std::move(onFeedback); }

void QuilSuiteQuickActionsStrip::refreshAvailability() {
    // A probe set by the host replaces isAvailable entirely.
    auto shown = probe_ ? groupsToShow(currentApp_, probe_)
                        : groupsToShow(currentApp_, &QuilSuiteQuickActionsStrip::isAvailable);
    // Rebuilds only when the shown set really differs, so a timer tick that finds nothing new
    // leaves the row alone.
    if (shown != shown_) {
        shown_ = std::move(shown);
        rebuild();
    }
}

// Returns a copy of the pointers. They are valid only until the next rebuild, which schedules the
// old row for deletion.
std::vector<QAbstractButton*> QuilSuiteQuickActionsStrip::chipButtons() const { return chipButtons_; }

void QuilSuiteQuickActionsStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rechecks availability on each show, so a strip that was hidden for a while catches up at
    // once.
    refreshAvailability();
}

// --- building ---

void QuilSuiteQuickActionsStrip::rebuild() {
    // The row is made anew: chips are cheap, and a fresh row keeps no stale geometry.
    chipButtons_.clear();
    // The row has no parent until setWidget takes it; chips and title are parented to it.
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    // The row is never laid out smaller than its minimum, so every chip keeps its full size.
    rowLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    if (compact_) {
        rowLayout_->setContentsMargins(2, 0, 2, 0);
        rowLayout_->setSpacing(6);
    } else {
        rowLayout_->setContentsMargins(14, 7, 14, 7);
        rowLayout_->setSpacing(8);
    }
    const auto list = chips(shown_, vmSummary_, killStatus_, language_, compact_);
    // The strip title appears only in the full strip, and only when there is at least one chip.
    if (!compact_ && !list.empty()) {
        rowLayout_->addWidget(new StripTitle(qs(title(language_)), row_));
    }
    for (const Chip& chip : list) {
        auto* button = new ChipButton(chip, compact_, row_);
        // The chip is captured by value, so a press uses the chip as built even after the list it
        // came from is gone.
        connect(button, &QAbstractButton::clicked, this, [this, chip] { press(chip); });
        rowLayout_->addWidget(button);
        chipButtons_.push_back(button);
    }
    // The trailing stretch keeps the chips packed at the leading edge when the strip is wider than
    // the row.
    rowLayout_->addStretch(1);
    // The old row goes later: this may run inside one of its chips' clicks.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll_->setWidget(row_);
    // setWidget turns the row's background filling on; the strip paints its own band.
    row_->setAutoFillBackground(false);
    // The strip's height follows the row: the scroll area is pinned to the row's hinted height.
    scroll_->setFixedHeight(row_->sizeHint().height());

    // Visibility is settled only after chipButtons_ holds the new chips.
    applyVisibility();
    updateGeometry();
    update();
}

void QuilSuiteQuickActionsStrip::applyVisibility() {
    // Hidden, not merely empty: a layout leaves no spacing around a hidden widget. A strip the
    // host hid itself stays as the host left it, and one without a parent is a window of its own,
    // which only its host shows or hides.
    if (parentWidget() == nullptr) {
        return;
    }
    const bool empty = chipButtons_.empty();
    // Hidden by the host means hidden by an explicit hide and not by this strip.
    const bool hiddenByHost = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide) && !hiddenBySelf_;
    // The strip hides itself only when empty, not yet hidden by itself and not hidden by the host.
    // It shows itself again only to undo its own hide.
    if (empty && !hiddenBySelf_ && !hiddenByHost) {
        hiddenBySelf_ = true;
        hide();
    } else if (!empty && hiddenBySelf_) {
        hiddenBySelf_ = false;
        show();
    }
}

bool QuilSuiteQuickActionsStrip::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Reapplied on reparenting, because a strip without a parent skips applyVisibility entirely.
    if (event->type() == QEvent::ParentChange) {
        applyVisibility();
    }
    return handled;
}

QSize QuilSuiteQuickActionsStrip::sizeHint() const {
    // No chips means no size, so a layout gives the strip no room.
    return chipButtons_.empty() ? QSize(0, 0) : row_->sizeHint();
}

QSize QuilSuiteQuickActionsStrip::minimumSizeHint() const {
    // Minimum width 0 lets the strip be narrower than its row; the scroll area then clips the row.
    return chipButtons_.empty() ? QSize(0, 0) : QSize(0, row_->sizeHint().height());
}

void QuilSuiteQuickActionsStrip::paintEvent(QPaintEvent*) {
    // Compact strips and empty strips draw no band.
    if (compact_ || chipButtons_.empty()) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), quilColor(QuilGlassTokens::surface1()));
}

// --- pressing ---

void QuilSuiteQuickActionsStrip::press(const Chip& chip) {
    // Everything the report needs is taken now: a later change of language or callback belongs
    // to later presses, and the report is made through the callback of the press even when the
    // strip is gone by then. Both paths leave the GUI thread: a headless tool may run for long,
    // and telling whether the sibling runs walks every process and asks the session bus.
    std::thread([bus = QuilSuiteCommandBus::shared(), chip, from = currentApp_, language = language_,
                 feedback = onFeedback_]() mutable {
        // The outcome text is built on the worker thread from copies only.
        std::string text;
        // A headless command runs through execute and its result picks the text; other commands go
        // through send, which reports only whether they were sent.
        if (chip.kind.isHeadlessFeature()) {
            const QuilSuiteCommandResult result =
                bus->execute(chip.kind, from, chip.target, std::nullopt, std::nullopt, std::nullopt, false, false, {}, 45);
            text = headlessOutcome(result, chip, language);
        } else {
            // Passes the chip's bringToFront, so only chips built with it true ask for the
            // target's window to come forward.
            const bool sent =
                bus->send(chip.kind, from, chip.target, std::nullopt, std::nullopt, std::nullopt, true, chip.bringToFront);
            text = windowOutcome(sent, chip, language);
        }
        // The text goes back through the main executor, and the callback runs there only if it is
        // non-empty.
        QuilMainExecutor::post([feedback = std::move(feedback), text = std::move(text)] {
            if (feedback) {
                feedback(text);
            }
        });
    }).detach();
}

} // namespace quilkit
