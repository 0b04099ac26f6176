/*
 * Answers translation lookups for one language: stored whole-text translations first, by key and
 * then by English text, and after that compiled templates. The constructor files each template
 * under a short key cut from the start of its first fixed text, or from the end of its last.
 * Lookup cuts the same kinds of keys from the English text, so it tries only those lists.
 */
#include "QuilKit/Localization/detail/LoadedLanguageCatalog.hpp"

#include "QuilKit/Localization/detail/GraphemeText.hpp"

#include <algorithm>

namespace quilkit::detail {
namespace {

// An empty stored translation counts as missing, so lookup falls through to the next source
// instead of returning blank text.
std::optional<std::string> nonEmpty(const LoadedLanguageCatalog::StringMap& strings, std::string_view key) {
    const auto it = strings.find(key);
    if (it == strings.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> tryList(const LoadedLanguageCatalog::Index& index, std::string_view indexKey,
                                   const GraphemeText& text) {
    const auto it = index.find(indexKey);
    if (it == index.end()) {
        return std::nullopt;
    }
    // Each list is ordered with the heaviest fixed text first, so the first template that applies
    // wins.
    for (const CompiledTemplate& candidate : it->second) {
        if (auto translated = candidate.apply(text)) {
            return translated;
        }
    }
    return std::nullopt;
}

} // namespace

LoadedLanguageCatalog::LoadedLanguageCatalog(StringMap strings, const std::map<std::string, std::string>& templates)
    : strings_(std::move(strings)) {
    for (const auto& [source, target] : templates) {
        if (target.empty()) {
            continue;
        }
        auto compiled = CompiledTemplate::compile(source, target);
        if (!compiled) {
            continue;
        }
        const GraphemeText first(compiled->sourceLiterals().front());
        const GraphemeText last(compiled->sourceLiterals().back());
        // prefix(3) of a two-unit literal keeps both units, so keys are two or three long: a
        // template starting "Hello" is filed under "Hel", one starting "Hi" under "Hi". A template
        // whose first and last literals are both shorter than two units is dropped.
        if (first.count() >= 2) {
            byPrefix_[std::string(first.prefix(3))].push_back(std::move(*compiled));
        } else if (last.count() >= 2) {
            bySuffix_[std::string(last.suffix(3))].push_back(std::move(*compiled));
        }
    }
    const auto heavierFirst = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight() > b.literalWeight();
    };
    for (Index* index : {&byPrefix_, &bySuffix_}) {
        for (auto& [indexKey, list] : *index) {
            std::stable_sort(list.begin(), list.end(), heavierFirst);
        }
    }
}

std::optional<std::string> LoadedLanguageCatalog::lookup(const std::optional<std::string>& key,
                                                         std::string_view en) const {
    if (!strings_.empty()) {
        if (key) {
            if (auto translated = nonEmpty(strings_, *key)) {
                return translated;
            }
        }
        if (auto translated = nonEmpty(strings_, en)) {
            return translated;
        }
    }
    if (byPrefix_.empty() && bySuffix_.empty()) {
        return std::nullopt;
    }
    const GraphemeText text(en);
    // A text of two units or fewer is never matched against the templates.
    if (text.count() <= 2) {
        return std::nullopt;
    }
    if (!byPrefix_.empty()) {
        // Both lengths are tried because keys may be three or two long: for "Hi there", "Hi "
        // finds nothing and "Hi" finds the list.
        for (std::size_t length : {3u, 2u}) {
            if (auto translated = tryList(byPrefix_, text.prefix(length), text)) {
                return translated;
            }
        }
    }
    if (!bySuffix_.empty()) {
        for (std::size_t length : {3u, 2u}) {
            if (auto translated = tryList(bySuffix_, text.suffix(length), text)) {
                return translated;
            }
        }
    }
    return std::nullopt;
}

} // namespace quilkit::detail
