#pragma once

#include "QuilKit/Utilities/QuilVersionBumpKind.hpp"

#include <exception>
#include <string>

namespace quilkit {

// Why a version text did not parse or a version change breaks the release policy. The
// descriptions are English only: they are meant for release tooling and logs, not for the
// interface. Value type; any thread.
class QuilSemVerError : public std::exception {
public:
    enum class Kind { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    // `text` exactly as it was passed to the parser.
    static QuilSemVerError invalidFormat(std::string text);
    // `from` and `to` are the versions' descriptions ("1.2.3").
    static QuilSemVerError downgradeNotAllowed(std::string from, std::string to);
    static QuilSemVerError multiStepJumpBlocked(std::string from, std::string to);
    static QuilSemVerError unexpectedBumpKind(QuilVersionBumpKind expected, std::string from, std::string to);

    Kind kind() const { return kind_; }
    // The unparsed text of invalidFormat; empty for the other kinds.
    const std::string& text() const { return text_; }
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    // The requested kind of unexpectedBumpKind; build for the other kinds.
    QuilVersionBumpKind expected() const { return expected_; }

    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const QuilSemVerError& a, const QuilSemVerError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.from_ == b.from_ && a.to_ == b.to_ &&
               a.expected_ == b.expected_;
    }

private:
    QuilSemVerError(Kind kind, std::string text, std::string from, std::string to, QuilVersionBumpKind expected);

    Kind kind_;
    std::string text_;
    std::string from_;
    std::string to_;
    QuilVersionBumpKind expected_;
    std::string description_;
};

} // namespace quilkit
