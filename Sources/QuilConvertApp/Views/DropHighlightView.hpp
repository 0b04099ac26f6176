#pragma once

#include <QWidget>

namespace quilconvert {

class ConverterViewModel;

// The highlight over the left pane while files are dragged over the window: an accent wash with
// a dashed accent border and "Drop Media Files to Enqueue" in the middle. It takes no mouse
// input, so the queue beneath keeps its clicks and scrolling. GUI thread only.
class DropHighlightView final : public QWidget {
    Q_OBJECT
public:
    explicit DropHighlightView(ConverterViewModel& model, QWidget* parent = nullptr);

    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConverterViewModel& model_;
};

} // namespace quilconvert
