#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit::detail {

class GraphemeText;

// One pattern translation: an English pattern with numbered placeholders ({0}, {1}, ...) cut
// into its fixed texts, and the translated pattern the captured values are put into. Lengths are
// counted in user-perceived characters. Immutable; any thread.
class CompiledTemplate {
public:
    // Fails (absent) when the English pattern has no {0}, or when its fixed texts together are
    // shorter than 2 characters. Placeholders are found in ascending order only: a {1} before
    // {0}, or a {3} after a missing {2}, stays fixed text.
    static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);

    // The translation of `text` when it has this pattern's shape and every placeholder captures
    // something; absent otherwise.
    std::optional<std::string> apply(const GraphemeText& text) const;

    // The English pattern cut at its placeholders: placeholderCount() + 1 entries, any may be empty.
    const std::vector<std::string>& sourceLiterals() const { return sourceLiterals_; }
    std::size_t placeholderCount() const { return sourceLiterals_.size() - 1; }
    const std::string& targetTemplate() const { return targetTemplate_; }
    // The total length of the fixed texts; at least 2.
    std::size_t literalWeight() const { return literalWeight_; }

    // `target` with every {i} (i below values.size()) replaced by values[i] in a single pass, so a
    // value that itself contains "{1}" is carried over as it is.
    static std::string substitute(std::string_view target, const std::vector<std::string_view>& values);

private:
    CompiledTemplate() = default;

    std::vector<std::string> sourceLiterals_;
    std::string targetTemplate_;
    std::size_t literalWeight_ = 0;
};

} // namespace quilkit::detail
