#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilkit {

// The proof values of the browser sign-in (RFC 7636, S256). Stateless; any thread.
struct QuilPKCECrypto {
    // `byteCount` bytes from the kernel's random source (getrandom), else OpenSSL's RAND_bytes,
    // in base64url without padding. Never a general-purpose generator: throws
    // QuilCreditsError::signInFailed when both sources fail.
    static std::string randomBase64URL(std::size_t byteCount);
    // SHA-256 of the text's bytes in base64url without padding.
    static std::string sha256Base64URL(std::string_view text);
    // Standard base64 turned into base64url without "=".
    static std::string base64URL(const unsigned char* data, std::size_t size);
};

} // namespace quilkit
