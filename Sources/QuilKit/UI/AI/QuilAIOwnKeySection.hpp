#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/AI/QuilAIConfigBinding.hpp"
#include "QuilKit/UI/AI/QuilAIDisclosureCard.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"

#include <QColor>

#include <cstddef>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace quilkit {

class QuilGlassButton;
class QuilPrimaryButton;

// The AI settings card's provider choice and own API key: three provider tiles, the masked key
// field with Save Key and Clear, and the note for the credits provider. The key leaves only
// through `onSaveAPIKey` (which says whether the keyring took it) and is never logged; the field
// is emptied after saving. GUI thread only.
class QuilAIOwnKeySection : public QuilAIDisclosureCard {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<bool(const std::string&)> onSaveAPIKey;
        std::function<void()> onClearAPIKey;     // may be empty: no Clear button
        std::function<void()> onConnectQuilMind; // may be empty: no Connect button
    };
    struct Context {
        bool hasSavedAPIKey = false;
        bool isSignedIn = false;
        std::size_t discoveredLocalModelCount = 0;
        QuilLanguage language = QuilLanguage::en;
        QColor accent;
    };

    QuilAIOwnKeySection(QuilAIUnifiedSettingsUIState& state, QuilAIConfigBinding config, Callbacks callbacks,
                        QWidget* parent = nullptr);

    // Redraws from the card's current values (after any change of the host's configuration,
    // the saved-key flag, the sign-in or the language).
    void setContext(const Context& context);

    QLineEdit* keyField() const { return keyField_; }
    QuilPrimaryButton* saveButton() const { return save_; }
    QuilGlassButton* clearButton() const { return clear_; }
    QLabel* feedbackLabel() const { return feedback_; }
    QLabel* creditsNote() const { return creditsNote_; }
    QWidget* keyBlock() const { return keyBlock_; }
    QWidget* providerTile(QuilAIProvider provider) const;

private:
    void refresh();
    void selectProvider(QuilAIProvider provider);

    QuilAIUnifiedSettingsUIState& state_;
    QuilAIConfigBinding config_;
    Callbacks callbacks_;
    Context context_;
    QLabel* explanation_;
    QuilGlassButton* connect_;
    QHBoxLayout* tiles_;
    QWidget* keyBlock_;
    QLabel* keyTitle_;
    QLabel* savedSecurely_;
    QLineEdit* keyField_;
    QuilPrimaryButton* save_;
    QuilGlassButton* clear_;
    QLabel* feedback_;
    QWidget* creditsRow_;
    QLabel* creditsSymbol_;
    QLabel* creditsNote_;
};

} // namespace quilkit
