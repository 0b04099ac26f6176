/*
 * Lets a menu that is too tall for its screen scroll, while passing every other style hint to the
 * wrapped style.
 */
#include "QuilKit/Design/QuilScrollingMenuStyle.hpp"

namespace quilkit {

QuilScrollingMenuStyle::QuilScrollingMenuStyle(QStyle* base) : QProxyStyle(base) {}

int QuilScrollingMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                      QStyleHintReturn* returnData) const {
    // Any non-zero value turns scrolling on for every menu drawn with this style.
    if (hint == SH_Menu_Scrollable) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace quilkit
