#include "QuilKit/UI/Language/QuilQtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace quilkit {
namespace {

// Qt's catalogs also answer which way the application lays out ("QT_LAYOUT_DIRECTION": RTL in the
// Arabic, Persian and Hebrew ones), and Qt then turns every window right to left. Which way a view
// runs is the host's decision (quilContentLayoutDirection); the catalog supplies only texts.
class QtTextsCatalog final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        if (sourceText != nullptr && qstrcmp(sourceText, "QT_LAYOUT_DIRECTION") == 0) {
            return {};
        }
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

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
    if (state.language == language && state.translator) {
        return true;
    }
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator);
        delete state.translator;
    }
    state.language.reset();
    if (language == QuilLanguage::en) {
        return true;
    }
    // qtbase holds every text of the widgets the suite uses; the catalog loads against the
    // language's locale, trying its more general forms (pt_BR, then pt).
    auto* translator = new QtTextsCatalog(QCoreApplication::instance());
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
