#include "QuilKit/Utilities/QuilLogEntry.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {

void to_json(nlohmann::json& json, const QuilLogEntry& entry) {
    // nlohmann's object is a sorted map, so the keys come out in the stored order.
    json = nlohmann::json{{"id", entry.id},           {"timestamp", entry.timestamp}, {"level", entry.level},
                          {"category", entry.category}, {"message", entry.message},     {"version", entry.version},
                          {"build", entry.build}};
}

void from_json(const nlohmann::json& json, QuilLogEntry& entry) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "a log entry must be an object", &json);
    }
    const auto text = [&](const char* key) -> std::string {
        const auto& value = json.at(key);
        if (!value.is_string()) {
            throw nlohmann::json::type_error::create(302, std::string(key) + " must be a string", &value);
        }
        return value.get<std::string>();
    };
    QuilLogEntry decoded;
    decoded.id = text("id");
    decoded.timestamp = text("timestamp");
    decoded.level = json.at("level").get<QuilLogLevel>();
    decoded.category = text("category");
    decoded.message = text("message");
    decoded.version = text("version");
    decoded.build = text("build");
    entry = std::move(decoded);
}

std::string QuilLogEntry::jsonLine() const {
    const std::string compact = nlohmann::json(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Every "/" in the dump sits inside a string, so escaping them all keeps the JSON valid and
    // matches the form the log files have always had.
    std::string line;
    line.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') {
            line += '\\';
        }
        line += c;
    }
    return line;
}

std::optional<QuilLogEntry> QuilLogEntry::decode(std::string_view line) {
    const auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    try {
        return json.get<QuilLogEntry>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string QuilLogEntry::plainTextLine() const {
    return "[" + timestamp + "] [" + level.label() + "] [v" + version + "#" + build + "] [" + category + "] " +
           message;
}

} // namespace quilkit
