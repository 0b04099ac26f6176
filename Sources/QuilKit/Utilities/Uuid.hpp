#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// A 128-bit universally unique identifier. Value type; any thread.
class Uuid {
public:
    // The nil identifier (all zero bits).
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier from the kernel's random source.
    static Uuid random();
    // Parses the 8-4-4-4-12 hexadecimal form, either letter case; absent for anything else.
    static std::optional<Uuid> fromString(std::string_view text);

    // Upper-case 8-4-4-4-12 form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace quilkit

template <>
struct std::hash<quilkit::Uuid> {
    std::size_t operator()(const quilkit::Uuid& id) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (std::uint8_t b : id.bytes()) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};
