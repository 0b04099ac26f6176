#include "QuilKit/Localization/detail/GraphemeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace quilkit::detail {
namespace {

// Creating a break iterator loads rules; one per thread is kept and reused.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

} // namespace

GraphemeText::GraphemeText(std::string_view text) : text_(text) {
    boundaries_.reserve(text.size() + 1);
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // In ASCII every byte is a character, except that CR LF is one.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 0 || text[i - 1] != '\r' || text[i] != '\n') {
                boundaries_.push_back(i);
            }
        }
        boundaries_.push_back(text.size());
        return;
    }
    icu::BreakIterator* iterator = characterIterator();
    UErrorCode status = iterator ? U_ZERO_ERROR : U_MISSING_RESOURCE_ERROR;
    // A UTF-8 UText lets the iterator report byte offsets directly.
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_SUCCESS(status)) {
        iterator->setText(utext.get(), status);
    }
    if (U_FAILURE(status)) {
        // Without break rules, code points are the closest thing to characters.
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < length;) {
            boundaries_.push_back(static_cast<std::size_t>(i));
            UChar32 c = 0;
            U8_NEXT(text.data(), i, length, c);
        }
        boundaries_.push_back(text.size());
        return;
    }
    for (std::int32_t offset = iterator->first(); offset != icu::BreakIterator::DONE; offset = iterator->next()) {
        boundaries_.push_back(static_cast<std::size_t>(offset));
    }
    // Leave no pointer into `text` behind in the shared iterator.
    iterator->setText(icu::UnicodeString());
    if (boundaries_.empty() || boundaries_.front() != 0) {
        boundaries_.insert(boundaries_.begin(), 0);
    }
    if (boundaries_.back() != text.size()) {
        boundaries_.push_back(text.size());
    }
}

bool GraphemeText::isBoundary(std::size_t byteOffset) const {
    return std::binary_search(boundaries_.begin(), boundaries_.end(), byteOffset);
}

std::string_view GraphemeText::prefix(std::size_t n) const {
    return text_.substr(0, boundaries_[std::min(n, count())]);
}

std::string_view GraphemeText::suffix(std::size_t n) const {
    return text_.substr(boundaries_[count() - std::min(n, count())]);
}

} // namespace quilkit::detail
