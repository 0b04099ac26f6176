#pragma once

#include <QAbstractButton>

namespace quilconvert {

// An on/off switch: a capsule track in the accent when on (a quiet glass track when off) with a
// white knob, 38 × 22. Checkable; `clicked` reports the user's changes, setChecked the model's.
// GUI thread only.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quilconvert
