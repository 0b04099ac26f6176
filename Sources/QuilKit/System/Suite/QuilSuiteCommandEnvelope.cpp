/*
 * Turns a suite command envelope into its JSON record and back. to_json always writes the five
 * required keys and adds each optional key only when it is set. from_json reads every key through
 * QuilStrictJSON into a local envelope and assigns it to the target only at the end, so a decode
 * that throws leaves the target unchanged.
 */
#include "QuilKit/System/Suite/QuilSuiteCommandEnvelope.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {

void to_json(nlohmann::json& json, const QuilSuiteCommandEnvelope& envelope) {
    // Whole seconds: a fraction would make the file unreadable for every suite application.
    json = nlohmann::json{
        {"id", envelope.id.uuidString()},
        {"timestamp", QuilStrictJSON::formatDate(envelope.timestamp)},
        {"sourceApp", envelope.sourceApp},
        {"targetApp", envelope.targetApp},
        {"kind", envelope.kind},
    };
    // An unset optional is left out rather than written as null, so it reads back as absent.
    if (envelope.targetPID) {
        json["targetPID"] = *envelope.targetPID;
    }
    if (envelope.targetName) {
        json["targetName"] = *envelope.targetName;
    }
    if (envelope.payload) {
        json["payload"] = *envelope.payload;
    }
}

void from_json(const nlohmann::json& json, QuilSuiteCommandEnvelope& envelope) {
    using S = QuilStrictJSON;
    S::object(json);
    // Filling a local first means a failure on any key leaves no partly decoded envelope behind.
    QuilSuiteCommandEnvelope decoded;
    decoded.id = S::requiredUuid(json, "id");
    decoded.timestamp = S::requiredDate(json, "timestamp");
    decoded.sourceApp = S::required<QuilSuiteApp>(json, "sourceApp");
    decoded.targetApp = S::required<QuilSuiteApp>(json, "targetApp");
    decoded.kind = S::required<QuilSuiteCommandKind>(json, "kind");
    decoded.targetPID = S::optionalInt32(json, "targetPID");
    decoded.targetName = S::optionalString(json, "targetName");
    decoded.payload = S::optionalString(json, "payload");
    envelope = std::move(decoded);
}

} // namespace quilkit
