#pragma once

#include <QWidget>

#include <vector>

namespace quilconvert {

class JobRowView;

// The scrolling column of the job queue: rows one under another, full width, with 14 px around
// them and 10 px between. A box layout would ask every row for its size and set every row's
// geometry again each time one row's size may have changed, and in a long batch some row changes
// on almost every event; here a row that asks to be laid out again is measured alone, once per
// turn of the event loop, and the rows below it move only when its height really changed.
// The column is as tall as its rows at its present width (its minimum too), so a scroll area
// that resizes its widget scrolls it. GUI thread only.
class QueueColumn final : public QWidget {
    Q_OBJECT
public:
    explicit QueueColumn(QWidget* parent = nullptr);

    const std::vector<JobRowView*>& rows() const { return rows_; }
    // Takes `row` (a child of this column) into place `index`, shown.
    void insertRow(int index, JobRowView* row);
    // Lets go of `row`; the caller deletes it.
    void removeRow(JobRowView* row);
    // Lets go of every row; the caller deletes or inserts them again.
    void takeAllRows();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int margin = 14;
    static constexpr int spacing = 10;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Extent {
        int height = 0;
        int minimumWidth = 0;
        int hintWidth = 0;
        bool stale = true;
    };

    void schedule();
    // Measures the rows marked stale (all of them at a new width); true when a height changed.
    bool measure() const;
    void place();
    int rowWidth() const;

    std::vector<JobRowView*> rows_;
    mutable std::vector<Extent> extents_;
    mutable int measuredWidth_ = -1;
    mutable int firstMoved_ = 0;
    QSize reported_;
    bool scheduled_ = false;
};

} // namespace quilconvert
