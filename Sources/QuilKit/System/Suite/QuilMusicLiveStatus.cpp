/*
 * Builds the music player's status with its times and volume bounded, derives playback progress
 * from those times, and converts the status to and from JSON. make bounds the values, while
 * decoding takes them as written. progress bounds its own result, so it stays within 0...1 either
 * way.
 */
#include "QuilKit/System/Suite/QuilMusicLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilMusicLiveStatus QuilMusicLiveStatus::make(Date timestamp, std::int32_t senderPID, std::string title,
                                              std::string artist, std::string album, std::string qualityBadge,
                                              bool isPlaying, double elapsedSeconds, double durationSeconds,
                                              double volume) {
    QuilMusicLiveStatus record;
    record.timestamp = timestamp;
    record.senderPID = senderPID;
    record.title = std::move(title);
    record.artist = std::move(artist);
    record.album = std::move(album);
    record.qualityBadge = std::move(qualityBadge);
    record.isPlaying = isPlaying;
    // A comparison with NaN is false, so NaN and negatives both become 0.
    record.elapsedSeconds = elapsedSeconds >= 0 ? elapsedSeconds : 0.0;
    record.durationSeconds = durationSeconds >= 0 ? durationSeconds : 0.0;
    // The floor comes first, so NaN turns into 0 before the cap. Examples: 1.4 gives 1, -0.3 gives
    // 0, NaN gives 0.
    record.volume = std::min(volume >= 0 ? volume : 0.0, 1.0);
    return record;
}

double QuilMusicLiveStatus::progress() const {
    // Written as a negated test so that a zero, negative or NaN duration all return 0 instead of
    // being divided by.
    if (!(durationSeconds > 0)) {
        return 0;
    }
    const double share = elapsedSeconds / durationSeconds;
    // Examples: 90 of 240 seconds gives 0.375; 300 of 240 gives 1; a negative or NaN share gives
    // 0.
    return share >= 0 ? std::min(share, 1.0) : 0.0;
}

void to_json(nlohmann::json& json, const QuilMusicLiveStatus& record) {
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["title"] = record.title;
    json["artist"] = record.artist;
    json["album"] = record.album;
    json["qualityBadge"] = record.qualityBadge;
    json["isPlaying"] = record.isPlaying;
    // Each double passes through finiteNumber, so a non-finite time or volume makes writing throw
    // rather than emit a number JSON cannot hold.
    json["elapsedSeconds"] = QuilStrictJSON::finiteNumber(record.elapsedSeconds, "elapsedSeconds");
    json["durationSeconds"] = QuilStrictJSON::finiteNumber(record.durationSeconds, "durationSeconds");
    json["volume"] = QuilStrictJSON::finiteNumber(record.volume, "volume");
}

void from_json(const nlohmann::json& json, QuilMusicLiveStatus& record) {
    QuilStrictJSON::object(json);
    QuilMusicLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.title = QuilStrictJSON::requiredString(json, "title");
    decoded.artist = QuilStrictJSON::requiredString(json, "artist");
    decoded.album = QuilStrictJSON::requiredString(json, "album");
    decoded.qualityBadge = QuilStrictJSON::requiredString(json, "qualityBadge");
    decoded.isPlaying = QuilStrictJSON::requiredBool(json, "isPlaying");
    decoded.elapsedSeconds = QuilStrictJSON::requiredDouble(json, "elapsedSeconds");
    decoded.durationSeconds = QuilStrictJSON::requiredDouble(json, "durationSeconds");
    decoded.volume = QuilStrictJSON::requiredDouble(json, "volume");
    record = std::move(decoded);
}

} // namespace quilkit
