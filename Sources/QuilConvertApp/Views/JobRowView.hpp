#pragma once

#include "QuilKit/Utilities/Uuid.hpp"

#include <QImage>
#include <QWidget>

#include <array>

class QLabel;

namespace quilkit {
class QuilGlassButton;
}

namespace quilconvert {

class CapsuleLabel;
class ConverterViewModel;
class ElidedLabel;
class MediaThumbnailView;
class ProgressLine;
class SymbolButton;

// One row of the job queue: thumbnail, file name, format badge, metadata line and the job's live
// status, with reveal and remove buttons. It keeps nothing of the job: refresh() reads it from
// the model again (the queue calls it when that job changes). A click anywhere on the row selects
// its job. GUI thread only.
class JobRowView final : public QWidget {
    Q_OBJECT
public:
    JobRowView(ConverterViewModel& model, quilkit::Uuid job, QWidget* parent = nullptr);

    const quilkit::Uuid& jobID() const { return job_; }
    bool isSelected() const { return selected_; }

    // Shows the job as the model has it now; nothing when the job is gone.
    void refresh();
    // Follows the model's selection; repaints only when it changed.
    void refreshSelection();
    void setThumbnail(const QImage& image);
    MediaThumbnailView* thumbnail() const { return thumbnail_; }
    // The row's controls Tab stops at, in reading order (hidden ones are passed over).
    std::array<QWidget*, 2> focusControls() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void alignMetadataLine();
    void fitMetadataLine();
    // The width the title line keeps beside the status before the status goes under it.
    int titleLineNeed() const;

    ConverterViewModel& model_;
    quilkit::Uuid job_;
    bool selected_ = false;
    bool pressed_ = false;

    MediaThumbnailView* thumbnail_;
    ElidedLabel* name_;
    CapsuleLabel* formatBadge_;
    CapsuleLabel* exifLabel_;
    QLabel* metadata_;
    QString metadataText_;
    ProgressLine* progress_;
    ElidedLabel* failure_;
    CapsuleLabel* statusPill_;
    QWidget* spinner_;
    CapsuleLabel* percent_;
    QWidget* resultColumn_;
    CapsuleLabel* sizes_;
    CapsuleLabel* savings_;
    quilkit::QuilGlassButton* reveal_;
    SymbolButton* remove_;
};

} // namespace quilconvert
