#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quilkit {

// Why a language catalog or custom pack could not be read.
class QuilLocalizationPackError : public std::runtime_error {
public:
    enum class Kind {
        invalidJSON, // not a JSON document (or not UTF-8)
        notAnObject, // the document, or one of its maps, is not a JSON object
        typeMismatch // a member holds a value of the wrong type; `key` names it
    };

    QuilLocalizationPackError(Kind kind, std::string key, const std::string& detail);

    Kind kind() const { return kind_; }
    // The offending member, "strings.Hello" for a member inside a map; empty when none.
    const std::string& key() const { return key_; }

private:
    Kind kind_;
    std::string key_;
};

// One language's catalog as tools write it: the language's description, whole-text translations
// (keyed by a stable key or the English text) and pattern translations (English pattern with
// {0}, {1}, ... to translated pattern). A plain value; any thread.
struct QuilLocalizationPack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;

    bool operator==(const QuilLocalizationPack&) const = default;

    // Reads a pack from JSON text. Any subset of the six keys is accepted, other keys are
    // ignored and a null counts as absent; a present key of the wrong type refuses the whole
    // document. Throws QuilLocalizationPackError.
    static QuilLocalizationPack fromJSON(std::string_view text);
    // All six keys, always. Throws nlohmann::json::type_error when a text is not valid UTF-8.
    std::string toJSON() const;
};

// nlohmann adapters; from_json throws QuilLocalizationPackError as fromJSON does.
void to_json(nlohmann::json& json, const QuilLocalizationPack& pack);
void from_json(const nlohmann::json& json, QuilLocalizationPack& pack);

} // namespace quilkit
