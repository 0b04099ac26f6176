#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/AI/QuilAIConfigBinding.hpp"
#include "QuilKit/UI/AI/QuilAIDisclosureCard.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"

#include <cstddef>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;

namespace quilkit {

class QuilGlassButton;
class QuilSpinner;

// The AI settings card's advanced settings: the catalog in use with its model counts and an
// "Update Model List" button, and two fields that override the chat endpoint and the model. The
// fields write the host's configuration on every edit, exactly as typed. GUI thread only.
class QuilAIAdvancedSection : public QuilAIDisclosureCard {
    Q_OBJECT
public:
    struct Context {
        std::string catalogVersion;
        std::size_t rowCount = 0;
        std::size_t localCount = 0;
        bool isSyncing = false;
        QuilLanguage language = QuilLanguage::en;
    };

    // `onUpdateModelList` starts a forced catalog refresh with local discovery.
    QuilAIAdvancedSection(QuilAIUnifiedSettingsUIState& state, QuilAIConfigBinding config,
                          std::function<void()> onUpdateModelList, QWidget* parent = nullptr);

    void setContext(const Context& context);

    QLabel* catalogLabel() const { return catalog_; }
    QuilGlassButton* updateButton() const { return update_; }
    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }

private:
    void refresh();

    QuilAIUnifiedSettingsUIState& state_;
    QuilAIConfigBinding config_;
    std::function<void()> onUpdateModelList_;
    Context context_;
    QLabel* catalog_;
    QuilSpinner* spinner_;
    QuilGlassButton* update_;
    QLabel* heading_;
    QLabel* endpointLabel_;
    QLabel* modelLabel_;
    QLineEdit* endpoint_;
    QLineEdit* model_;
};

} // namespace quilkit
