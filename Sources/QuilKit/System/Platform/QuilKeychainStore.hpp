#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// Short text secrets (tokens, passwords, keys) of the suite's applications, kept in the user's
// default keyring through the Secret Service (libsecret), one item per pair of service and
// account. There is no clear-text fallback: when no keyring service answers, nothing is stored.
//
// Stateless; any thread. Calls on the same pair are not serialised against each other: callers
// that save or delete one pair from several threads at once serialise those calls themselves.
// Every call blocks on the session bus until the service answers.
struct QuilKeychainStore {
    // Stores `secret` (as UTF-8 bytes) for the pair in the default collection. An existing item of
    // the pair is replaced in place, so a save that fails leaves the previous secret untouched.
    // Throws QuilKeychainError (saveFailed) with the service's status when nothing was stored:
    // no session bus, no keyring service, a locked or refused collection.
    static void save(std::string_view secret, std::string_view service, std::string_view account);

    // The secret stored for the pair; absent when there is none, when it is not valid UTF-8 or
    // when the keyring cannot be reached or refuses (the reason is not reported).
    static std::optional<std::string> load(std::string_view service, std::string_view account);

    // Removes the pair's items; a missing item or an unreachable keyring is ignored.
    static void delete_(std::string_view service, std::string_view account);
};

} // namespace quilkit
