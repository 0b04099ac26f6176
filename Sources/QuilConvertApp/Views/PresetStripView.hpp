#pragma once

#include "QuilConvertCore/Models/ConversionPreset.hpp"

#include <QAbstractButton>
#include <QScrollArea>

#include <vector>

namespace quilconvert {

class ConverterViewModel;

// One preset of the strip: its symbol, title and subtitle on a rounded panel, highlighted while
// it is the model's selected preset. GUI thread only.
class PresetChip final : public QAbstractButton {
    Q_OBJECT
public:
    PresetChip(ConverterViewModel& model, ConversionPreset preset, QWidget* parent = nullptr);

    ConversionPreset preset() const { return preset_; }
    bool isHighlighted() const;
    QString title() const;
    QString subtitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConverterViewModel& model_;
    ConversionPreset preset_;
};

// The one-click presets side by side in a strip that scrolls sideways without a scroll bar; the
// mouse wheel scrolls it too. While chips lie beyond an end, a round arrow over that end says so,
// and pressing it scrolls a page that way. Pressing a chip applies its preset. GUI thread only.
class PresetStripView final : public QScrollArea {
    Q_OBJECT
public:
    explicit PresetStripView(ConverterViewModel& model, QWidget* parent = nullptr);
    ~PresetStripView() override;

    const std::vector<PresetChip*>& chips() const { return chips_; }

    // The empty band around the chips that the keyboard's focus ring is drawn in. A layout that
    // lines the chips up with what lies around them lets the strip reach this far beyond its place.
    static int ringRoom();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The arrows over the left and right ends; shown only while chips lie beyond them.
    QAbstractButton* leftCue() const { return leftCue_; }
    QAbstractButton* rightCue() const { return rightCue_; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCues();
    // Moves the chips a page: towards the left end's chips for -1, the right end's for +1.
    void scrollPage(int towards);

    ConverterViewModel& model_;
    std::vector<PresetChip*> chips_;
    QAbstractButton* leftCue_;
    QAbstractButton* rightCue_;
};

} // namespace quilconvert
