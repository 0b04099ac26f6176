#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quilkit::detail {

// A UTF-8 text seen as user-perceived characters (extended grapheme clusters): "e" plus a
// combining accent, or a family emoji, is one character. Holds a view: the text must outlive it.
// Any thread.
class GraphemeText {
public:
    explicit GraphemeText(std::string_view text);

    std::string_view text() const { return text_; }
    std::size_t count() const { return boundaries_.size() - 1; }
    // Whether a character starts (or the text ends) at this byte offset.
    bool isBoundary(std::size_t byteOffset) const;
    // The first / last `n` characters; the whole text when it has fewer.
    std::string_view prefix(std::size_t n) const;
    std::string_view suffix(std::size_t n) const;

    static std::size_t countOf(std::string_view text) { return GraphemeText(text).count(); }

private:
    std::string_view text_;
    std::vector<std::size_t> boundaries_; // byte offsets, from 0 to text_.size() inclusive
};

} // namespace quilkit::detail
