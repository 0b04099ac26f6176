/*
 * Keeps at most one Qt base translator installed, recorded in a function-local static together
 * with its language. Each install first removes and deletes any earlier translator. English
 * installs nothing, and a failed load leaves nothing installed.
 */
#include "QuilKit/UI/QuilQtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace quilkit {
namespace {

struct Installed {
    QPointer<QTranslator> translator;
    std::optional<QuilLanguage> language;
};

Installed& current() {
    static Installed installed;
    return installed;
}

} // namespace

QLocale QuilQtTranslations::locale(QuilLanguage language) { return QLocale(QString::fromStdString(language.rawValue())); }

QString QuilQtTranslations::folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

std::optional<QuilLanguage> QuilQtTranslations::installed() { return current().language; }

bool QuilQtTranslations::install(QuilLanguage language) {
    Installed& state = current();
    // The QPointer turns null if the translator was deleted elsewhere. In that case it is loaded
    // again even for the same language.
    if (state.language == language && state.translator) {
        return true;
    }
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator);
        delete state.translator;
    }
    // The language is cleared before loading, so after a failed load or an English request,
    // installed() reports no language.
    state.language.reset();
    if (language == QuilLanguage::en) {
        return true;
    }
    // qtbase holds every text of the widgets the suite uses; the catalog loads against the
    // language's locale, trying its more general forms (pt_BR, then pt).
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Returns false when no qtbase catalog for the locale or its more general forms is found in
    // Qt's translations folder.
    if (!translator->load(locale(language), QStringLiteral("qtbase"), QStringLiteral("_"), folder())) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    state.translator = translator;
    state.language = language;
    return true;
}

} // namespace quilkit
