/*
 * Builds the mixer's status with the master volume bounded, counts its channels by state, and
 * converts the status to and from JSON. On writing, each channel goes through its own item
 * conversion.
 */
#include "QuilKit/System/Suite/QuilMixerLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilMixerLiveStatus QuilMixerLiveStatus::make(Date timestamp, std::int32_t senderPID, double masterVolume,
                                              std::string outputDeviceName,
                                              std::vector<QuilMixerAudioAppItem> channels) {
    QuilMixerLiveStatus record;
    record.timestamp = timestamp;
    record.senderPID = senderPID;
    // The upper bound is applied first, so NaN (replaced by 1) and values above 1 both land on 1
    // before the floor. Examples: 1.3 gives 1, -0.5 gives 0, NaN gives 1.
    record.masterVolume = [&] {
        const double capped = std::isnan(masterVolume) ? 1.0 : std::min(masterVolume, 1.0);
        return capped >= 0 ? capped : 0.0;
    }();
    record.outputDeviceName = std::move(outputDeviceName);
    record.channels = std::move(channels);
    return record;
}

std::int64_t QuilMixerLiveStatus::activePlayingCount() const {
    // For the channels {playing, unmuted}, {playing, muted} and {silent, muted} this gives 1, and
    // mutedCount gives 2; an empty list gives 0 for both.
    return std::count_if(channels.begin(), channels.end(),
                         [](const auto& c) { return c.isPlayingAudio && !c.isMuted; });
}

std::int64_t QuilMixerLiveStatus::mutedCount() const {
    return std::count_if(channels.begin(), channels.end(), [](const auto& c) { return c.isMuted; });
}

void to_json(nlohmann::json& json, const QuilMixerLiveStatus& record) {
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["masterVolume"] = QuilStrictJSON::finiteNumber(record.masterVolume, "masterVolume");
    json["outputDeviceName"] = record.outputDeviceName;
    // The vector is written through QuilMixerAudioAppItem's to_json, so a channel with a
    // non-finite volume or level makes the whole status throw.
    json["channels"] = record.channels;
}

void from_json(const nlohmann::json& json, QuilMixerLiveStatus& record) {
    QuilStrictJSON::object(json);
    QuilMixerLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.masterVolume = QuilStrictJSON::requiredDouble(json, "masterVolume");
    decoded.outputDeviceName = QuilStrictJSON::requiredString(json, "outputDeviceName");
    decoded.channels = QuilStrictJSON::required<std::vector<QuilMixerAudioAppItem>>(json, "channels");
    record = std::move(decoded);
}

} // namespace quilkit
