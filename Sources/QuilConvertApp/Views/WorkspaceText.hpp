#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <string>

namespace quilconvert {

// The main workspace's computed texts, as plain values. Pure; any thread.
struct WorkspaceText {
    struct Pill {
        std::string text;
        // The outputs together are larger than their sources: the warning colour.
        bool grew = false;
        friend bool operator==(const Pill&, const Pill&) = default;
    };
    // "Saved 1.5 MB (75%)" / "1.5 MB tasarruf (75%)"; "+50%" (in every language) when the
    // outputs grew, "+0%" when the sources total nothing but the outputs do.
    static Pill savingsPill(std::int64_t totalOriginalBytes, std::int64_t totalOutputBytes,
                            quilkit::QuilLanguage language);
    // "Converting..." while a batch runs, else "Ready • 3 queued, 2 done" in `language`.
    static std::string activityText(bool isConverting, int queued, int done, quilkit::QuilLanguage language);
    // The empty queue's invitation, naming this machine's processor architecture.
    static std::string heroDescription(const std::string& architecture, quilkit::QuilLanguage language);
    // The machine name uname reports ("x86_64", "aarch64"); "this" when it cannot be read.
    static std::string machineArchitecture();
};

} // namespace quilconvert
