/*
 * Builds the collapsible provider and API-key card. The constructor creates the fixed widgets once
 * and wires clicks and edits to the shared UI state and the host's callbacks. refresh() then
 * rewrites texts, visibility and the provider tiles from that state, the configuration binding and
 * the Context. refresh() runs on changes of the open flag, the typed key and the feedback in the
 * UI state, as well as from setContext and after a provider choice. The key block shows only for
 * QuilAIProvider::openAI, and the credits note only for QuilAIProvider::lumigroveCredits.
 */
#include "QuilKit/UI/AI/QuilAIOwnKeySection.hpp"

#include "QuilKit/Cloud/AI/QuilAISettingsRules.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/AI/QuilAIProviderTile.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quilkit {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Makes a label with empty text whose WindowText role carries the colour; refresh() fills in the
// text later.
QLabel* coloured(const QFont& font, const QColor& color) {
    return quilPlainLabel({}, font, color, nullptr, {QPalette::WindowText});
}

// Changes only the WindowText role, the same role coloured() set, so the feedback can switch
// between the success and danger colours.
void recolour(QLabel* label, const QColor& color) {
    quilSetLabelColor(label, color, {QPalette::WindowText});
}

// Makes a 1 px line coloured through the palette's Window role; autoFillBackground is what makes
// that colour show.
QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, quilColor(QuilGlassTokens::borderSubtle()));
    line->setPalette(palette);
    return line;
}

} // namespace

QuilAIOwnKeySection::QuilAIOwnKeySection(QuilAIUnifiedSettingsUIState& state, QuilAIConfigBinding config,
                                         Callbacks callbacks, QWidget* parent)
    : QuilAIDisclosureCard(parent), state_(state), config_(std::move(config)), callbacks_(std::move(callbacks)) {
    // This default accent holds until setContext supplies the host's accent; the refresh() at the
    // end of the constructor draws with it.
    context_.accent = quilColor(QuilGlassTokens::accentViolet());
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(11);

    auto* intro = new QHBoxLayout;
    explanation_ = coloured(quilFont(11.5), quilColor(QuilGlassTokens::textSecondary()));
    explanation_->setWordWrap(true);
    intro->addWidget(explanation_, 1);
    connect_ = new QuilGlassButton(QString(), QStringLiteral("bolt.fill"), false);
    // Connect is shown only when the host gave a handler, and the click lambda checks the handler
    // again before calling it.
    connect_->setVisible(static_cast<bool>(callbacks_.onConnectQuilMind));
    intro->addWidget(connect_);
    column->addLayout(intro);
    connect(connect_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onConnectQuilMind) {
            callbacks_.onConnectQuilMind();
        }
    });

    auto* tiles = new QWidget;
    tiles_ = new QHBoxLayout(tiles);
    tiles_->setContentsMargins(0, 0, 0, 0);
    tiles_->setSpacing(8);
    column->addWidget(tiles);

    // The key block groups the divider, title, saved mark, field, buttons and feedback, so one
    // setVisible call hides them all for the other providers.
    keyBlock_ = new QWidget;
    auto* keyColumn = new QVBoxLayout(keyBlock_);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(6);
    keyColumn->addWidget(divider());
    auto* keyHeader = new QHBoxLayout;
    keyTitle_ = coloured(quilFont(11.5, QuilFontWeight::semibold), quilColor(QuilGlassTokens::textSecondary()));
    savedSecurely_ = coloured(quilFont(11, QuilFontWeight::medium), quilColor(QuilGlassTokens::success()));
    auto* shield = new QLabel;
    // The object name lets refresh() find the shield with findChild and show it together with the
    // saved-key flag.
    shield->setObjectName(QStringLiteral("savedShield"));
    shield->setPixmap(QuilSymbol::pixmap(QStringLiteral("checkmark.shield.fill"), quilColor(QuilGlassTokens::success()), 11));
    keyHeader->addWidget(keyTitle_);
    keyHeader->addStretch(1);
    keyHeader->setSpacing(4);
    keyHeader->addWidget(shield);
    keyHeader->addWidget(savedSecurely_);
    keyColumn->addLayout(keyHeader);
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyField_ = new QLineEdit;
    // Password echo keeps the key masked on screen.
    keyField_->setEchoMode(QLineEdit::Password);
    quilGlassInputField(keyField_, 9, 10, 7);
    save_ = new QuilPrimaryButton;
    clear_ = new QuilGlassButton;
    keyRow->addWidget(keyField_, 1);
    keyRow->addWidget(save_);
    keyRow->addWidget(clear_);
    keyColumn->addLayout(keyRow);
    feedback_ = coloured(quilFont(11), quilColor(QuilGlassTokens::success()));
    feedback_->setWordWrap(true);
    keyColumn->addWidget(feedback_);
    column->addWidget(keyBlock_);

    creditsRow_ = new QWidget;
    auto* creditsLayout = new QHBoxLayout(creditsRow_);
    creditsLayout->setContentsMargins(0, 0, 0, 0);
    creditsLayout->setSpacing(6);
    creditsSymbol_ = new QLabel;
    creditsNote_ = coloured(quilFont(11.5), quilColor(QuilGlassTokens::textSecondary()));
    creditsNote_->setWordWrap(true);
    creditsLayout->addWidget(creditsSymbol_);
    creditsLayout->addWidget(creditsNote_, 1);
    column->addWidget(creditsRow_);
    setBody(body);

    // Clicking the header only toggles the flag in the UI state; the showOwnKeySectionChanged
    // connection then calls refresh(), which opens or closes the card.
    connect(this, &QuilAIDisclosureCard::headerClicked, this,
            [this] { state_.setShowOwnKeySection(!state_.showOwnKeySection()); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::showOwnKeySectionChanged, this, [this] { refresh(); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::apiKeyFeedbackChanged, this, [this] { refresh(); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::apiKeyInputChanged, this, [this] { refresh(); });
    // The key goes to the UI state only: never to a log or a file.
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setApiKeyInput(text.toStdString()); });
    // Save hands the typed key and onSaveAPIKey to QuilAISettingsRules, whose result gives the new
    // field text, the failure flag and the message. refresh() is not connected to the error flag,
    // so the flag is set before the feedback; the feedback's change signal then redraws the label
    // in the right colour.
    connect(save_, &QAbstractButton::clicked, this, [this] {
        const auto result = QuilAISettingsRules::saveAPIKey(state_.apiKeyInput(), callbacks_.onSaveAPIKey, context_.language);
        if (!result.feedback) {
            return; // a blank key is never handed over
        }
        state_.setApiKeyInput(result.apiKeyInput);
        state_.setApiKeyFeedbackIsError(result.failed);
        state_.setApiKeyFeedback(result.feedback);
    });
    // Clear always resets the error flag, whatever onClearAPIKey did, and shows the message from
    // the rules.
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        const auto result = QuilAISettingsRules::clearAPIKey(callbacks_.onClearAPIKey, context_.language);
        state_.setApiKeyInput(result.apiKeyInput);
        state_.setApiKeyFeedbackIsError(false);
        state_.setApiKeyFeedback(result.feedback);
    });
    refresh();
}

