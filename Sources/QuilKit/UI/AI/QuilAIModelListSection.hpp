#pragma once

#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/AI/QuilAIDisclosureCard.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"

#include <QColor>

#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QAction;
class QVBoxLayout;

namespace quilkit {

class QuilAIModelRowView;

// The AI settings card's searchable list of every model: a collapsible frame titled with the
// number of all rows, a search field with a clear button, the category chips, and a scrolling
// list (160 to 260 px high) of the rows that pass the filter, or a line saying none do. The
// search, the filter and the open flag live in the card's UI state. GUI thread only.
class QuilAIModelListSection : public QuilAIDisclosureCard {
    Q_OBJECT
public:
    QuilAIModelListSection(QuilAIUnifiedSettingsUIState& state, QWidget* parent = nullptr);

    // The card hands over the rows it built, the configuration in force (for the selection
    // mark), its language and accent; the list is rebuilt from them.
    void setRows(std::vector<QuilUnifiedModelRowItem> rows, QuilAIConfig config, QuilLanguage language, QColor accent);

    QLineEdit* searchField() const { return search_; }
    QAction* clearAction() const { return clear_; }
    std::vector<QuilAIModelRowView*> rowViews() const;
    QLabel* emptyLabel() const { return empty_; }
    QWidget* chip(QuilAIModelFilterCategory category) const;

Q_SIGNALS:
    // A row was clicked; the card applies its model.
    void rowChosen(const quilkit::QuilUnifiedModelRowItem& row);

private:
    void rebuild();
    void rebuildChips();

    QuilAIUnifiedSettingsUIState& state_;
    std::vector<QuilUnifiedModelRowItem> rows_;
    QuilAIConfig config_{QuilAIProvider::lumigroveCredits};
    QuilLanguage language_ = QuilLanguage::en;
    QColor accent_;
    QLineEdit* search_;
    QAction* clear_;
    QWidget* chips_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* empty_;
};

} // namespace quilkit
