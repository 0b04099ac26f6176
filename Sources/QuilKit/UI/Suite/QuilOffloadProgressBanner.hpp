#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Suite/QuilRAMOffloadLiveProgress.hpp"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;

namespace quilkit {

// A live banner of the memory sibling's offload run: a spinner or a seal, the step badge, the
// phase, the bytes allocated against the target, the percentage, a progress bar, the detail line
// and (in the full layout) four step pills. It reads nothing itself: the host hands it each new
// snapshot with setProgress. While the run goes and `onCancel` is given it offers "Cancel";
// once stopped and `onDismiss` is given, a dismiss cross. What they do is the host's. Empty
// callbacks count as absent. GUI thread only.
class QuilOffloadProgressBanner : public QWidget {
    Q_OBJECT
public:
    enum class ButtonKind { none, cancel, dismiss };
    enum class StepState { pending, active, done, doneAndActive };

    struct StepPill {
        std::string title;
        StepState state = StepState::pending;
        QuilColor color;
        double fillOpacity = 0;
        std::string symbol;
        bool semibold = false;

        bool operator==(const StepPill&) const = default;
    };

    QuilOffloadProgressBanner(QuilRAMOffloadLiveProgress progress, QuilLanguage language, bool compact,
                              std::function<void()> onCancel, std::function<void()> onDismiss,
                              QWidget* parent = nullptr);

    const QuilRAMOffloadLiveProgress& progress() const { return progress_; }
    void setProgress(QuilRAMOffloadLiveProgress progress);
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    void setOnCancel(std::function<void()> onCancel);
    void setOnDismiss(std::function<void()> onDismiss);

    // The button shown now (Cancel or the dismiss cross), or nullptr.
    QAbstractButton* button() const { return button_; }
    // The running spinner (shown only while the run goes).
    QWidget* spinner() const { return spinner_; }
    // Where the progress bar lies (the track), in widget coordinates.
    QRectF barRect() const;

    // --- What the banner shows, as plain functions of its fields ---

    // fractionCompleted x 100, rounded halves away from zero; NaN shows 0.
    static int percentage(double fractionCompleted);
    // success for a completed summary, else danger for "critical", warning for "warning", else
    // violet; exact, case-sensitive comparisons.
    static QuilColor accentColor(const QuilRAMOffloadLiveProgress& progress);
    // "DONE" / "STEP 2/4" and their Turkish twins.
    static std::string badgeText(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language);
    static std::string phaseTitle(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language);
    static std::string detailText(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language);
    // "1.20 GB / 4.00 GB" while running towards a target; empty otherwise.
    static std::string byteFigures(const QuilRAMOffloadLiveProgress& progress);
    static ButtonKind buttonKind(const QuilRAMOffloadLiveProgress& progress, bool hasCancel, bool hasDismiss);
    static std::string cancelTitle(QuilLanguage language);
    // The four step pills, whatever totalSteps says.
    static std::vector<StepPill> stepPills(const QuilRAMOffloadLiveProgress& progress, QuilLanguage language);
    // The filled part of a bar `barWidth` wide: fraction x width, at least 6 once the run has
    // begun, never past the bar; 0 for a fraction that is not above 0.
    static qreal fillWidth(double fractionCompleted, qreal barWidth);
    // The bar's height: 5 compact, 7 full.
    static qreal barHeight(bool compact);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Geometry;
    Geometry layoutFor(qreal width) const;
    void rebuildControls();
    void placeControls();

    QuilRAMOffloadLiveProgress progress_;
    QuilLanguage language_;
    bool compact_;
    std::function<void()> onCancel_;
    std::function<void()> onDismiss_;
    QWidget* spinner_ = nullptr;
    QAbstractButton* button_ = nullptr;
    ButtonKind shownButton_ = ButtonKind::none;
};

} // namespace quilkit
