#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// One application the mixer sibling controls. Plain value; any thread.
struct QuilMixerAudioAppItem {
    using Date = std::chrono::system_clock::time_point;

    std::string id;
    std::string bundleID;
    std::string appName;
    bool isPlayingAudio = false;
    bool isMuted = false;
    double volume = 0;
    float rmsLevel = 0;

    // Builds a channel: volume kept in 0...2 (NaN: 2), rmsLevel at 0 or above (NaN: 0).
    static QuilMixerAudioAppItem make(std::string id, std::string bundleID, std::string appName, bool isPlayingAudio,
                                      bool isMuted, double volume, float rmsLevel);

    bool operator==(const QuilMixerAudioAppItem&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilMixerAudioAppItem& record);
void from_json(const nlohmann::json& json, QuilMixerAudioAppItem& record);

} // namespace quilkit
