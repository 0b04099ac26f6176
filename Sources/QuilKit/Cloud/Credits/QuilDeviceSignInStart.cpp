/*
 * Converts the reply that starts a device-code sign-in to and from JSON, using the snake_case keys
 * the gateway sends. Decoding fills a temporary and assigns it only after every key has been read,
 * so a missing or mistyped key throws and leaves the target unchanged.
 */
#include "QuilKit/Cloud/Credits/QuilDeviceSignInStart.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"

namespace quilkit {

void from_json(const nlohmann::json& json, QuilDeviceSignInStart& value) {
    using namespace detail;
    requireObject(json, "device sign-in");
    QuilDeviceSignInStart decoded;
    decoded.deviceCode = asString(required(json, "device_code"), "device_code");
    decoded.userCode = asString(required(json, "user_code"), "user_code");
    decoded.verificationURI = asString(required(json, "verification_uri"), "verification_uri");
    decoded.verificationURIComplete = asString(required(json, "verification_uri_complete"), "verification_uri_complete");
    // Both numbers are kept as sent; nothing here checks that the expiry or the poll interval is
    // positive.
    decoded.expiresIn = asInt64(required(json, "expires_in"), "expires_in");
    decoded.interval = asInt64(required(json, "interval"), "interval");
    value = std::move(decoded);
}

void to_json(nlohmann::json& json, const QuilDeviceSignInStart& value) {
    json = {{"device_code", value.deviceCode},
            {"user_code", value.userCode},
            {"verification_uri", value.verificationURI},
            {"verification_uri_complete", value.verificationURIComplete},
            {"expires_in", value.expiresIn},
            {"interval", value.interval}};
}

} // namespace quilkit
