/*
 * Builds the four kinds of QuilSemVerError through named factories that all feed one constructor.
 * Fields a kind does not use stay empty, and the expected bump kind defaults to build. The message
 * is formatted once and stored in description_, so later reads never reformat it.
 */
#include "QuilKit/Utilities/QuilSemVerError.hpp"

namespace quilkit {

QuilSemVerError::QuilSemVerError(Kind kind, std::string text, std::string from, std::string to,
                                 QuilVersionBumpKind expected)
    : kind_(kind), text_(std::move(text)), from_(std::move(from)), to_(std::move(to)), expected_(expected) {
    // The message is built in the body, after every member has been initialised, because
    // errorDescription reads all of them.
    description_ = errorDescription();
}

QuilSemVerError QuilSemVerError::invalidFormat(std::string text) {
    // Only the text is set. from and to stay empty because this message does not use them.
    return QuilSemVerError(Kind::invalidFormat, std::move(text), {}, {}, QuilVersionBumpKind::build);
}

QuilSemVerError QuilSemVerError::downgradeNotAllowed(std::string from, std::string to) {
    return QuilSemVerError(Kind::downgradeNotAllowed, {}, std::move(from), std::move(to), QuilVersionBumpKind::build);
}

QuilSemVerError QuilSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
    return QuilSemVerError(Kind::multiStepJumpBlocked, {}, std::move(from), std::move(to), QuilVersionBumpKind::build);
}

QuilSemVerError QuilSemVerError::unexpectedBumpKind(QuilVersionBumpKind expected, std::string from, std::string to) {
    return QuilSemVerError(Kind::unexpectedBumpKind, {}, std::move(from), std::move(to), expected);
}

std::string QuilSemVerError::errorDescription() const {
    switch (kind_) {
    case Kind::invalidFormat:
        // The text is quoted exactly as the caller passed it, so surrounding white space shows
        // inside the quotes.
        return "Invalid SemVer 2.0.0 string: '" + text_ + "' (expected MAJOR.MINOR.PATCH).";
    case Kind::downgradeNotAllowed:
        return "Version downgrade blocked: " + from_ + " -> " + to_ + ".";
    case Kind::multiStepJumpBlocked:
        return "Multi-step version jump blocked by Lumigrove policy: " + from_ + " -> " + to_ +
               ". Only +1 increments are permitted.";
    case Kind::unexpectedBumpKind:
        // The message names the requested kind by its raw value, which is the only case that reads
        // expected_.
        return "Transition " + from_ + " -> " + to_ + " does not match requested '" + expected_.rawValue() +
               "' bump.";
    }
    // This is reached only when kind_ holds none of the four enumerators; it yields an empty
    // message.
    return {};
}

} // namespace quilkit
