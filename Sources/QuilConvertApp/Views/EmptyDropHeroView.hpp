#pragma once

#include <QWidget>

#include <vector>

class QBoxLayout;
class QLabel;

namespace quilkit {
class QuilGlassButton;
class QuilPrimaryButton;
}

namespace quilconvert {

class CapsuleLabel;
class ConverterViewModel;

// What the left pane shows while the queue is empty: an emblem, an invitation to drop media, the
// browse and watch-folder buttons and four feature chips, on a panel with a dashed border. Where
// the pane is too short for all of it (a small screen at a large scale), the emblem goes first,
// then the chips, then the description, so the invitation and the buttons stay whole. Where it is
// too narrow for both buttons' labels, the watch-folder button shows its symbol alone; too narrow
// for both buttons side by side, it goes under the main one.
// GUI thread only.
class EmptyDropHeroView final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyDropHeroView(ConverterViewModel& model, QWidget* parent = nullptr);

    QLabel* headline() const { return headline_; }
    QLabel* description() const { return description_; }
    quilkit::QuilPrimaryButton* browseButton() const { return browse_; }
    quilkit::QuilGlassButton* watchButton() const { return watch_; }
    const std::vector<CapsuleLabel*>& featureChips() const { return chips_; }

    QWidget* emblem() const { return emblem_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fitToHeight();
    void showWholeHeadline();
    void fitButtonsToWidth();

    ConverterViewModel& model_;
    QWidget* emblem_;
    QLabel* headline_;
    QString headlineText_;
    QLabel* description_;
    quilkit::QuilPrimaryButton* browse_;
    quilkit::QuilGlassButton* watch_;
    QString watchText_;
    int watchWholeWidth_ = 0;
    QBoxLayout* buttons_ = nullptr;
    std::vector<CapsuleLabel*> chips_;
};

} // namespace quilconvert
