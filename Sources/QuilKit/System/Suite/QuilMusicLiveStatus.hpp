#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The music sibling's live status, the file "quilmusic-live.json" of the suite's telemetry folder.
// Plain value; any thread.
struct QuilMusicLiveStatus {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    std::int32_t senderPID = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string qualityBadge;
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 0;

    // Builds a status: elapsed and duration at 0 or above (NaN: 0), volume kept in 0...1, lower
    // bound first (NaN: 0).
    static QuilMusicLiveStatus make(Date timestamp, std::int32_t senderPID, std::string title, std::string artist,
                                    std::string album, std::string qualityBadge, bool isPlaying, double elapsedSeconds,
                                    double durationSeconds, double volume);

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    // elapsed / duration in 0...1; 0 without a duration.
    double progress() const;

    bool operator==(const QuilMusicLiveStatus&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilMusicLiveStatus& record);
void from_json(const nlohmann::json& json, QuilMusicLiveStatus& record);

} // namespace quilkit
