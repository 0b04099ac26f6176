/*
 * Gives the live-activity tile a builder, which bounds progress and fills in a default symbol, and
 * a JSON form that carries the tone as its word. rawValue holds the one word table both directions
 * use: fromRawValue searches it, and toneFrom turns a miss into a decoding error. Decoding takes
 * values as they come; only make clamps.
 */
#include "QuilKit/System/Suite/QuilLiveActivityTile.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

namespace {

// An unknown tone word becomes a nlohmann::json::other_error with id 599 whose message names the
// word, so it reaches callers as the same exception type as any other bad field.
QuilLiveActivityTile::Tone toneFrom(const std::string& raw) {
    if (auto tone = QuilLiveActivityTile::Tone::fromRawValue(raw)) {
        return *tone;
    }
    throw nlohmann::json::other_error::create(599, "\"tone\": unknown tone " + raw, nullptr);
}

} // namespace

std::string QuilLiveActivityTile::Tone::rawValue() const {
    switch (value_) {
    case neutral:
        return "neutral";
    case active:
        return "active";
    case success:
        return "success";
    case warning:
        return "warning";
    case danger:
        return "danger";
    }
    return {};
}

std::optional<QuilLiveActivityTile::Tone> QuilLiveActivityTile::Tone::fromRawValue(std::string_view raw) {
    // Compares the text against each case's word in turn, exactly and case-sensitively: "warning"
    // gives warning, while "Warning" gives nullopt.
    for (auto tone : {neutral, active, success, warning, danger}) {
        if (Tone(tone).rawValue() == raw) {
            return Tone(tone);
        }
    }
    return std::nullopt;
}

QuilLiveActivityTile QuilLiveActivityTile::make(QuilSuiteApp app, Date timestamp, std::int32_t senderPID,
                                                std::string titleEN, std::string titleTR, std::string primaryMetric,
                                                std::optional<std::string> secondaryMetric,
                                                std::optional<double> progress, std::optional<std::string> symbolName,
                                                Tone tone, std::int64_t priority) {
    QuilLiveActivityTile record;
    record.app = app;
    record.timestamp = timestamp;
    record.senderPID = senderPID;
    record.titleEN = std::move(titleEN);
    record.titleTR = std::move(titleTR);
    record.primaryMetric = std::move(primaryMetric);
    record.secondaryMetric = std::move(secondaryMetric);
    // NaN is tested first because std::min(NaN, 1.0) returns the NaN; after that, negatives go to
    // 0 and values above 1 go to 1. Examples: 1.7 gives 1.0, -0.2 gives 0.0, 0.4 stays, and an
    // empty progress stays empty.
    record.progress =
        progress ? std::optional<double>(std::isnan(*progress) || *progress < 0 ? 0.0 : std::min(*progress, 1.0))
                 : std::nullopt;
    // Without a symbol name the tile takes its application's own symbol.
    record.symbolName = symbolName ? std::move(*symbolName) : app.symbolName();
    record.tone = tone;
    record.priority = priority;
    return record;
}

void to_json(nlohmann::json& json, const QuilLiveActivityTile& record) {
    json = nlohmann::json::object();
    json["app"] = (record.app).rawValue();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["titleEN"] = record.titleEN;
    json["titleTR"] = record.titleTR;
    json["primaryMetric"] = record.primaryMetric;
    if (record.secondaryMetric) {
        json["secondaryMetric"] = *record.secondaryMetric;
    }
    // Written only when set, and through finiteNumber, so a progress set directly to NaN or
    // infinity makes writing throw. One built by make is always within 0...1, since infinity is
    // capped to 1 and minus infinity floored to 0.
    if (record.progress) {
        json["progress"] = QuilStrictJSON::finiteNumber(*record.progress, "progress");
    }
    json["symbolName"] = record.symbolName;
    json["tone"] = (record.tone).rawValue();
    json["priority"] = record.priority;
}

void from_json(const nlohmann::json& json, QuilLiveActivityTile& record) {
    QuilStrictJSON::object(json);
    QuilLiveActivityTile decoded;
    decoded.app = QuilStrictJSON::required<QuilSuiteApp>(json, "app");
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.titleEN = QuilStrictJSON::requiredString(json, "titleEN");
    decoded.titleTR = QuilStrictJSON::requiredString(json, "titleTR");
    decoded.primaryMetric = QuilStrictJSON::requiredString(json, "primaryMetric");
    decoded.secondaryMetric = QuilStrictJSON::optionalString(json, "secondaryMetric");
    decoded.progress = QuilStrictJSON::optionalDouble(json, "progress");
    decoded.symbolName = QuilStrictJSON::requiredString(json, "symbolName");
    // Tone is read as text and then matched by toneFrom, so an unknown word fails the whole
    // record.
    decoded.tone = toneFrom(QuilStrictJSON::requiredString(json, "tone"));
    decoded.priority = QuilStrictJSON::requiredInt64(json, "priority");
    // Assigned last so that a throw on any field leaves record unchanged.
    record = std::move(decoded);
}

} // namespace quilkit