// The whole Context is copied, so the caller must fill every field. An accent left unset replaces
// the current one with an invalid QColor.
void QuilAIOwnKeySection::setContext(const Context& context) {
    context_ = context;
    refresh();
}

// Scans the tiles built by the latest refresh() and returns nullptr when no tile has that
// provider.
QWidget* QuilAIOwnKeySection::providerTile(QuilAIProvider provider) const {
    for (int i = 0; i < tiles_->count(); ++i) {
        if (auto* tile = qobject_cast<QuilAIProviderTile*>(tiles_->itemAt(i)->widget()); tile && tile->provider() == provider) {
            return tile;
        }
    }
    return nullptr;
}

// The rules choose the configuration for the provider, using the count of discovered local models,
// and it is written through the binding. The key message is then cleared and the model filter
// moves to the rules' category. Without a setter the configuration stays as it was, and the tiles
// keep marking the old provider.
void QuilAIOwnKeySection::selectProvider(QuilAIProvider provider) {
    const auto choice = QuilAISettingsRules::selectProvider(provider, context_.discoveredLocalModelCount);
    if (config_.set) {
        config_.set(choice.config);
    }
    state_.setApiKeyFeedbackIsError(false);
    state_.setApiKeyFeedback(std::nullopt);
    state_.setSelectedCategory(choice.category);
    refresh();
}

