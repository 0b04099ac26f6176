#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Suite/QuilVirtualMemorySummary.hpp"

#include <QAbstractButton>

#include <functional>
#include <string>

namespace quilkit {

// A header capsule for the memory state: a coloured dot, a symbol and "VM ON" or "VM: <badge>",
// all in the dot colour on a capsule of it. A click calls `onTap`, or without one brings the
// memory sibling forward (from a worker thread: finding it walks every process). Its text() is
// the title and its toolTip() the help text. GUI thread only.
class QuilVirtualMemoryHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    QuilVirtualMemoryHeaderPill(QuilVirtualMemorySummary summary, QuilLanguage language, std::function<void()> onTap,
                                QWidget* parent = nullptr);

    const QuilVirtualMemorySummary& summary() const { return summary_; }
    void setSummary(QuilVirtualMemorySummary summary);
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);
    void setOnTap(std::function<void()> onTap);

    // --- What the pill shows, as plain functions of its fields ---

    // A pool, sparse disk or RAM disk is mounted (used swap alone does not count here).
    static bool vmActive(const QuilVirtualMemorySummary& summary);
    // danger when critical, violet when vmActive, warning under "warning", else cyan.
    static QuilColor dotColor(const QuilVirtualMemorySummary& summary);
    // "VM ON", "VM: Pool 64.00 GB", "Sanal Bellek ON", ...
    static std::string pillTitle(const QuilVirtualMemorySummary& summary, QuilLanguage language);
    static std::string symbolName(const QuilVirtualMemorySummary& summary);
    static std::string helpText(QuilLanguage language);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void refresh();
    void tapped();

    QuilVirtualMemorySummary summary_;
    QuilLanguage language_;
    std::function<void()> onTap_;
};

} // namespace quilkit
