/*
 * Parses, bumps and checks MAJOR.MINOR.PATCH versions. parsing splits the trimmed text on dots and
 * hands each piece to parseInteger, which accepts a sign; parsing then rejects negative values.
 * bumped saturates each number at the 64-bit maximum through increment. validateTransition accepts
 * a target only if it equals one bump of the source. Otherwise it classifies the failure as a
 * downgrade, a multi-step jump or the wrong kind. The JSON functions range-check numbers on
 * decode.
 */
#include "QuilKit/Utilities/QuilSemVer.hpp"

#include "QuilKit/Utilities/QuilSemVerError.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <vector>

namespace quilkit {
namespace {

constexpr std::int64_t maxNumber = std::numeric_limits<std::int64_t>::max();

// A decimal integer: ASCII digits with at most one leading sign, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return std::nullopt;
    }
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parse the magnitude unsigned so that the 64-bit minimum itself is recognised as fitting.
    std::uint64_t magnitude = 0;
    // from_chars into a uint64_t reports result_out_of_range for magnitudes above 2^64-1. The end
    // check catches anything left unread.
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    if (error != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    if (negative) {
        // A negative value may have a magnitude up to 2^63, one more than the largest positive
        // value.
        if (magnitude > static_cast<std::uint64_t>(maxNumber) + 1) {
            return std::nullopt;
        }
        // Subtracting 1 before negating keeps the cast in range. A magnitude of
        // 9223372036854775808 becomes -9223372036854775807 - 1, the 64-bit minimum.
        return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    }
    if (magnitude > static_cast<std::uint64_t>(maxNumber)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

// Saturating means bumping a number at the maximum yields the same number.
std::int64_t increment(std::int64_t value) { return value == maxNumber ? value : value + 1; }

// `larger` exceeds `smaller` by two or more, without overflowing.
bool grewByTwoOrMore(std::int64_t smaller, std::int64_t larger) { return larger > smaller && larger - 1 > smaller; }

} // namespace

QuilSemVer::QuilSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch)
    : major(major < 0 ? 0 : major), minor(minor < 0 ? 0 : minor), patch(patch < 0 ? 0 : patch) {}

std::optional<QuilSemVer> QuilSemVer::parsing(std::string_view text) {
    std::string trimmed = UnicodeText::trimmingWhitespace(text);
    std::string_view rest = trimmed;
    // Only one prefix letter is dropped, so "vv1.2.3" leaves the piece "v1", which fails to parse.
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) {
        rest.remove_prefix(1);
    }
    std::vector<std::string_view> pieces;
    // Every dot starts a new piece, so "1..2" yields an empty piece that parseInteger rejects, and
    // "1.2.3." yields four pieces.
    while (true) {
        const auto dot = rest.find('.');
        pieces.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    std::int64_t numbers[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = parseInteger(pieces[i]);
        // "-0" parses to 0 and is accepted; "-1" is rejected.
        if (!value || *value < 0) {
            return std::nullopt;
        }
        numbers[i] = *value;
    }
    return QuilSemVer(numbers[0], numbers[1], numbers[2]);
}

QuilSemVer QuilSemVer::parse(std::string_view text) {
    if (auto version = parsing(text)) {
        return *version;
    }
    throw QuilSemVerError::invalidFormat(std::string(text));
}

QuilSemVer QuilSemVer::bumped(QuilVersionBumpKind kind) const {
    switch (kind.value()) {
    case QuilVersionBumpKind::build:
        return QuilSemVer(major, minor, patch);
    case QuilVersionBumpKind::patch:
        return QuilSemVer(major, minor, increment(patch));
    case QuilVersionBumpKind::minor:
        // A minor bump of 1.4.7 gives 1.5.0.
        return QuilSemVer(major, increment(minor), 0);
    case QuilVersionBumpKind::major:
        return QuilSemVer(increment(major), 0, 0);
    }
    return *this;
}

void QuilSemVer::validateTransition(const QuilSemVer& from, const QuilSemVer& to, QuilVersionBumpKind kind) {
    // The defaulted ordering compares major, then minor, then patch.
    if (to < from) {
        throw QuilSemVerError::downgradeNotAllowed(from.description(), to.description());
    }
    // A build bump accepts only an unchanged version. A patch bump from a patch already at the
    // maximum also accepts an unchanged version, because saturation leaves it equal.
    if (to == from.bumped(kind)) {
        return;
    }
    // Only the highest number that changed is tested. 1.2.3 to 1.4.0 with a minor bump is a
    // multi-step jump. 1.2.3 to 2.5.0 with a major bump is not, because major grew by 1; it falls
    // through to unexpectedBumpKind.
    const bool multiStep = grewByTwoOrMore(from.major, to.major) ||
                           (to.major == from.major && grewByTwoOrMore(from.minor, to.minor)) ||
                           (to.major == from.major && to.minor == from.minor && grewByTwoOrMore(from.patch, to.patch));
    if (multiStep) {
        throw QuilSemVerError::multiStepJumpBlocked(from.description(), to.description());
    }
    // This is reached when the target grows by one step but not the one requested, e.g. 1.2.3 to
    // 1.2.4 with a minor bump.
    throw QuilSemVerError::unexpectedBumpKind(kind, from.description(), to.description());
}

std::string QuilSemVer::description() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void to_json(nlohmann::json& json, const QuilSemVer& version) {
    json = nlohmann::json{{"major", version.major}, {"minor", version.minor}, {"patch", version.patch}};
}

void from_json(const nlohmann::json& json, QuilSemVer& version) {
    const auto number = [&](const char* key) -> std::int64_t {
        const auto& value = json.at(key);
        const bool fits = value.is_number_integer() &&
                          !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(maxNumber));
        if (!fits) {
            throw nlohmann::json::type_error::create(302, std::string(key) + " must be an integer", &value);
        }
        return value.get<std::int64_t>();
    };
    QuilSemVer decoded;
    decoded.major = number("major");
    decoded.minor = number("minor");
    decoded.patch = number("patch");
    // Assigning only after all three keys decode leaves `version` unchanged when any of them
    // throws.
    version = decoded;
}

} // namespace quilkit
