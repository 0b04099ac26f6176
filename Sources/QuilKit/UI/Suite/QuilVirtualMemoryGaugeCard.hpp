#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/Tokens/QuilColor.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandResult.hpp"
#include "QuilKit/System/Suite/QuilVirtualMemorySummary.hpp"

#include <QColor>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QTimer;

namespace quilkit {

// A glass card of the machine's memory: the title "Virtual Memory & QuilRAM Pools" with state
// badges, the memory sibling's commands (Smart Offload, Thaw while apps are frozen, Disk Lab when
// it is installed; none when neither its tool nor its desktop entry is found), gauges of physical
// RAM and of the virtual RAM area, and four stat pills (swap, disk pools, virtual disk, RAM disk
// and frozen apps). The header puts its buttons beside the title when the row fits the width,
// else below it.
// Smart Offload and Thaw run `execute` of QuilSuiteCommandBus::shared() on a worker thread and
// report one line to the `onFeedback` of the click, on the GUI thread, also when the card is gone
// by then; Disk Lab hands its command over (`send`) on a worker thread and reports nothing. The
// sibling's availability is probed when an input is set, when the card is shown and every 5 s,
// never while painting.
// GUI thread only.
class QuilVirtualMemoryGaugeCard : public QuilGlassCard {
    Q_OBJECT
public:
    using Feedback = std::function<void(const std::string&)>;

    enum class Command { smartOffload, thaw, diskLab };

    struct Badge {
        std::string text;
        QuilColor fill;
        QuilColor ink;
        bool monospaced = false;
        bool bold = false;
        qreal horizontalPadding = 6;

        bool operator==(const Badge&) const = default;
    };
    struct Gauge {
        std::string title;
        std::string value;
        double fraction = 0;

        bool operator==(const Gauge&) const = default;
    };
    struct StatPill {
        std::string label;
        std::string value;
        std::string detail;
        QuilColor tint;

        bool operator==(const StatPill&) const = default;
    };
    struct Button {
        Command command;
        std::string title;
        std::string symbol;
        bool isActive = false;

        bool operator==(const Button&) const = default;
    };

    QuilVirtualMemoryGaugeCard(QuilVirtualMemorySummary summary, QuilLanguage language, QColor accentColor,
                               QuilSuiteApp sourceApp, Feedback onFeedback, QWidget* parent = nullptr);

    const QuilVirtualMemorySummary& summary() const { return summary_; }
    void setSummary(QuilVirtualMemorySummary summary);
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);
    void setAccentColor(QColor accentColor);
    void setSourceApp(QuilSuiteApp sourceApp);
    void setOnFeedback(Feedback onFeedback);

    struct Availability {
        bool cliAvailable = false;
        bool installed = false;
    };
    // Probes the memory sibling's tool and desktop entry now; rebuilds the buttons on a change.
    void refreshAvailability();
    // Replaces the file-system probe for a page that shows the card without the sibling
    // installed; an empty function brings back the real probe. Probes at once.
    void setAvailabilityProbe(std::function<Availability()> probe);
    std::vector<QAbstractButton*> commandButtons() const { return buttons_; }
    // Whether the header shows its buttons below the title (the row did not fit).
    bool headerIsStacked() const;
    // The track of gauge `index` (0 physical RAM, 1 virtual area), in widget coordinates.
    QRectF gaugeBarRect(int index) const;

    // --- What the card shows and says, as plain functions of its inputs ---

    static std::string title(QuilLanguage language);
    // danger when critical, violet when a pool, sparse disk or RAM disk is mounted, cyan when swap
    // is in use, else success.
    static QuilColor statusColor(const QuilVirtualMemorySummary& summary);
    // The state badge, then "QuilRAM Live" while the sibling runs, then the effective capacity.
    static std::vector<Badge> badges(const QuilVirtualMemorySummary& summary, QuilLanguage language);
    // Physical RAM, then the virtual RAM area.
    static std::vector<Gauge> gauges(const QuilVirtualMemorySummary& summary, QuilLanguage language);
    static std::vector<StatPill> statPills(const QuilVirtualMemorySummary& summary, QuilLanguage language);
    static std::vector<Button> buttons(const QuilVirtualMemorySummary& summary, QuilLanguage language,
                                       bool cliAvailable, bool installed);
    // What Smart Offload and Thaw report: a non-empty summary of a success, else the command's own
    // success text; a failure's summary as it is, empty or not.
    static std::string commandOutcome(const QuilSuiteCommandResult& result, Command command, QuilLanguage language);
    // The filled part of a gauge bar `width` wide: 0 for a fraction not above 0 (NaN included),
    // f x width below 1, the whole bar from 1; at least 4 once above 0.
    static qreal gaugeFillWidth(double fraction, qreal width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Geometry;
    Geometry layoutFor(qreal width) const;
    void rebuildButtons();
    void placeButtons();
    void run(Command command);

    QuilVirtualMemorySummary summary_;
    QuilLanguage language_;
    QColor accentColor_;
    QuilSuiteApp sourceApp_;
    Feedback onFeedback_;

    std::function<Availability()> probe_;
    bool cliAvailable_ = false;
    bool installed_ = false;
    std::vector<Button> shownButtons_;
    std::vector<QAbstractButton*> buttons_;
    QTimer* probeTimer_ = nullptr;
};

} // namespace quilkit
