#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Language/QuilLanguagePickerState.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace quilkit {

// The interface-language picker for settings forms: an optional title and a drop-down whose first
// entry follows the system ("System Language (Deutsch)"), then a separator, then the 37 languages
// by English name (each entry's data is its code). Choosing an entry stores the preference and
// then calls `onSelect` with the language now in force; choosing the shown entry again does so
// too. It re-reads the stored preference whenever it is shown. The drop-down is a glass one
// (QuilGlassComboBox). Without a title it is 190 to 260 pixels wide. GUI thread only.
class QuilLanguagePicker : public QWidget {
    Q_OBJECT
public:
    using OnSelect = QuilLanguagePickerState::OnSelect;

    // `language` is the language the host considers selected; an absent title is "Language" /
    // "Dil" in that language.
    QuilLanguagePicker(std::optional<QString> title, QuilLanguage language, bool showTitle, OnSelect onSelect,
                       QWidget* parent = nullptr);
    // Bound to the host's language: read through `get` whenever the picker shows it, written
    // through `set` when the user chooses.
    QuilLanguagePicker(std::optional<QString> title, std::function<QuilLanguage()> get,
                       std::function<void(QuilLanguage)> set, bool showTitle, QWidget* parent = nullptr);

    QuilLanguage language() const;
    // The host's language changed: shows it (unless following the system).
    void setLanguage(QuilLanguage language);
    bool isFollowingSystem() const { return state_.isFollowingSystem(); }

    QComboBox* comboBox() const { return combo_; }
    QLabel* titleLabel() const { return title_; }

    static constexpr int systemIndex = 0;
    static constexpr int firstLanguageIndex = 2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(const std::optional<QString>& title, bool showTitle);
    void resync();
    void activate(int index);

    QuilLanguage language_;
    std::function<QuilLanguage()> get_;
    OnSelect onSelect_;
    QuilLanguagePickerState state_;
    QLabel* title_ = nullptr;
    QComboBox* combo_ = nullptr;
};

} // namespace quilkit
