#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QLocale>
#include <Qt>

class QWidget;

namespace quilkit {

// Right to left for Arabic, Persian and Hebrew, left to right for every other language.
Qt::LayoutDirection quilLayoutDirection(QuilLanguage language);

// The Qt locale of a language: its code with "-" as "_" ("pt-BR" → Portuguese (Brazil),
// "zh-Hans" → Chinese in the simplified script).
QLocale quilLocale(QuilLanguage language);

// Sets a widget's locale (number and date formats of its children) to the language's.
void quilLocaleEnvironment(QWidget* widget, QuilLanguage language);

// Sets a widget's layout direction (and so its children's) to the language's.
void quilContentLayoutDirection(QWidget* widget, QuilLanguage language);

} // namespace quilkit
