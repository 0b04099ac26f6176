#pragma once

#include <QObject>

namespace quilconvert {

// Whether a drag the drop target accepts hovers over the view that owns this state: false at
// creation, true while such a drag is over it, false again once it leaves or is dropped.
// GUI thread only.
class DropHighlightState final : public QObject {
    Q_OBJECT
public:
    explicit DropHighlightState(QObject* parent = nullptr) : QObject(parent) {}

    bool isTargeted() const { return isTargeted_; }
    void setIsTargeted(bool targeted) {
        if (targeted != isTargeted_) {
            isTargeted_ = targeted;
            Q_EMIT isTargetedChanged();
        }
    }

Q_SIGNALS:
    void isTargetedChanged();

private:
    bool isTargeted_ = false;
};

} // namespace quilconvert
