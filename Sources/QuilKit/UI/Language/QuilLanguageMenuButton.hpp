#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Language/QuilLanguagePickerState.hpp"

#include <QToolButton>

#include <functional>

class QMenu;

namespace quilkit {

// The compact language control for toolbars: a globe and the language's short code ("DE",
// "PT-PT") on a glass capsule; clicking opens a menu with the follow-the-system entry, a separator
// and the 37 languages. The check mark sits on the system entry while following the system, else
// on the host's language. The menu is rebuilt each time it opens and the stored preference is
// re-read whenever the button is shown. GUI thread only.
class QuilLanguageMenuButton : public QToolButton {
    Q_OBJECT
public:
    using OnSelect = QuilLanguagePickerState::OnSelect;

    QuilLanguageMenuButton(QuilLanguage language, OnSelect onSelect, QWidget* parent = nullptr);
    // Bound to the host's language through a getter and a setter.
    QuilLanguageMenuButton(std::function<QuilLanguage()> get, std::function<void(QuilLanguage)> set,
                           QWidget* parent = nullptr);

    QuilLanguage language() const;
    void setLanguage(QuilLanguage language);
    bool isFollowingSystem() const { return state_.isFollowingSystem(); }

    // Fills the menu afresh (what opening it does); tests and hosts may call it to inspect it.
    void rebuildMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refreshLabel();
    QFont labelFont() const;

    QuilLanguage language_;
    std::function<QuilLanguage()> get_;
    OnSelect onSelect_;
    QuilLanguagePickerState state_;
    QMenu* menu_;
};

} // namespace quilkit
