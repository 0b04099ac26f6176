#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <exception>
#include <string>

namespace quilkit {

// Why running a child process did not give a usable result. The process runner itself throws only
// `cancelled` (a failed launch comes as std::system_error); callers use `binaryNotFound` for an
// executable the locator could not find and `nonZeroExit` when they judge an exit status.
// Immutable; any thread.
class QuilProcessError : public std::exception {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled };

    static QuilProcessError binaryNotFound(std::string executableName);
    static QuilProcessError nonZeroExit(std::int32_t exitCode, std::string stderrText);
    static QuilProcessError cancelled();

    Kind kind() const { return kind_; }
    // binaryNotFound: the executable's name; empty otherwise.
    const std::string& executableName() const { return executableName_; }
    // nonZeroExit: the exit status and the child's standard error text; 0 and empty otherwise.
    std::int32_t exitCode() const { return exitCode_; }
    const std::string& stderrText() const { return stderrText_; }

    // The text to show, in QuilLanguage::current() at the moment of the call (nonZeroExit's
    // fallback text is English in every language).
    std::string description() const;
    std::string description(QuilLanguage language) const;

    // The English description, for logs.
    const char* what() const noexcept override { return english_.c_str(); }

private:
    QuilProcessError(Kind kind, std::string executableName, std::int32_t exitCode, std::string stderrText);
    std::string english() const;
    std::string turkish() const;

    Kind kind_;
    std::string executableName_;
    std::int32_t exitCode_ = 0;
    std::string stderrText_;
    std::string english_;
};

} // namespace quilkit
