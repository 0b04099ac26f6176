#pragma once

#include <stdexcept>
#include <string>

namespace quilkit {

// Why a feedback form was not delivered. The user-facing text follows the interface language in
// force when description() is called, not the language the form was sent in.
// Immutable; any thread.
class QuilFeedbackError : public std::runtime_error {
public:
    enum Kind {
        tooManyScreenshots, // payload: number() = the maximum count
        screenshotTooLarge, // payload: number() = the maximum size in MB
        serverRejected,     // payload: text() = the server's message or "HTTP <status>"
        networkFailure,     // payload: text() = the transport's explanation
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
    };

    explicit QuilFeedbackError(Kind kind, int number = 0);
    QuilFeedbackError(Kind kind, std::string text);

    Kind kind() const { return kind_; }
    int number() const { return number_; }
    const std::string& text() const { return text_; }

    std::string description() const;

    // The host named in the network-failure text: the feedback site's own, whatever address the
    // form was actually sent to.
    static constexpr const char* siteDomain = "lumigrove.example";

private:
    Kind kind_;
    int number_ = 0;
    std::string text_;
};

} // namespace quilkit
