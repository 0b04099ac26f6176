#pragma once

#include "QuilKit/System/Suite/QuilMixerAudioAppItem.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The mixer sibling's live status, the file "quilmixer-live.json" of the suite's telemetry folder.
// Plain value; any thread.
struct QuilMixerLiveStatus {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    std::int32_t senderPID = 0;
    double masterVolume = 0;
    std::string outputDeviceName;
    std::vector<QuilMixerAudioAppItem> channels;

    // Builds a status: masterVolume kept in 0...1, upper bound first (NaN: 1).
    static QuilMixerLiveStatus make(Date timestamp, std::int32_t senderPID, double masterVolume,
                                    std::string outputDeviceName, std::vector<QuilMixerAudioAppItem> channels);

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    // Channels playing and not muted.
    std::int64_t activePlayingCount() const;
    // Muted channels, playing or not.
    std::int64_t mutedCount() const;

    bool operator==(const QuilMixerLiveStatus&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilMixerLiveStatus& record);
void from_json(const nlohmann::json& json, QuilMixerLiveStatus& record);

} // namespace quilkit
