#pragma once

#include <string>

namespace quilkit {

// The outcome of one poll of the device-code sign-in; `token` is set only for approved.
// Plain data; any thread.
struct QuilDevicePollResult {
    enum Kind { approved, pending, slowDown, denied, expired };
    Kind kind = pending;
    std::string token;

    static QuilDevicePollResult makeApproved(std::string token) { return {approved, std::move(token)}; }
    bool operator==(const QuilDevicePollResult&) const = default;
};

} // namespace quilkit
