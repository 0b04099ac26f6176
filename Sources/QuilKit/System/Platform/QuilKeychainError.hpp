#pragma once

#include <stdexcept>
#include <string>

namespace quilkit {

// A keyring operation that failed. Only saving reports failures; the payload is the status the
// keyring service (or the bus in front of it) answered with, never the secret.
// Immutable; any thread.
class QuilKeychainError : public std::runtime_error {
public:
    enum Kind { saveFailed };

    // `domain` and `code` identify the service's status (a GLib error domain such as
    // "g-dbus-error-quark" and its code); `message` is the service's own English explanation.
    QuilKeychainError(Kind kind, std::string domain, int code, std::string message);

    Kind kind() const { return kind_; }
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    // The user-facing text in the interface language in force when it is read.
    std::string description() const;

private:
    Kind kind_;
    std::string domain_;
    int code_;
    std::string message_;
};

} // namespace quilkit
