#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quilkit {
class QuilFeedbackButton;
class QuilGlassButton;
class QuilPrimaryButton;
} // namespace quilkit

namespace quilconvert {

class ConverterViewModel;
class DropHighlightState;

// The tray's quick panel, 310 px wide: the active format, a drop zone that converts what is
// dropped at once with the active preset and settings, the six presets, the session's savings,
// and buttons that add files and bring up the main window. Keeps nothing of its own but whether
// a drag hovers over the drop zone (its DropHighlightState); everything else is the model's, so a preset chosen here is the
// main window's too. Escape hides it. GUI thread only.
class MenuBarQuickView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 310;

    // `openWindow` brings up the main window; it runs when "Open Studio" is pressed, and when the
    // feedback page found no browser, before the model's toast says so there.
    MenuBarQuickView(ConverterViewModel& model, std::function<void()> openWindow, QWidget* parent = nullptr);

    // Whether an acceptable drag hovers over the drop zone.
    DropHighlightState& dropHighlight() const { return *dropHighlight_; }
    bool isDropTargeted() const;

    // What a drop onto the zone does: refuses an empty list (false); otherwise queues the files for
    // an automatic conversion and accepts (true).
    bool handleDrop(const std::vector<std::filesystem::path>& files);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildTexts();
    void refreshFormat();
    void refreshPresets();
    void refreshSavings();
    void refreshDropZone();

    ConverterViewModel& model_;
    std::function<void()> openWindow_;
    DropHighlightState* dropHighlight_;

    quilkit::QuilFeedbackButton* feedbackButton_;
    QLabel* formatBadge_;
    QWidget* dropZone_;
    QLabel* dropSymbol_;
    QLabel* dropTitle_;
    QLabel* dropSubtitle_;
    QLabel* presetsCaption_;
    std::vector<quilkit::QuilGlassButton*> presetButtons_;
    QWidget* savingsRow_;
    QLabel* savingsCaption_;
    QLabel* savingsFigure_;
    quilkit::QuilGlassButton* addFilesButton_;
    quilkit::QuilPrimaryButton* openStudioButton_;
};

} // namespace quilconvert
