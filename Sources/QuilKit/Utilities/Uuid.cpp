/*
 * Creates, parses and prints 128-bit identifiers held as 16 bytes. random draws its bytes from
 * getrandom and stamps the version 4 and RFC 4122 variant bits. fromString reads the hyphenated
 * 36-character hex form back into bytes, and uuidString writes the same form in upper case, so
 * parsing a printed value gives the same bytes back.
 */
#include "QuilKit/Utilities/Uuid.hpp"

#include <stdexcept>
#include <sys/random.h>

namespace quilkit {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop advances by what it got; a call
        // interrupted by a signal (EINTR) is retried, and any other failure throws.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("the kernel's random source is unavailable");
        }
        filled += static_cast<std::size_t>(got);
    }
    // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to binary 10
    // (the RFC 4122 variant); e.g. 0xFF becomes 0x4F and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size();) {
        // Positions 8, 13, 18 and 23 must be hyphens. Since the length is exactly 36 and every
        // digit group has an even length, text[i + 1] never runs past the end.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

} // namespace quilkit
