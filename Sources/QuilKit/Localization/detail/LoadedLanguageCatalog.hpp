#pragma once

#include "QuilKit/Localization/detail/CompiledTemplate.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit::detail {

// One language's loaded catalog: whole-text translations, and pattern translations indexed by
// the first (or, failing that, last) 2 to 3 characters of their fixed text so that a lookup
// tries only the few patterns that can match. Immutable once built; any thread.
class LoadedLanguageCatalog {
public:
    using StringMap = std::map<std::string, std::string, std::less<>>;
    using Index = std::map<std::string, std::vector<CompiledTemplate>, std::less<>>;

    LoadedLanguageCatalog() = default;
    // `strings` is kept as given. Patterns that do not compile, or whose first and last fixed
    // texts are both shorter than 2 characters, are dropped; each index list is ordered by fixed
    // text length, longest first, keeping the map's order among equals.
    LoadedLanguageCatalog(StringMap strings, const std::map<std::string, std::string>& templates);

    // The translation stored under `key`, else under `en`, else the first pattern that
    // translates `en`; absent when none.
    std::optional<std::string> lookup(const std::optional<std::string>& key, std::string_view en) const;

    bool isEmpty() const { return strings_.empty() && byPrefix_.empty() && bySuffix_.empty(); }
    const StringMap& strings() const { return strings_; }
    const Index& byPrefix() const { return byPrefix_; }
    const Index& bySuffix() const { return bySuffix_; }

private:
    StringMap strings_;
    Index byPrefix_;
    Index bySuffix_;
};

} // namespace quilkit::detail
