/*
 * Compiles an English pattern with numbered placeholders into its fixed texts and matches concrete
 * strings against it, capturing each placeholder's value and putting the values into the
 * translated pattern. compile() cuts the source once. apply() checks the first and last fixed
 * texts at both ends, finds each inner fixed text left to right at character boundaries, and has
 * substitute() write the target in one pass. Lengths and boundaries come from GraphemeText, so a
 * match never splits a user-perceived character.
 */
#include "QuilKit/Localization/detail/CompiledTemplate.hpp"

#include "QuilKit/Localization/detail/GraphemeText.hpp"

#include <charconv>

namespace quilkit::detail {
namespace {

// Builds the exact placeholder text for an index, e.g. 3 gives "{3}"; 24 bytes hold any size_t in
// decimal.
std::string placeholder(std::size_t index) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    return "{" + std::string(digits, end) + "}";
}

// The first occurrence of `literal` inside [from, to) of the text that begins and ends on
// character boundaries: "e" must not match the start of an accented "é" written as e + accent.
std::optional<std::size_t> findWhole(const GraphemeText& text, std::string_view literal, std::size_t from,
                                     std::size_t to) {
    const std::string_view whole = text.text();
    // Retrying from at + 1 instead of after the match also finds a later occurrence when the first
    // one lies inside a character.
    for (std::size_t at = whole.find(literal, from); at != std::string_view::npos && at + literal.size() <= to;
         at = whole.find(literal, at + 1)) {
        if (text.isBoundary(at) && text.isBoundary(at + literal.size())) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view source, std::string_view target) {
    CompiledTemplate compiled;
    std::size_t position = 0;
    // Example: "Open {0} in {1}" gives the fixed texts "Open ", " in " and "", so its weight is 5
    // + 4 + 0 = 9.
    for (std::size_t n = 0;; ++n) {
        const std::string token = placeholder(n);
        const std::size_t found = source.find(token, position);
        if (found == std::string_view::npos) {
            if (n == 0) {
                return std::nullopt;
            }
            compiled.sourceLiterals_.emplace_back(source.substr(position));
            break;
        }
        compiled.sourceLiterals_.emplace_back(source.substr(position, found - position));
        position = found + token.size();
    }
    for (const std::string& literal : compiled.sourceLiterals_) {
        compiled.literalWeight_ += GraphemeText::countOf(literal);
    }
    // A weight of at least 2 rejects patterns such as "{0}" or "{0}:", whose shape almost any text
    // would have.
    if (compiled.literalWeight_ < 2) {
        return std::nullopt;
    }
    compiled.targetTemplate_ = std::string(target);
    return compiled;
}

std::optional<std::string> CompiledTemplate::apply(const GraphemeText& text) const {
    // Each fixed text must appear, so a text with fewer characters than their total is rejected
    // before any search.
    if (text.count() < literalWeight_) {
        return std::nullopt;
    }
    const std::string_view whole = text.text();
    const std::string& first = sourceLiterals_.front();
    const std::string& last = sourceLiterals_.back();
    // The boundary check stops the prefix from ending inside a character, e.g. "Cafe" must not
    // match the start of a "Café" whose accent is a separate combining mark.
    if (!first.empty() && !(whole.starts_with(first) && text.isBoundary(first.size()))) {
        return std::nullopt;
    }
    if (!last.empty() && !(whole.ends_with(last) && text.isBoundary(whole.size() - last.size()))) {
        return std::nullopt;
    }
    std::size_t start = first.size();
    const std::size_t end = whole.size() - last.size();
    // If the two end texts overlap, end falls before start; this also keeps end - start below from
    // wrapping around.
    if (end < start) {
        return std::nullopt;
    }
    std::vector<std::string_view> values;
    values.reserve(placeholderCount());
    // Each inner text takes its first whole-character occurrence, so "{0} - {1}" on "a - b - c"
    // captures "a" and "b - c".
    for (std::size_t i = 1; i + 1 < sourceLiterals_.size(); ++i) {
        const std::string& inner = sourceLiterals_[i];
        // Two adjacent placeholders leave no way to tell where one value ends.
        if (inner.empty()) {
            return std::nullopt;
        }
        const auto at = findWhole(text, inner, start, end);
        if (!at) {
            return std::nullopt;
        }
        values.push_back(whole.substr(start, *at - start));
        start = *at + inner.size();
    }
    // The last value runs from after the final inner text up to the start of the last fixed text.
    values.push_back(whole.substr(start, end - start));
    for (std::string_view value : values) {
        if (value.empty()) {
            return std::nullopt;
        }
    }
    return substitute(targetTemplate_, values);
}

std::string CompiledTemplate::substitute(std::string_view target, const std::vector<std::string_view>& values) {
    std::string result;
    result.reserve(target.size());
    std::size_t i = 0;
    while (i < target.size()) {
        if (target[i] == '{') {
            std::size_t index = 0;
            const char* digitsBegin = target.data() + i + 1;
            const char* limit = target.data() + target.size();
            const auto [digitsEnd, error] = std::from_chars(digitsBegin, limit, index);
            // Only the exact spelling counts: "{01}" or "{+1}" is not the placeholder {1}.
            const bool canonical = error == std::errc() && digitsEnd < limit && *digitsEnd == '}' &&
                                   (*digitsBegin != '0' || digitsEnd - digitsBegin == 1);
            // A malformed brace or an index with no value, e.g. {5} with two values, is copied
            // through as plain text one character at a time.
            if (canonical && index < values.size()) {
                result.append(values[index]);
                // Resume right after the closing brace.
                i = static_cast<std::size_t>(digitsEnd - target.data()) + 1;
                continue;
            }
        }
        result.push_back(target[i]);
        ++i;
    }
    return result;
}

} // namespace quilkit::detail
