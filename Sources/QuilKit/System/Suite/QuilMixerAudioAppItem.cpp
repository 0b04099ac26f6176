/*
 * Builds a mixer channel with its volume and level bounded, and converts the channel to and from
 * JSON. Reading keeps numbers as written, so only make bounds them.
 */
#include "QuilKit/System/Suite/QuilMixerAudioAppItem.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

namespace {

// Keeps 0 and above; anything else, negatives and NaN alike (its comparison is false), becomes 0.
double clampedAbove(double value) {
    return value >= 0 ? value : 0.0;
}

} // namespace

QuilMixerAudioAppItem QuilMixerAudioAppItem::make(std::string id, std::string bundleID, std::string appName,
                                                  bool isPlayingAudio, bool isMuted, double volume, float rmsLevel) {
    QuilMixerAudioAppItem record;
    record.id = std::move(id);
    record.bundleID = std::move(bundleID);
    record.appName = std::move(appName);
    record.isPlayingAudio = isPlayingAudio;
    record.isMuted = isMuted;
    // NaN is caught first because std::min(NaN, 2.0) gives NaN, which clampedAbove would turn into
    // 0 rather than 2. Examples: 3.5 gives 2.0, -1 gives 0, and 0.8 stays.
    record.volume = clampedAbove(std::isnan(volume) ? 2.0 : std::min(volume, 2.0));
    record.rmsLevel = rmsLevel >= 0 ? rmsLevel : 0.0f;
    return record;
}

void to_json(nlohmann::json& json, const QuilMixerAudioAppItem& record) {
    json = nlohmann::json::object();
    json["id"] = record.id;
    json["bundleID"] = record.bundleID;
    json["appName"] = record.appName;
    json["isPlayingAudio"] = record.isPlayingAudio;
    json["isMuted"] = record.isMuted;
    json["volume"] = QuilStrictJSON::finiteNumber(record.volume, "volume");
    json["rmsLevel"] = QuilStrictJSON::finiteNumber(record.rmsLevel, "rmsLevel");
}

void from_json(const nlohmann::json& json, QuilMixerAudioAppItem& record) {
    QuilStrictJSON::object(json);
    QuilMixerAudioAppItem decoded;
    decoded.id = QuilStrictJSON::requiredString(json, "id");
    decoded.bundleID = QuilStrictJSON::requiredString(json, "bundleID");
    decoded.appName = QuilStrictJSON::requiredString(json, "appName");
    decoded.isPlayingAudio = QuilStrictJSON::requiredBool(json, "isPlayingAudio");
    decoded.isMuted = QuilStrictJSON::requiredBool(json, "isMuted");
    decoded.volume = QuilStrictJSON::requiredDouble(json, "volume");
    // Read as a double and then narrowed to float, the field's own type.
    decoded.rmsLevel = static_cast<float>(QuilStrictJSON::requiredDouble(json, "rmsLevel"));
    record = std::move(decoded);
}

} // namespace quilkit
