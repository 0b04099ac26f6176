#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QLocale>
#include <QString>

#include <optional>

namespace quilkit {

// Qt's own texts (file dialogs, standard buttons, the context menus of text fields) in the
// interface language: installs the catalog Qt ships for the language (Debian's
// qt6-translations-l10n) in the running application, in place of the one installed for the
// previous language. Only texts: the catalog's layout direction (right to left for Arabic,
// Persian, Hebrew) is not passed on, so no window turns around unless its host says so. GUI thread
// only.
class QuilQtTranslations {
public:
    // Installs the catalog for `language` and answers whether one was found; English and
    // languages without a catalog leave Qt's built-in English texts (and answer true for
    // English, false otherwise).
    static bool install(QuilLanguage language);
    // The language whose catalog is installed now, if any.
    static std::optional<QuilLanguage> installed();

    // The locale Qt's catalogs are looked up with: the language's code as a locale ("pt-BR",
    // "zh-Hans" finds zh_CN).
    static QLocale locale(QuilLanguage language);
    // Where the catalogs are read from: Qt's own translations folder.
    static QString folder();
};

} // namespace quilkit
