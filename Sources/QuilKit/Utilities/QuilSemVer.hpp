#pragma once

#include "QuilKit/Utilities/QuilVersionBumpKind.hpp"

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// A MAJOR.MINOR.PATCH version, ordered number by number (1.10.0 comes after 1.9.9), and the
// release policy between two versions. Value type; any thread.
struct QuilSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    QuilSemVer() = default;
    // Raises each negative number to 0.
    QuilSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch);

    // Parses "MAJOR.MINOR.PATCH" after trimming white space and dropping one leading "v" or
    // "V". Each number is ASCII digits with at most one leading sign, fits 64 bits and is not
    // negative; leading zeros are fine. There is no pre-release or build part. Absent otherwise.
    static std::optional<QuilSemVer> parsing(std::string_view text);
    // The same parse; throws QuilSemVerError::invalidFormat carrying `text` untrimmed.
    static QuilSemVer parse(std::string_view text);

    // build: unchanged; patch: +1 patch; minor: +1 minor, patch 0; major: +1 major, minor and
    // patch 0. A number already at the 64-bit maximum stays there.
    QuilSemVer bumped(QuilVersionBumpKind kind) const;

    // Returns when `to` is `from` bumped by `kind`; otherwise throws QuilSemVerError:
    // downgradeNotAllowed when `to` orders before `from`, multiStepJumpBlocked when a number
    // grows by 2 or more, else unexpectedBumpKind.
    static void validateTransition(const QuilSemVer& from, const QuilSemVer& to, QuilVersionBumpKind kind);

    // "2.10.0".
    std::string description() const;

    friend bool operator==(const QuilSemVer&, const QuilSemVer&) = default;
    friend auto operator<=>(const QuilSemVer&, const QuilSemVer&) = default;
};

// JSON: {"major": 1, "minor": 2, "patch": 3}. Decoding throws nlohmann::json::exception when a
// key is missing or not an integer; decoded numbers are taken as they are, negative ones too.
void to_json(nlohmann::json& json, const QuilSemVer& version);
void from_json(const nlohmann::json& json, QuilSemVer& version);

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilSemVer> {
    std::size_t operator()(const quilkit::QuilSemVer& v) const noexcept {
        std::size_t h = std::hash<std::int64_t>()(v.major);
        h = h * 31 + std::hash<std::int64_t>()(v.minor);
        return h * 31 + std::hash<std::int64_t>()(v.patch);
    }
};
