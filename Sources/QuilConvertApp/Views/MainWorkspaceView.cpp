#include "QuilConvertApp/Views/MainWorkspaceView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/DropHighlightView.hpp"
#include "QuilConvertApp/Views/DroppedFiles.hpp"
#include "QuilConvertApp/Views/EmptyDropHeroView.hpp"
#include "QuilConvertApp/Views/JobQueueView.hpp"
#include "QuilConvertApp/Views/PresetStripView.hpp"
#include "QuilConvertApp/Views/SettingsInspectorView.hpp"
#include "QuilConvertApp/Views/WorkspaceStatusBar.hpp"
#include "QuilConvertApp/Views/WorkspaceToolbar.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace quilconvert {
namespace {

// Places a widget `outset` pixels beyond the place its layout gives it on every side, and asks
// the layout for that much less. The preset strip keeps an empty band around its chips for the
// keyboard's focus ring: reaching into the air around it, its chips stay lined up with the panes
// and the smallest windows lose no height to it. (A layout's negative margins would read as
// "the style's default".)
class OutsetWidgetItem final : public QWidgetItem {
public:
    OutsetWidgetItem(QWidget* widget, int outset) : QWidgetItem(widget), outset_(outset) {}

    QSize sizeHint() const override { return shrunk(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return shrunk(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return shrunk(QWidgetItem::maximumSize()); }
    void setGeometry(const QRect& rect) override {
        if (!isEmpty()) {
            widget()->setGeometry(rect.adjusted(-outset_, -outset_, outset_, outset_));
        }
    }
    QRect geometry() const override { return QWidgetItem::geometry().adjusted(outset_, outset_, -outset_, -outset_); }

private:
    QSize shrunk(QSize size) const {
        const auto less = [this](int extent) {
            return extent >= QWIDGETSIZE_MAX ? extent : std::max(0, extent - 2 * outset_);
        };
        return {less(size.width()), less(size.height())};
    }

    int outset_;
};

} // namespace

MainWorkspaceView::MainWorkspaceView(ConverterViewModel& model, QWidget* parent)
    : quilkit::QuilGroundBackground(quilkit::QuilProductPalette::deepCobalt, parent),
      model_(model),
      dropHighlight_(new DropHighlightState(this)) {
    setObjectName(QStringLiteral("mainWorkspace"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(roomyMargin, roomyMargin, roomyMargin, roomyMargin);
    column->setSpacing(12);

    toolbar_ = new WorkspaceToolbar(model_, this);
    column->addWidget(toolbar_);
    presetStrip_ = new PresetStripView(model_, this);
    column->addItem(new OutsetWidgetItem(presetStrip_, PresetStripView::ringRoom()));

    auto* split = new QHBoxLayout;
    split->setSpacing(14);
    leftPane_ = new QWidget(this);
    leftPane_->setObjectName(QStringLiteral("leftPane"));
    leftStack_ = new QStackedLayout(leftPane_);
    leftStack_->setContentsMargins(0, 0, 0, 0);
    hero_ = new EmptyDropHeroView(model_, leftPane_);
    leftStack_->addWidget(hero_);
    queue_ = new JobQueueView(model_, leftPane_);
    leftStack_->addWidget(queue_);
    highlight_ = new DropHighlightView(model_, leftPane_);
    highlight_->hide();
    leftPane_->installEventFilter(this);
    split->addWidget(leftPane_, 1);
    inspector_ = new SettingsInspectorView(model_, this);
    inspector_->setFixedWidth(inspectorWidth);
    inspector_->widget()->installEventFilter(this);
    split->addWidget(inspector_);
    column->addLayout(split, 1);

    statusBar_ = new WorkspaceStatusBar(model_, this);
    column->addWidget(statusBar_);

    // The toast floats over everything and lets every click through to what lies beneath.
    toastHost_ = new QWidget(this);
    toastHost_->setObjectName(QStringLiteral("toastHost"));
    toastHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toastHost_->hide();
    toastAnimation_ = new QVariantAnimation(this);
    toastAnimation_->setDuration(280);
    toastAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(toastAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        toastProgress_ = value.toReal();
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(toast_ != nullptr ? toast_->graphicsEffect() : nullptr)) {
            fade->setOpacity(toastProgress_);
        }
        placeToast();
    });
    connect(toastAnimation_, &QVariantAnimation::finished, this, [this] {
        if (toast_ == nullptr) {
            return;
        }
        if (!model_.toastMessage()) {
            toastHost_->hide();
            toast_->deleteLater();
            toast_ = nullptr;
            return;
        }
        // Fully in: the banner gets its own shadow back.
        auto* shadow = new QGraphicsDropShadowEffect(toast_);
        shadow->setColor(toastShadow_.color);
        shadow->setBlurRadius(toastShadow_.blur);
        shadow->setOffset(toastShadow_.offset);
        toast_->setGraphicsEffect(shadow);
    });

    connect(&model_, &ConverterViewModel::jobsChanged, this, &MainWorkspaceView::refreshLeftPane);
    connect(&model_, &ConverterViewModel::toastMessageChanged, this, &MainWorkspaceView::refreshToast);
    connect(&model_, &ConverterViewModel::toastIsErrorChanged, this, &MainWorkspaceView::refreshToast);
    connect(dropHighlight_, &DropHighlightState::isTargetedChanged, this, [this] {
        highlight_->setVisible(dropHighlight_->isTargeted());
        highlight_->raise();
    });
    refreshLeftPane();
    refreshToast();
}

MainWorkspaceView::~MainWorkspaceView() = default;

QWidget* MainWorkspaceView::leftPaneContent() const { return leftStack_->currentWidget(); }

void MainWorkspaceView::refreshLeftPane() {
    leftStack_->setCurrentWidget(model_.jobs().empty() ? static_cast<QWidget*>(hero_) : static_cast<QWidget*>(queue_));
    highlight_->raise();
}

void MainWorkspaceView::refreshToast() {
    const std::optional<std::string>& message = model_.toastMessage();
    if (!message) {
        if (toast_ != nullptr && toastAnimation_->endValue().toReal() != 0.0) {
            toastAnimation_->stop();
            auto* fade = new QGraphicsOpacityEffect(toast_);
            fade->setOpacity(toastProgress_);
            toast_->setGraphicsEffect(fade);
            toastAnimation_->setStartValue(toastProgress_);
            toastAnimation_->setEndValue(0.0);
            toastAnimation_->start();
        }
        return;
    }
    const QString text = QString::fromStdString(*message);
    if (toast_ != nullptr && toast_->message() == text && toast_->isError() == model_.toastIsError()) {
        return;
    }
    const bool wasShown = toast_ != nullptr && toastProgress_ > 0;
    if (toast_ != nullptr) {
        toast_->deleteLater();
    }
    toast_ = new quilkit::QuilToastBanner(text, model_.toastIsError(), toastHost_);
    toast_->setObjectName(QStringLiteral("toastBanner"));
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt draws one graphics effect per widget: while it fades, the banner trades its shadow for an
    // opacity effect and takes the shadow back once it is in.
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(toast_->graphicsEffect())) {
        toastShadow_ = {shadow->color(), shadow->blurRadius(), shadow->offset()};
    }
    auto* fade = new QGraphicsOpacityEffect(toast_);
    fade->setOpacity(wasShown ? 1.0 : 0.0);
    toast_->setGraphicsEffect(fade);
    toast_->show();
    toastHost_->show();
    toastHost_->raise();
    toastAnimation_->stop();
    // A newer toast replaces the text of the one shown; only the first one slides in.
    toastAnimation_->setStartValue(wasShown ? toastProgress_ : 0.0);
    toastAnimation_->setEndValue(1.0);
    toastAnimation_->start();
    placeToast();
}

void MainWorkspaceView::placeToast() {
    if (toast_ == nullptr) {
        return;
    }
    // Room for the banner's soft shadow around it.
    const QSize banner = toast_->sizeHint().boundedTo(QSize(width() - 40, 200));
    const int shadow = 16;
    const QSize host(banner.width() + 2 * shadow, banner.height() + 2 * shadow);
    const int slide = static_cast<int>((1.0 - toastProgress_) * 24);
    toastHost_->setGeometry((width() - host.width()) / 2, height() - toastBottomMargin - banner.height() - shadow + slide,
                            host.width(), host.height());
    toast_->setGeometry(shadow, shadow, banner.width(), banner.height());
}

int MainWorkspaceView::inspectorWidthAt(int width) const {
    // The inspector keeps its width as long as the window keeps its usual least width. A small
    // screen at twice the scale (1024 x 768) leaves the window 500 wide: at its full width the
    // inspector ran off the window's edge and the empty panel cut its headline under it. Below
    // that width the two panes share the shortage, the inspector down to what its rows need.
    // Its least width is what its cards shown now need, judged again whenever cards come or go
    // (see eventFilter).
    const int least = std::max(narrowestInspectorWidth, inspector_->widget()->minimumSizeHint().width() +
                                                            inspector_->verticalScrollBar()->sizeHint().width());
    const int shortage = std::max(0, narrowestFullWidth - width);
    return std::clamp(inspectorWidth - shortage / 2, std::min(least, inspectorWidth), inspectorWidth);
}

void MainWorkspaceView::resizeEvent(QResizeEvent* event) {
    fitPanes();
    quilkit::QuilGroundBackground::resizeEvent(event);
    placeToast();
}

void MainWorkspaceView::fitPanes() {
    // The narrowest windows keep less air around the panes, so that the empty panel's buttons
    // and the inspector's rows still fit side by side.
    const int margin = width() < narrowestRoomyWidth ? tightMargin : roomyMargin;
    const int wanted = inspectorWidthAt(width());
    if (wanted != inspector_->minimumWidth() || margin != layout()->contentsMargins().left()) {
        layout()->setContentsMargins(margin, margin, margin, margin);
        inspector_->setFixedWidth(wanted);
        // The layout placed the panes for the old width already; they take the new one at once.
        layout()->activate();
    }
}

bool MainWorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == leftPane_ && event->type() == QEvent::Resize) {
        highlight_->setGeometry(leftPane_->rect());
    } else if (watched == inspector_->widget() && event->type() == QEvent::LayoutRequest) {
        // A card that comes with a format or a switch (the target size's in Turkish) may need
        // more width than the column had: fitted only on a resize, it ran on under the scroll bar.
        fitPanes();
    }
    return quilkit::QuilGroundBackground::eventFilter(watched, event);
}

void MainWorkspaceView::dragEnterEvent(QDragEnterEvent* event) {
    // Only files and folders on this machine can be queued: a web address or a text is refused
    // while it is dragged, so the pane never invites a drop that would queue nothing.
    if (droppedLocalFiles(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropHighlight_->setIsTargeted(true);
}

void MainWorkspaceView::dragMoveEvent(QDragMoveEvent* event) {
    if (dropHighlight_->isTargeted()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainWorkspaceView::dragLeaveEvent(QDragLeaveEvent* event) {
    dropHighlight_->setIsTargeted(false);
    event->accept();
}

void MainWorkspaceView::dropEvent(QDropEvent* event) {
    dropHighlight_->setIsTargeted(false);
    const std::vector<std::filesystem::path> paths = droppedLocalFiles(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    // A file that is not media still counts as taken: addFiles says when nothing was left to queue.
    event->acceptProposedAction();
    model_.addFiles(paths, false, std::nullopt);
}

} // namespace quilconvert
