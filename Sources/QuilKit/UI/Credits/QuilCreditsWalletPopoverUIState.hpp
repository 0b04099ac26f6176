#pragma once

#include "QuilKit/UI/Language/QuilLanguageAwareUIState.hpp"

namespace quilkit {

// The wallet popover's state: only the language counter. GUI thread only.
class QuilCreditsWalletPopoverUIState : public QuilLanguageAwareUIState {
    Q_OBJECT
public:
    explicit QuilCreditsWalletPopoverUIState(QObject* parent = nullptr) : QuilLanguageAwareUIState(parent) {}
};

} // namespace quilkit
