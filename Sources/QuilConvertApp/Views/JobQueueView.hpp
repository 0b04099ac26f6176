#pragma once

#include "QuilConvertApp/Views/CachedPicture.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <QWidget>

#include <vector>

class QScrollArea;

namespace quilkit {
class QuilGlassButton;
}

namespace quilconvert {

class ConverterViewModel;
class ElidedLabel;
class JobRowView;
class QueueColumn;
class ThumbnailLoader;

// The job queue panel: a header with the job count and the clear buttons, then one row per job
// in queue order in a scrolling column. Rows follow the model's single-row reports, so a progress
// event repaints its own row only; a row keeps its picture while its job stays queued. A row whose
// height changes moves only the rows below it, and only once per turn of the event loop. Image
// thumbnails are decoded on the loader's own threads. GUI thread only.
class JobQueueView final : public QWidget {
    Q_OBJECT
public:
    explicit JobQueueView(ConverterViewModel& model, QWidget* parent = nullptr);
    ~JobQueueView() override;

    // The rows in queue order.
    const std::vector<JobRowView*>& rows() const;
    ThumbnailLoader& thumbnails() const { return *thumbnails_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // `text` cut to its first few letters and an ellipsis, keeping its last `keptEnd` characters.
    static QString leastShown(const QString& text, qsizetype keptEnd);
    JobRowView* makeRow(int index);
    void insertRows(int first, int last);
    void removeRow(int row);
    void resetRows();
    // Puts the controls of rows first to last into the Tab walk, each after the one before it.
    void chainRowFocus(int first, int last);
    void refreshHeader();
    void refreshAllRows();
    void deliverThumbnail(const quilkit::Uuid& job, const QImage& image);

    struct Look {
        QColor fill;
        QColor border;
        bool operator==(const Look&) const = default;
    };

    ConverterViewModel& model_;
    ThumbnailLoader* thumbnails_;
    ElidedLabel* title_;
    // How many characters at the title's end its count takes.
    qsizetype titleCount_ = 0;
    quilkit::QuilGlassButton* clearDone_;
    quilkit::QuilGlassButton* clearAll_;
    QScrollArea* scroll_;
    QueueColumn* column_;
    CachedPicture<Look> background_;
};

} // namespace quilconvert
