#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quilkit {

// A failure of the credits account. description() is resolved in the interface language in force
// when it is read; what() is the English text. Immutable; any thread.
class QuilCreditsError : public std::runtime_error {
public:
    enum Kind {
        insufficientCredits, // availableMicros(), may be absent
        serverError,         // status() and message()
        signInFailed,        // message(), shown unchanged
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };

    explicit QuilCreditsError(Kind kind);
    static QuilCreditsError makeInsufficientCredits(std::optional<std::int64_t> availableMicros);
    static QuilCreditsError makeServerError(int status, std::string message);
    static QuilCreditsError makeSignInFailed(std::string message);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& message() const { return message_; }
    std::optional<std::int64_t> availableMicros() const { return availableMicros_; }

    std::string description() const;

    bool operator==(const QuilCreditsError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && message_ == other.message_ &&
               availableMicros_ == other.availableMicros_;
    }

private:
    QuilCreditsError(Kind kind, int status, std::string message, std::optional<std::int64_t> micros);

    Kind kind_;
    int status_ = 0;
    std::string message_;
    std::optional<std::int64_t> availableMicros_;
};

} // namespace quilkit
