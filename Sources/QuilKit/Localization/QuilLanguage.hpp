#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One of the 37 interface languages. A value class around an enumeration:
// `QuilLanguage lang = QuilLanguage::de;`, `lang == QuilLanguage::en`, `switch (lang.value())`.
// Members are pure; the static operations read the stored preference and the environment and
// may be called from any thread.
class QuilLanguage {
public:
    enum Case : std::uint8_t {
        ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id_, it, ja, ko, ms,
        nb, nl, pl, ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant
    };
    static constexpr int caseCount = 37;

    constexpr QuilLanguage(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilLanguage, QuilLanguage) = default;

    // The language code, e.g. "en", "pt-BR", "zh-Hans"; also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    std::string nativeName() const;
    std::string englishName() const;
    // "English" for English, otherwise "Deutsch (German)".
    std::string displayName() const;
    bool isRTL() const;
    // ptBR for ptPT, zhHans for zhHant, absent otherwise.
    std::optional<QuilLanguage> fallbackParent() const;
    // The compact menu label: "PT", "PT-PT", "ZH", "ZH-TW", else the upper-cased code.
    std::string shortCode() const;
    // The locale identifier of the language: its code.
    std::string locale() const { return rawValue(); }

    // Exact, case-sensitive code; absent otherwise.
    static std::optional<QuilLanguage> fromRawValue(std::string_view code);
    static const std::vector<QuilLanguage>& allCases();
    // All cases by English name, case-insensitively collated.
    static const std::vector<QuilLanguage>& sortedCases();

    // Maps a locale tag (en_US, pt-br, zh-Hant-TW, iw, ...) onto a language; absent when none.
    static std::optional<QuilLanguage> match(std::string_view tag);
    // The first tag that match() accepts, in order; `en` when none does.
    static QuilLanguage resolve(const std::vector<std::string>& tags);
    // resolve() over the system's preferred languages.
    static QuilLanguage systemResolved();

    // Decoding a stored or serialised value: never fails, unrecognised input follows the system.
    // A value that is not a string is passed as std::nullopt.
    static QuilLanguage decode(const std::optional<std::string>& value);

    // The user-defaults key and its "follow the system" value.
    static constexpr std::string_view defaultsKey = "com.lumigrove.preferredLanguage";
    static constexpr std::string_view systemPreferenceCode = "system";
    // The name of the change notification; its object is the new QuilLanguage.
    static constexpr std::string_view didChangeNotification = "com.lumigrove.languageDidChange";

    // The stored code, trimmed, letter case kept; "system" when absent or blank.
    static std::string storedPreferenceCode();
    static bool isFollowingSystem();
    // The language in force, computed afresh on every call.
    static QuilLanguage current();
    // Stores `language` (unless inside applyFollowSystem), preloads its catalog and posts the
    // change notification on the calling thread, without any lock held. Throws std::system_error
    // when the preference cannot be written; nothing is preloaded or posted then.
    static void setCurrent(QuilLanguage language);
    // Stores "system", preloads the system language's catalog and posts the notification.
    // Throws like setCurrent().
    static void setFollowSystem();
    // setFollowSystem(), then runs `body` while setCurrent() does not store, on any thread; the
    // suppression is lifted even when `body` throws, and the exception propagates.
    static void applyFollowSystem(const std::function<void()>& body);

    // The system's preferred language tags, in order. The default reads LANGUAGE (a colon
    // separated list), then LC_ALL, LC_MESSAGES and LANG, dropping codesets, modifiers and the
    // C/POSIX locales. Tests replace it; passing nullptr restores the default.
    using PreferredLanguagesProvider = std::function<std::vector<std::string>()>;
    static void setPreferredLanguagesProvider(PreferredLanguagesProvider provider);
    static std::vector<std::string> preferredLanguages();
    static std::vector<std::string> environmentPreferredLanguages();

private:
    Case value_;
};

// The user's language choice: a language, or following the system.
class QuilLanguageSelection {
public:
    static QuilLanguageSelection system() { return QuilLanguageSelection(std::nullopt); }
    static QuilLanguageSelection explicitLanguage(QuilLanguage language) { return QuilLanguageSelection(language); }

    bool isSystem() const { return !language_.has_value(); }
    // The explicit language; absent for `system`.
    const std::optional<QuilLanguage>& language() const { return language_; }
    // The explicit language, or the system-resolved one.
    QuilLanguage resolvedLanguage() const;
    // `system` while following the system, else explicit of QuilLanguage::current().
    static QuilLanguageSelection current();

    friend bool operator==(const QuilLanguageSelection&, const QuilLanguageSelection&) = default;

private:
    explicit QuilLanguageSelection(std::optional<QuilLanguage> language) : language_(language) {}
    std::optional<QuilLanguage> language_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilLanguage> {
    std::size_t operator()(quilkit::QuilLanguage language) const noexcept {
        return std::hash<std::string>()(language.rawValue());
    }
};

template <>
struct std::hash<quilkit::QuilLanguageSelection> {
    std::size_t operator()(const quilkit::QuilLanguageSelection& selection) const noexcept {
        if (selection.isSystem()) {
            return std::hash<int>()(0);
        }
        return std::hash<std::string>()("1" + selection.language()->rawValue());
    }
};

// JSON: the code as one string. Reading never fails: it follows decode(), so a value that is not
// a string, a blank one, "system" and an unrecognised tag all give the system-resolved language.
template <>
struct nlohmann::adl_serializer<quilkit::QuilLanguage> {
    static quilkit::QuilLanguage from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, quilkit::QuilLanguage language);
};
