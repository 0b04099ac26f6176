#pragma once

#include <QLayout>

#include <functional>

namespace quilconvert {

// Two pieces side by side, the second at the trailing end, as long as the first keeps the width
// it needs beside the second; with less room the second goes under the first, at the trailing
// end. A narrow window then keeps both readable rather than squeezing the first to nothing or
// laying one over the other; under the first, the second may reach into the margin on the first's
// side. The height follows the width (heightForWidth). GUI thread only.
class WrapPairLayout final : public QLayout {
public:
    // `leadNeed` is the width the first piece must keep beside the second; by default its whole
    // preferred width.
    explicit WrapPairLayout(int sideSpacing, int stackSpacing, std::function<int()> leadNeed = nullptr,
                            QWidget* parent = nullptr);
    ~WrapPairLayout() override;

    // The pieces: the first (the lead) and the second (the trailing one); each a layout or a widget.
    void setLead(QLayout* layout);
    void setTrailing(QLayout* layout);
    void setTrailing(QWidget* widget);

    // Lets the trailing piece give up width down to its minimum size, before it goes under the
    // lead: the lead keeps only what it needs beside it. Off by default: the trailing piece keeps
    // its preferred width.
    void setTrailingMayShrink(bool mayShrink);

    // Whether the trailing piece goes under the lead at `width` (including margins).
    bool wrapsAt(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int leadNeed() const;
    int leadHeight(int width) const;
    QSize trailingSize() const;
    int trailingLeast() const;
    // The trailing piece's width beside the lead, within `inner`.
    int trailingWidthBeside(int inner) const;

    int sideSpacing_;
    int stackSpacing_;
    std::function<int()> leadNeed_;
    QLayoutItem* lead_ = nullptr;
    QLayoutItem* trailing_ = nullptr;
    bool trailingMayShrink_ = false;
};

} // namespace quilconvert
