#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// How a suite command reaches its target: done without a window, shown as an overlay or mini
// window, or by opening the target's window. Pure value; any thread.
class QuilSuiteCommandExecutionStyle {
public:
    enum Case : std::uint8_t { headlessFeature, overlayOrMiniUI, openUI };

    constexpr QuilSuiteCommandExecutionStyle(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilSuiteCommandExecutionStyle, QuilSuiteCommandExecutionStyle) = default;

    // The case name: "headlessFeature", "overlayOrMiniUI", "openUI".
    std::string rawValue() const;
    static std::optional<QuilSuiteCommandExecutionStyle> fromRawValue(std::string_view raw);

private:
    Case value_;
};

} // namespace quilkit