void QuilAIOwnKeySection::refresh() {
    const QuilLanguage language = context_.language;
    const auto t = [language](const char* en, const char* tr) { return q(quilText(en, tr, language)); };
    // Without a getter the card draws as if the credits provider were in use.
    const QuilAIConfig config = config_.get ? config_.get() : QuilAIConfig(QuilAIProvider::lumigroveCredits);
    setTitle(t("Use my own API key / provider (Optional)", "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"));
    setExpanded(state_.showOwnKeySection());
    explanation_->setText(t("Choose whether to use Lumigrove Credits, your own API key, or local Ollama.",
                            "Lumigrove kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz."));
    connect_->setText(t("Connect QuilMind", "QuilMind Bağla"));

    // Every refresh removes all tiles and builds new ones, so the selected mark and the texts
    // follow the configuration and the language.
    while (QLayoutItem* item = tiles_->takeAt(0)) {
        // Later: the tile may be the one whose click is being handled.
        if (QWidget* widget = item->widget()) {
            // Hiding at once keeps the old tile out of sight until the event loop deletes it;
            // delete item frees only the layout entry.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    struct TileText {
        QuilAIProvider provider;
        QString title, subtitle, symbol;
    };
    // The tiles appear left to right in this fixed order: credits, own key, local.
    for (const TileText& tile : std::vector<TileText>{
             {QuilAIProvider::lumigroveCredits, t("Lumigrove Credits", "Lumigrove Kredisi"), q(QuilAIProvider::portalHostName()),
              QStringLiteral("sparkles")},
             {QuilAIProvider::openAI, t("Own API Key", "Kendi Anahtarım"), t("OpenAI / Compatible", "OpenAI / Uyumlu"),
              QStringLiteral("key.fill")},
             {QuilAIProvider::ollamaLocal, t("Local Ollama", "Yerel Ollama"), t("Free · Offline", "Ücretsiz · Çevrimdışı"),
              QStringLiteral("desktopcomputer")},
         }) {
        auto* view = new QuilAIProviderTile(tile.provider, tile.title, tile.subtitle, tile.symbol,
                                            config.provider == tile.provider, context_.accent);
        // The provider is copied into the lambda because the loop's vector is destroyed once the
        // loop ends.
        const QuilAIProvider provider = tile.provider;
        connect(view, &QAbstractButton::clicked, this, [this, provider] { selectProvider(provider); });
        // Stretch 1 on each tile gives the three tiles equal widths.
        tiles_->addWidget(view, 1);
    }

    const bool ownKey = config.provider == QuilAIProvider::openAI;
    keyBlock_->setVisible(ownKey);
    keyTitle_->setText(t("API Key (system keyring)", "API Anahtarı (sistem anahtarlığı)"));
    savedSecurely_->setText(t("Saved securely", "Güvenle kayıtlı"));
    // The shield and the Saved securely text show together, and only when the host reports a saved
    // key.
    savedSecurely_->setVisible(context_.hasSavedAPIKey);
    keyBlock_->findChild<QLabel*>(QStringLiteral("savedShield"))->setVisible(context_.hasSavedAPIKey);
    const QString typed = q(state_.apiKeyInput());
    // setText runs only when the text differs, so the cursor is not moved while the user types;
    // each keystroke comes back here through apiKeyInputChanged.
    if (keyField_->text() != typed) {
        keyField_->setText(typed);
    }
    keyField_->setPlaceholderText(context_.hasSavedAPIKey ? t("Saved in the keyring — enter a new key to replace…",
                                                              "Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…")
                                                          : QStringLiteral("sk-…"));
    save_->setText(t("Save Key", "Kaydet"));
    // Save is enabled only while canSaveAPIKey accepts the typed key.
    save_->setEnabled(QuilAISettingsRules::canSaveAPIKey(state_.apiKeyInput()));
    clear_->setText(t("Clear", "Temizle"));
    // Clear needs both a saved key and a clear handler.
    clear_->setVisible(context_.hasSavedAPIKey && static_cast<bool>(callbacks_.onClearAPIKey));
    const auto& feedback = state_.apiKeyFeedback();
    feedback_->setText(feedback ? q(*feedback) : QString());
    // An empty optional hides the label, but an engaged empty string still shows it.
    feedback_->setVisible(feedback.has_value());
    recolour(feedback_, quilColor(state_.apiKeyFeedbackIsError() ? QuilGlassTokens::danger() : QuilGlassTokens::success()));

    // The credits note shows only for the credits provider; its icon and text depend on sign-in.
    creditsRow_->setVisible(config.provider == QuilAIProvider::lumigroveCredits);
    if (context_.isSignedIn) {
        creditsSymbol_->setPixmap(QuilSymbol::pixmap(QStringLiteral("checkmark.seal.fill"), quilColor(QuilGlassTokens::success()), 12));
        creditsNote_->setText(t("Connected automatically with your Lumigrove account.",
                                "Lumigrove hesabınızla otomatik olarak çalışır."));
    } else {
        creditsSymbol_->setPixmap(QuilSymbol::pixmap(QStringLiteral("info.circle"), context_.accent, 12));
        creditsNote_->setText(t("Sign in to Lumigrove above — no separate API key needed.",
                                "Yukarıdan Lumigrove hesabınıza giriş yapın — ayrıca API anahtarı gerekmez."));
    }
    if (!isExpanded()) {
        setExpanded(false);
    }
}

} // namespace quilkit
