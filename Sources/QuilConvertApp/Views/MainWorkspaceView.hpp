#pragma once

#include "QuilKit/Design/QuilGroundBackground.hpp"

#include <QColor>
#include <QPointF>

class QStackedLayout;
class QVariantAnimation;

namespace quilkit {
class QuilToastBanner;
}

namespace quilconvert {

class ConverterViewModel;
class DropHighlightState;
class DropHighlightView;
class EmptyDropHeroView;
class JobQueueView;
class PresetStripView;
class SettingsInspectorView;
class WorkspaceStatusBar;
class WorkspaceToolbar;

// The main window's whole content: toolbar, preset strip, the empty-queue invitation or the job
// queue beside the settings inspector, and the status bar, over the deep cobalt ground. Toasts
// float near the bottom edge and never take a click.
//
// The whole view is a drop target for files and folders: while a drag with URLs hovers, the left
// pane shows the drop highlight (which takes no clicks either); a drop hands every local file and
// folder, in order, to the model's addFiles (never converting at once) and is refused only when
// it carries no URL. Its only state of its own is that hover flag. GUI thread only.
class MainWorkspaceView final : public quilkit::QuilGroundBackground {
    Q_OBJECT
public:
    static constexpr int inspectorWidth = 318;
    // The least width of the window's usual size, at which the inspector still has its width.
    static constexpr int narrowestFullWidth = 960;
    // The narrowest the inspector goes: its rows of five chips keep "1920" and "320k" whole.
    static constexpr int narrowestInspectorWidth = 246;
    // The air around the panes, and the width below which it shrinks.
    static constexpr int roomyMargin = 16;
    static constexpr int tightMargin = 8;
    static constexpr int narrowestRoomyWidth = 600;
    static constexpr int toastBottomMargin = 54;

    explicit MainWorkspaceView(ConverterViewModel& model, QWidget* parent = nullptr);
    ~MainWorkspaceView() override;

    DropHighlightState& dropHighlight() const { return *dropHighlight_; }
    WorkspaceToolbar* toolbar() const { return toolbar_; }
    PresetStripView* presetStrip() const { return presetStrip_; }
    EmptyDropHeroView* emptyHero() const { return hero_; }
    JobQueueView* jobQueue() const { return queue_; }
    SettingsInspectorView* inspector() const { return inspector_; }
    WorkspaceStatusBar* statusBar() const { return statusBar_; }
    DropHighlightView* dropHighlightView() const { return highlight_; }
    // The left pane's current page: the empty-queue invitation or the queue.
    QWidget* leftPaneContent() const;
    // The banner shown now; null while there is no toast.
    quilkit::QuilToastBanner* toastBanner() const { return toast_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshLeftPane();
    int inspectorWidthAt(int width) const;
    // Gives the inspector the width this window and its shown cards call for, and the panes their air.
    void fitPanes();
    void refreshToast();
    void placeToast();

    ConverterViewModel& model_;
    DropHighlightState* dropHighlight_;
    WorkspaceToolbar* toolbar_;
    PresetStripView* presetStrip_;
    QWidget* leftPane_;
    QStackedLayout* leftStack_;
    EmptyDropHeroView* hero_;
    JobQueueView* queue_;
    DropHighlightView* highlight_;
    SettingsInspectorView* inspector_;
    WorkspaceStatusBar* statusBar_;
    QWidget* toastHost_;
    quilkit::QuilToastBanner* toast_ = nullptr;
    QVariantAnimation* toastAnimation_;
    qreal toastProgress_ = 0;
    struct Shadow {
        QColor color = QColor(0, 0, 0, 90);
        qreal blur = 12;
        QPointF offset = QPointF(0, 4);
    } toastShadow_;
};

} // namespace quilconvert
