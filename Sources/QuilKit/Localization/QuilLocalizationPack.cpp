/*
 * Reads and writes a language pack as JSON through nlohmann's adapters. fromJSON parses the text
 * and turns a parse failure into invalidJSON. from_json then requires an object and fills the six
 * fields through small readers. Those readers treat a missing or null member as the field's empty
 * value, and reject any other wrong type with typeMismatch naming the member. to_json goes the
 * other way and writes every field back under its key.
 */
#include "QuilKit/Localization/QuilLocalizationPack.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {
namespace {

using Kind = QuilLocalizationPackError::Kind;

// Returns null both for an absent key and for an explicit JSON null, so every reader treats the
// two alike.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// For example, {"code": null} gives "", while {"code": 5} throws typeMismatch with key "code".
std::string readString(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        throw QuilLocalizationPackError(Kind::typeMismatch, key,
                                        std::string("expected a string, found ") + value->type_name());
    }
    return value->get<std::string>();
}

bool readBool(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        throw QuilLocalizationPackError(Kind::typeMismatch, key,
                                        std::string("expected a boolean, found ") + value->type_name());
    }
    return value->get<bool>();
}

std::map<std::string, std::string> readStringMap(const nlohmann::json& object, const char* key) {
    std::map<std::string, std::string> result;
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) {
        return result;
    }
    if (!value->is_object()) {
        throw QuilLocalizationPackError(Kind::typeMismatch, key,
                                        std::string("expected an object, found ") + value->type_name());
    }
    // The error key is a dotted path: {"strings": {"Hello": 3}} reports "strings.Hello".
    for (const auto& [name, entry] : value->items()) {
        // Inside a map a null is not "absent": the translation itself would be missing.
        if (!entry.is_string()) {
            throw QuilLocalizationPackError(Kind::typeMismatch, std::string(key) + "." + name,
                                            std::string("expected a string, found ") + entry.type_name());
        }
        result.emplace(name, entry.get<std::string>());
    }
    return result;
}

} // namespace

// The base message is built from `key` before key_ moves it, because the base class is initialised
// before the members. An empty key gives "cannot read the language pack: <detail>"; any other key
// is quoted after "at".
QuilLocalizationPackError::QuilLocalizationPackError(Kind kind, std::string key, const std::string& detail)
    : std::runtime_error(key.empty() ? "cannot read the language pack: " + detail
                                     : "cannot read the language pack at \"" + key + "\": " + detail),
      kind_(kind), key_(std::move(key)) {}

void from_json(const nlohmann::json& json, QuilLocalizationPack& pack) {
    if (!json.is_object()) {
        throw QuilLocalizationPackError(Kind::notAnObject, "",
                                        std::string("expected an object, found ") + json.type_name());
    }
    // Reading into a local and moving only at the end leaves `pack` unchanged when any reader
    // throws.
    QuilLocalizationPack read;
    read.code = readString(json, "code");
    read.nativeName = readString(json, "nativeName");
    read.englishName = readString(json, "englishName");
    read.isRTL = readBool(json, "isRTL");
    read.strings = readStringMap(json, "strings");
    read.templates = readStringMap(json, "templates");
    pack = std::move(read);
}

void to_json(nlohmann::json& json, const QuilLocalizationPack& pack) {
    json = nlohmann::json{
        {"code", pack.code},   {"nativeName", pack.nativeName}, {"englishName", pack.englishName},
        {"isRTL", pack.isRTL}, {"strings", pack.strings},       {"templates", pack.templates},
    };
}

// Only the parser's parse_error is translated here; from_json already throws
// QuilLocalizationPackError itself.
QuilLocalizationPack QuilLocalizationPack::fromJSON(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw QuilLocalizationPackError(Kind::invalidJSON, "", error.what());
    }
    QuilLocalizationPack pack;
    from_json(json, pack);
    return pack;
}

// dump() with no indent yields compact single-line text.
std::string QuilLocalizationPack::toJSON() const {
    nlohmann::json json;
    to_json(json, *this);
    return json.dump();
}

} // namespace quilkit
