#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Suite/QuilKillLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandKind.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandResult.hpp"
#include "QuilKit/System/Suite/QuilVirtualMemorySummary.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QTimer;

namespace quilkit {

// One-press commands for the memory, process-killer and system-monitor siblings: a chip group for
// each of them that is available here (its tool or its desktop entry is found) and is not the host
// itself. A press sends the chip's command through QuilSuiteCommandBus::shared() and hands one line
// of outcome, in the strip's language, to `onFeedback` on the GUI thread. The command leaves the
// GUI thread (a tool may take its full 45 s, and telling whether a sibling runs walks every
// process and asks the session bus): headless chips run `execute`, window chips `send`, on a
// worker thread, and the report comes when it returns, with the language and callback of the
// moment of the press, also when the strip is gone by then.
// Studio bar (`compact` false): a title and every chip on a `surface1` band; compact: the chips
// alone, without those that open a window. Chips never wrap: a row wider than the strip scrolls
// sideways. With no group to show the strip hides itself and takes no space.
// Availability is probed when an input is set, when the strip is shown and every 5 s, never while
// painting. GUI thread only.
class QuilSuiteQuickActionsStrip : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const std::string&)>;

    // One chip as the strip shows it and what a press sends.
    struct Chip {
        QuilSuiteCommandKind kind;
        QuilSuiteApp target;
        std::string title;
        std::string symbol;
        QuilColor tint;
        bool emphasized = false;
        std::string help;
        bool bringToFront = false;
        // The strip's own text for a success whose summary is empty (window chips: every success).
        std::string successText;

        bool operator==(const Chip&) const = default;
    };

    QuilSuiteQuickActionsStrip(QuilSuiteApp currentApp, std::optional<QuilVirtualMemorySummary> vmSummary,
                               std::optional<QuilKillLiveStatus> killStatus, QuilLanguage language, bool compact,
                               Feedback onFeedback, QWidget* parent = nullptr);

    QuilSuiteApp currentApp() const { return currentApp_; }
    void setCurrentApp(QuilSuiteApp app);
    void setVmSummary(std::optional<QuilVirtualMemorySummary> summary);
    void setKillStatus(std::optional<QuilKillLiveStatus> status);
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    void setOnFeedback(Feedback onFeedback);

    // Probes the three siblings now and rebuilds the chips when what is shown changed.
    void refreshAvailability();
    // Replaces the file-system probe (isAvailable) for a page that shows the strip without the
    // siblings installed; an empty function brings back the real probe. Probes at once.
    void setAvailabilityProbe(std::function<bool(QuilSuiteApp)> probe);
    // The chip buttons in display order (empty when no group is shown).
    std::vector<QAbstractButton*> chipButtons() const;
    // The groups shown now.
    const std::vector<QuilSuiteApp>& shownGroups() const { return shown_; }

    // --- What the strip shows and says, as plain functions of its inputs ---

    // quilRAM, quilKill, quilPulse: the three targets in display order.
    static const std::vector<QuilSuiteApp>& targets();
    // The targets that are not `currentApp` and for which `isAvailable` answers true, in order.
    static std::vector<QuilSuiteApp> groupsToShow(QuilSuiteApp currentApp,
                                                  const std::function<bool(QuilSuiteApp)>& isAvailable);
    // The tool is found or the desktop entry is (the registry's file-system probes).
    static bool isAvailable(QuilSuiteApp app);
    // The chips of the shown groups, in display order.
    static std::vector<Chip> chips(const std::vector<QuilSuiteApp>& shownGroups,
                                   const std::optional<QuilVirtualMemorySummary>& vmSummary,
                                   const std::optional<QuilKillLiveStatus>& killStatus, QuilLanguage language,
                                   bool compact);
    static std::string title(QuilLanguage language);
    // A headless chip's report: the bus's summary when it has one, else the chip's success text
    // or "<raw value> CLI is unavailable".
    static std::string headlessOutcome(const QuilSuiteCommandResult& result, const Chip& chip, QuilLanguage language);
    // A window chip's report: its success text, or "<sibling> is not installed".
    static std::string windowOutcome(bool sent, const Chip& chip, QuilLanguage language);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    void applyVisibility();
    void press(const Chip& chip);

    QuilSuiteApp currentApp_;
    std::optional<QuilVirtualMemorySummary> vmSummary_;
    std::optional<QuilKillLiveStatus> killStatus_;
    QuilLanguage language_;
    bool compact_;
    Feedback onFeedback_;

    std::function<bool(QuilSuiteApp)> probe_;
    std::vector<QuilSuiteApp> shown_;
    bool hiddenBySelf_ = false;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    std::vector<QAbstractButton*> chipButtons_;
    QTimer* probeTimer_ = nullptr;
};

} // namespace quilkit
