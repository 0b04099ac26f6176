#pragma once

#include <QProxyStyle>

namespace quilkit {

// Keeps a menu too tall for its screen in one column that scrolls, where Qt would wrap it into
// more columns. Qt lays those columns out left to right whatever the menu's direction: in Arabic
// the language menus read their first column on the left, the order a right-to-left reader takes
// backwards. One column reads the same in either direction. GUI thread only.
class QuilScrollingMenuStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of `base` (the style that draws everything), as QProxyStyle does.
    explicit QuilScrollingMenuStyle(QStyle* base);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace quilkit
