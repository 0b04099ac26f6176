/*
 * Maps the Case enum to its slug strings by position and resolves free-form names to a case. A
 * name is cut to its last dotted component, lower-cased with full Unicode mapping and stripped to
 * letters, marks and digits. The result is matched against the aliases first and then against the
 * slugs. JSON uses only the exact slug, with no normalisation.
 */
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <utility>

namespace quilkit {
namespace {

// Each slug's position in this array is its Case value, so the order must follow the enum.
constexpr std::array<std::string_view, QuilAppIdentity::caseCount> slugs{
    "quildesk", "snipferry", "tagwhisk", "benchorder", "heaptitle", "catchledge", "quillaunch",
    "quilclip", "quilpad", "quilnoteplus", "quilfind", "quilflow", "quilstage", "quiltab",
    "quilpop", "quilnotch", "quilfocus", "quiltask", "quilwake", "quiltweak", "quiltools",
    "quilupdate", "quilzip", "quilmind", "quilmail", "quilsheet", "quilfinder",
    "quilview", "quilshot", "quilcam", "quilstudio", "quilcut", "quilplay", "quilconvert",
    "quilpdf", "quilread", "quilmixer", "quilmusic", "quilvoice", "quilwave", "quilcanvas",
    "quildesign", "quilphoto",
    "quilclean", "quilram", "quilpulse", "quilkill", "quilvolt", "quildisplay", "quilinput",
    "quilagentbrowser", "quilremote", "quillink", "quilbeam", "quilnet", "quildns", "quilproxy",
    "quiltor", "quildownloader", "quiltorrent", "quilman", "quilterm", "quildb", "quilserve",
    "quilpass", "quilcontainer", "quildisk", "quilgit", "quilwall", "quilvm", "quilphone",
    "quilrescue", "quilsmart", "quilvpn", "quilbackup", "quilshield",
};

// Older and shorter names of three applications; tried in this order, before the slugs.
constexpr std::array<std::pair<std::string_view, QuilAppIdentity::Case>, 5> aliases{{
    {"quilbrowser", QuilAppIdentity::quilAgentBrowser},
    {"tagwhiskplus", QuilAppIdentity::tagWhisk},
    {"tagwhiskalt", QuilAppIdentity::tagWhisk},
    {"snipfer", QuilAppIdentity::snipFerry},
    {"quilnote", QuilAppIdentity::quilNotePlus},
}};

// The last non-empty piece between dots, or the whole text when there is none.
std::string_view lastComponent(std::string_view text) {
    // Examples: "a.b.QuilPad" gives "QuilPad", "a.b." gives "b", and "..." has no piece, so the
    // whole "..." comes back. Empty text gives empty text.
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    // `<=` lets the loop reach the piece after the last dot.
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            dot = text.size();
        }
        if (dot > start) {
            last = text.substr(start, dot - start);
            found = true;
        }
        start = dot + 1;
    }
    return found ? last : text;
}

// Letters, combining marks and digits of every script; everything else goes.
std::string keepAlphanumerics(std::string_view text) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < size) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        // U8_NEXT advances offset past the sequence and sets c negative when it is ill-formed;
        // those bytes are dropped.
        U8_NEXT(bytes, offset, size, c);
        if (c < 0) {
            continue;
        }
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            // Kept code points are copied as their original UTF-8 bytes, not re-encoded.
            kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    return kept;
}

} // namespace

// Indexes the slug table by the stored case, so value_ must stay below caseCount.
std::string QuilAppIdentity::rawValue() const { return std::string(slugs[value_]); }

// Exact, case-sensitive comparison with no normalisation; resolve does the normalising.
std::optional<QuilAppIdentity> QuilAppIdentity::fromRawValue(std::string_view slug) {
    for (std::size_t i = 0; i < slugs.size(); ++i) {
        if (slugs[i] == slug) {
            return QuilAppIdentity(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const std::vector<QuilAppIdentity>& QuilAppIdentity::allCases() {
    // Built once on first call; initialisation of a function-local static is thread-safe.
    static const std::vector<QuilAppIdentity> cases = [] {
        std::vector<QuilAppIdentity> all;
        all.reserve(caseCount);
        for (int i = 0; i < caseCount; ++i) {
            all.emplace_back(static_cast<Case>(i));
        }
        return all;
    }();
    return cases;
}

// Example: "a.b.Quil-Pad" becomes "Quil-Pad", then "quil-pad", then "quilpad", which matches a
// slug. Aliases are checked first, so an alias wins over a slug with the same text.
std::optional<QuilAppIdentity> QuilAppIdentity::resolve(std::string_view name) {
    // Lower-case before filtering: full case mapping can turn one letter into a letter and a
    // combining mark, and both are kept.
    const std::string key = keepAlphanumerics(UnicodeText::lowercased(lastComponent(name)));
    for (const auto& [alias, identity] : aliases) {
        if (alias == key) {
            return QuilAppIdentity(identity);
        }
    }
    return fromRawValue(key);
}

std::optional<QuilAppIdentity> QuilAppIdentity::resolveRunning(const QuilBundle& bundle,
                                                               std::string_view process) {
    // Tried in order: identifier, display name, then name. Empty fields are skipped, and the first
    // name that resolves wins.
    for (const std::string* name : {&bundle.identifier, &bundle.displayName, &bundle.name}) {
        if (name->empty()) {
            continue;
        }
        if (auto identity = resolve(*name)) {
            return identity;
        }
    }
    // The process name is consulted only when none of the bundle's names resolves.
    return resolve(process);
}

std::optional<QuilAppIdentity> QuilAppIdentity::current() {
    return resolveRunning(QuilBundle::main(), QuilBundle::processName());
}

} // namespace quilkit

// A non-string throws type_error 302, and an unknown slug throws other_error 501 carrying the JSON
// text. Aliases are not accepted here.
quilkit::QuilAppIdentity nlohmann::adl_serializer<quilkit::QuilAppIdentity>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "an application identity must be a string", &json);
    }
    if (auto identity = quilkit::QuilAppIdentity::fromRawValue(json.get_ref<const std::string&>())) {
        return *identity;
    }
    throw nlohmann::json::other_error::create(501, "unknown application identity " + json.dump(), &json);
}

void nlohmann::adl_serializer<quilkit::QuilAppIdentity>::to_json(nlohmann::json& json, quilkit::QuilAppIdentity identity) {
    // Writes the slug, so to_json and from_json round-trip.
    json = identity.rawValue();
}
