#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace quilkit {

// The gateway's reply that starts a device-code sign-in. Every key is required. Plain data.
struct QuilDeviceSignInStart {
    std::string deviceCode;
    std::string userCode;
    std::string verificationURI;
    std::string verificationURIComplete;
    std::int64_t expiresIn = 0; // seconds
    std::int64_t interval = 0;  // seconds between polls

    bool operator==(const QuilDeviceSignInStart&) const = default;
};

void from_json(const nlohmann::json& json, QuilDeviceSignInStart& value); // throws QuilDecodingError
void to_json(nlohmann::json& json, const QuilDeviceSignInStart& value);

} // namespace quilkit
