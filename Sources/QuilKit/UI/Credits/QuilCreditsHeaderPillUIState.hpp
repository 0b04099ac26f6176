#pragma once

#include "QuilKit/UI/Language/QuilLanguageAwareUIState.hpp"

namespace quilkit {

// The header pill's state: whether its wallet popover is open, and the language counter.
// GUI thread only.
class QuilCreditsHeaderPillUIState : public QuilLanguageAwareUIState {
    Q_OBJECT
public:
    explicit QuilCreditsHeaderPillUIState(QObject* parent = nullptr) : QuilLanguageAwareUIState(parent) {}

    bool isPopoverPresented() const { return isPopoverPresented_; }
    void setPopoverPresented(bool presented) {
        if (presented != isPopoverPresented_) {
            isPopoverPresented_ = presented;
            Q_EMIT popoverPresentedChanged(presented);
        }
    }

Q_SIGNALS:
    void popoverPresentedChanged(bool presented);

private:
    bool isPopoverPresented_ = false;
};

} // namespace quilkit
