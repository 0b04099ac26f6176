#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// A system permission that only the user can grant. A value class around an enumeration:
// `QuilSystemPermissionKind kind = QuilSystemPermissionKind::accessibility;`. Pure; any thread.
class QuilSystemPermissionKind {
public:
    enum Case : std::uint8_t { accessibility, screenRecording, systemAudio };

    constexpr QuilSystemPermissionKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilSystemPermissionKind, QuilSystemPermissionKind) = default;

    // "accessibility", "screenRecording", "systemAudio"; also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }

    // The system settings page that grants this permission. Always absent: Linux desktops grant
    // these through their own session rules and have no such page to open by address.
    std::optional<std::string> settingsURL() const;

    // Exact, case-sensitive raw value; absent otherwise.
    static std::optional<QuilSystemPermissionKind> fromRawValue(std::string_view raw);
    // accessibility, screenRecording, systemAudio, in that order.
    static const std::vector<QuilSystemPermissionKind>& allCases();

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilSystemPermissionKind> {
    std::size_t operator()(quilkit::QuilSystemPermissionKind kind) const noexcept {
        return std::hash<int>()(static_cast<int>(kind.value()));
    }
};
