#pragma once

#include <QSlider>

namespace quilconvert {

// A horizontal slider in the settings column's look: a thin quiet track, the accent fill from the
// minimum's end up to the handle, and a round white handle. The style sheet gives it its size
// and the handle's place (so clicks, the wheel and the keys act where the handle is drawn); the
// track and fill are painted here, since Qt's style sheets draw a right-to-left slider's fill on
// the wrong side. GUI thread only.
class FilledSlider final : public QSlider {
    Q_OBJECT
public:
    FilledSlider(int minimum, int maximum, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quilconvert
