/*
 * Maps a language to Qt terms: layout direction from its RTL flag, and a locale from its code with
 * "_" in place of "-". The widget helpers apply either one and ignore a null widget.
 */
#include "QuilKit/UI/Language/QuilLanguageEnvironment.hpp"

#include <QWidget>

namespace quilkit {

Qt::LayoutDirection quilLayoutDirection(QuilLanguage language) {
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

QLocale quilLocale(QuilLanguage language) {
    return QLocale(QString::fromStdString(language.rawValue()).replace(QLatin1Char('-'), QLatin1Char('_')));
}

void quilLocaleEnvironment(QWidget* widget, QuilLanguage language) {
    if (widget != nullptr) {
        widget->setLocale(quilLocale(language));
    }
}

void quilContentLayoutDirection(QWidget* widget, QuilLanguage language) {
    if (widget != nullptr) {
        widget->setLayoutDirection(quilLayoutDirection(language));
    }
}

} // namespace quilkit
