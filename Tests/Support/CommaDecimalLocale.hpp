#pragma once

#include "Support/TestEnvironment.hpp"

#include <optional>
#include <string>

namespace quiltest {

// Puts the whole process (LC_ALL) under a German locale, whose decimal point is a comma, for the
// object's lifetime: the system's when installed, else one compiled with localedef into a private
// LOCPATH. Restores the previous locale after. active() is false when neither is possible.
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return active_; }

private:
    TempDir folder_;
    std::optional<ScopedEnv> locpath_;
    std::string previous_;
    bool active_ = false;
};

} // namespace quiltest
