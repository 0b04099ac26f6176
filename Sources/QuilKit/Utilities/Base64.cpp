/*
 * Wraps OpenSSL's EVP block encoder and decoder with size checks, and strips the zero bytes the
 * decoder produces for padding.
 */
#include "QuilKit/Utilities/Base64.hpp"

#include <openssl/evp.h>

namespace quilkit {

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    // Sized to the padded output length: 5 bytes give 4 · ((5 + 2) / 3) = 8 characters.
    std::string out(4 * ((size + 2) / 3), '\0');
    if (size == 0) {
        return out;
    }
    // The returned count leaves out any terminator, and the resize trims to it.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    // Unpadded or truncated input is rejected here, before OpenSSL sees it.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::vector<std::uint8_t>{};
    }
    // Example: "QUJD" decodes to 3 bytes. "QQ==" also decodes to 3, and the two '=' then trim it
    // to 1.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes; drop them.
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

} // namespace quilkit
