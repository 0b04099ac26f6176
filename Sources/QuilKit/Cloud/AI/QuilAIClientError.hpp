#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace quilkit {

// A failure of the AI chat client. description() is resolved in QuilLanguage::current() when it
// is read; what() is the English text for logs. Immutable; any thread.
class QuilAIClientError : public std::runtime_error {
public:
    enum Kind {
        appBudgetExceeded,   // app(), detail(): both may be absent
        insufficientCredits, // detail(), may be absent
        httpError,           // statusCode(), message()
        invalidEndpoint,
        missingAPIKey,
        emptyResponse,
    };

    explicit QuilAIClientError(Kind kind);
    static QuilAIClientError makeAppBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
    static QuilAIClientError makeInsufficientCredits(std::optional<std::string> detail);
    static QuilAIClientError makeHttpError(int statusCode, std::string message);

    Kind kind() const { return kind_; }
    const std::optional<std::string>& app() const { return app_; }
    const std::optional<std::string>& detail() const { return detail_; }
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }

    std::string localizedDescription(QuilLanguage language) const;
    std::string description() const { return localizedDescription(QuilLanguage::current()); }

    bool operator==(const QuilAIClientError& other) const {
        return kind_ == other.kind_ && app_ == other.app_ && detail_ == other.detail_ &&
               statusCode_ == other.statusCode_ && message_ == other.message_;
    }

private:
    QuilAIClientError(Kind kind, std::optional<std::string> app, std::optional<std::string> detail, int statusCode,
                      std::string message);

    Kind kind_;
    std::optional<std::string> app_;
    std::optional<std::string> detail_;
    int statusCode_ = 0;
    std::string message_;
};

} // namespace quilkit
