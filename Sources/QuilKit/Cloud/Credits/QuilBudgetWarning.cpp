/*
 * Builds a warning's identity string and its critical test, and reads and writes the warning as
 * JSON with a required kind, severity and message and an optional app.
 */
#include "QuilKit/Cloud/Credits/QuilBudgetWarning.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

namespace quilkit {

// E.g. kind "cap", severity "warn", no app and message "x" give "cap|warn||x".
std::string QuilBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

bool QuilBudgetWarning::isCritical() const { return UnicodeText::lowercased(severity) == "critical"; }

void from_json(const nlohmann::json& json, QuilBudgetWarning& value) {
    using namespace detail;
    requireObject(json, "budget warning");
    QuilBudgetWarning decoded;
    decoded.kind = asString(required(json, "kind"), "kind");
    decoded.severity = asString(required(json, "severity"), "severity");
    decoded.app = optionalString(json, "app");
    decoded.message = asString(required(json, "message"), "message");
    // Assigned only after all required fields have decoded, so a throw leaves `value` unchanged.
    value = std::move(decoded);
}

void to_json(nlohmann::json& json, const QuilBudgetWarning& value) {
    json = nlohmann::json::object();
    json["kind"] = value.kind;
    json["severity"] = value.severity;
    if (value.app) {
        json["app"] = *value.app;
    }
    json["message"] = value.message;
}

} // namespace quilkit
