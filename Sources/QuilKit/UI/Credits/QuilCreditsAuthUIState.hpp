#pragma once

#include <string>

namespace quilkit {

// What the sign-in block holds between redraws: its three disclosures, the pasted token and
// whether the device code was copied (which stays so). Plain data; owned by its block on the GUI
// thread.
struct QuilCreditsAuthUIState {
    bool showOtherOptions = false;
    bool showManualToken = false;
    std::string manualTokenInput;
    bool showReconnectOptions = false;
    bool copiedCode = false;
};

} // namespace quilkit
