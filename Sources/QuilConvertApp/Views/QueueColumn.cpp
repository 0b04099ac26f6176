#include "QuilConvertApp/Views/QueueColumn.hpp"

#include "QuilConvertApp/Views/JobRowView.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace quilconvert {
namespace {

// The height a vertical box layout gives a row of this width: its size hint, or its height for
// the width where it has one, never below its minimum.
int rowHeight(JobRowView* row, int width) {
    row->ensurePolished();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width)
                                                : std::max(row->sizeHint().height(), row->minimumSizeHint().height());
    return std::clamp(height, row->minimumHeight(), std::max(row->minimumHeight(), row->maximumHeight()));
}

} // namespace

QueueColumn::QueueColumn(QWidget* parent) : QWidget(parent) {
    // Rows hang from the top and the column draws nothing of its own, so a change of its height
    // (a row far down the queue grew) repaints only what it uncovers, not every row in view.
    setAttribute(Qt::WA_StaticContents);
}

void QueueColumn::insertRow(int index, JobRowView* row) {
    index = std::clamp(index, 0, static_cast<int>(rows_.size()));
    rows_.insert(rows_.begin() + index, row);
    extents_.insert(extents_.begin() + index, Extent{});
    row->installEventFilter(this);
    firstMoved_ = std::min(firstMoved_, index);
    schedule();
}

void QueueColumn::removeRow(JobRowView* row) {
    const auto found = std::find(rows_.begin(), rows_.end(), row);
    if (found == rows_.end()) {
        return;
    }
    const auto index = static_cast<int>(found - rows_.begin());
    row->removeEventFilter(this);
    rows_.erase(found);
    extents_.erase(extents_.begin() + index);
    firstMoved_ = std::min(firstMoved_, index);
    schedule();
}

void QueueColumn::takeAllRows() {
    for (JobRowView* row : rows_) {
        row->removeEventFilter(this);
    }
    rows_.clear();
    extents_.clear();
    firstMoved_ = 0;
    schedule();
}

void QueueColumn::schedule() {
    // Posted rather than done at once: a batch event may change several rows, and a burst of
    // events between two repaints should cost one placement. Qt merges pending layout requests.
    if (!scheduled_) {
        scheduled_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

bool QueueColumn::eventFilter(QObject* watched, QEvent* event) {
    // A row posts itself a layout request whenever something in it may have changed its size;
    // it is the only row measured again.
    if (event->type() == QEvent::LayoutRequest) {
        const auto found = std::find(rows_.begin(), rows_.end(), watched);
        if (found != rows_.end()) {
            extents_[static_cast<std::size_t>(found - rows_.begin())].stale = true;
            schedule();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool QueueColumn::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        scheduled_ = false;
        place();
    }
    return QWidget::event(event);
}

void QueueColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scroll area may have asked for the size at the new width already, which measured the
    // rows but moved none: place whatever is pending.
    place();
}

int QueueColumn::rowWidth() const { return std::max(0, width() - 2 * margin); }

bool QueueColumn::measure() const {
    const int width = rowWidth();
    const bool all = width != measuredWidth_;
    measuredWidth_ = width;
    if (all) {
        firstMoved_ = 0;
    }
    bool changed = false;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        Extent& extent = extents_[index];
        if (!all && !extent.stale) {
            continue;
        }
        JobRowView* row = rows_[index];
        const int height = rowHeight(row, width);
        const QSize minimum = row->minimumSizeHint();
        extent.minimumWidth = std::max(minimum.width(), row->minimumWidth());
        extent.hintWidth = std::max(row->sizeHint().width(), extent.minimumWidth);
        if (height != extent.height) {
            extent.height = height;
            firstMoved_ = std::min(firstMoved_, static_cast<int>(index));
            changed = true;
        }
        extent.stale = false;
    }
    return changed;
}

void QueueColumn::place() {
    measure();
    const int width = rowWidth();
    int top = margin;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const Extent& extent = extents_[index];
        if (static_cast<int>(index) >= firstMoved_) {
            JobRowView* row = rows_[index];
            row->setGeometry(margin, top, width, extent.height);
            if (row->isHidden()) {
                row->show();
            }
        }
        top += extent.height + spacing;
    }
    firstMoved_ = static_cast<int>(rows_.size());
    // The scroll area resizes the column only when told its size changed.
    if (const QSize size = minimumSizeHint(); size != reported_) {
        reported_ = size;
        updateGeometry();
    }
}

QSize QueueColumn::sizeHint() const {
    measure();
    int width = 0;
    for (const Extent& extent : extents_) {
        width = std::max(width, extent.hintWidth);
    }
    return {width + 2 * margin, minimumSizeHint().height()};
}

QSize QueueColumn::minimumSizeHint() const {
    measure();
    int width = 0;
    int height = 0;
    for (const Extent& extent : extents_) {
        width = std::max(width, extent.minimumWidth);
        height += extent.height;
    }
    if (!extents_.empty()) {
        height += spacing * static_cast<int>(extents_.size() - 1);
    }
    return {width + 2 * margin, height + 2 * margin};
}

} // namespace quilconvert
