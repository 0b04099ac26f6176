/*
 * Maps each of the four feedback topics to its wire value, symbol name and localized title.
 * fromRawValue reverses the wire value by scanning allCases and comparing each case's rawValue.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackKind.hpp"

#include "QuilKit/Localization/QuilText.hpp"

namespace quilkit {

std::string QuilFeedbackKind::rawValue() const {
    switch (value_) {
    case bug: return "bug";
    case feature: return "feature";
    case newApp: return "new_app";
    case general: return "general";
    }
    // The fallbacks after each switch serve only values outside the enumerators. The wire value
    // and symbol fall back to the general topic, and the title to an empty string.
    return "general";
}

std::string QuilFeedbackKind::symbolName() const {
    switch (value_) {
    case bug: return "ladybug.fill";
    case feature: return "sparkles";
    case newApp: return "lightbulb.fill";
    case general: return "bubble.left.and.bubble.right.fill";
    }
    return "bubble.left.and.bubble.right.fill";
}

std::string QuilFeedbackKind::title(QuilLanguage language) const {
    switch (value_) {
    case bug: return quilText("Bug Report", "Hata Bildirimi", language);
    case feature: return quilText("Feature & Improvement", "Özellik & İyileştirme", language);
    case newApp: return quilText("New App Idea", "Yeni Program Fikri", language);
    case general: return quilText("General Feedback", "Genel Görüş", language);
    }
    return {};
}

std::optional<QuilFeedbackKind> QuilFeedbackKind::fromRawValue(std::string_view raw) {
    // Linear search with an exact byte comparison, so "Bug" or " bug" gives nullopt.
    for (const QuilFeedbackKind kind : allCases()) {
        if (kind.rawValue() == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

const std::vector<QuilFeedbackKind>& QuilFeedbackKind::allCases() {
    // Built once, on the first call. Its order is the order fromRawValue searches and the order
    // callers list the topics in.
    static const std::vector<QuilFeedbackKind> cases{bug, feature, newApp, general};
    return cases;
}

} // namespace quilkit
