#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The topic of a piece of feedback; its raw value is what the feedback site receives as `type`.
// Value type; any thread.
class QuilFeedbackKind {
public:
    enum Case : std::uint8_t { bug, feature, newApp, general };

    constexpr QuilFeedbackKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilFeedbackKind, QuilFeedbackKind) = default;

    // "bug", "feature", "new_app", "general"; also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // The symbol shown beside the topic.
    std::string symbolName() const;
    // "Bug Report" / "Hata Bildirimi", ... in `language`.
    std::string title(QuilLanguage language) const;

    // Exactly one of the four raw values (no trimming, no case folding); absent otherwise.
    static std::optional<QuilFeedbackKind> fromRawValue(std::string_view raw);
    static const std::vector<QuilFeedbackKind>& allCases();

private:
    Case value_;
};

} // namespace quilkit
