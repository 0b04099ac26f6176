/*
 * Builds and refreshes the advanced part of the AI settings card. The constructor lays out the
 * catalog row, a divider and the two override fields, then wires edits straight into the config
 * binding and the header into the shared UI state. refresh() is the one place that writes texts,
 * enabled states and field contents; it runs on setContext(), on every change of
 * showAdvancedSettings and once at the end of construction with a default Context. Expansion
 * follows the state: the header flips the state, and the state's signal brings refresh() and with
 * it setExpanded().
 */
#include "QuilKit/UI/AI/QuilAIAdvancedSection.hpp"

#include "QuilKit/Cloud/AI/QuilAISettingsRules.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace quilkit {
namespace {

// Converts UTF-8 std::string text to QString.
QString q(const std::string& text) { return QString::fromStdString(text); }

// A label without text in the given font and colour; its texts are set in refresh().
QLabel* coloured(const QFont& font, const QColor& color) {
    return quilPlainLabel({}, font, color, nullptr, {QPalette::WindowText});
}

} // namespace

QuilAIAdvancedSection::QuilAIAdvancedSection(QuilAIUnifiedSettingsUIState& state, QuilAIConfigBinding config,
                                             std::function<void()> onUpdateModelList, QWidget* parent)
    : QuilAIDisclosureCard(parent), state_(state), config_(std::move(config)),
      onUpdateModelList_(std::move(onUpdateModelList)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* catalogRow = new QHBoxLayout;
    catalogRow->setSpacing(8);
    // The catalog line takes the row's spare width, so the spinner and the button stay at the
    // right edge.
    catalog_ = coloured(quilFont(11), quilColor(QuilGlassTokens::textSecondary()));
    catalogRow->addWidget(catalog_, 1);
    spinner_ = new QuilSpinner(QuilSpinnerSize::small);
    catalogRow->addWidget(spinner_);
    update_ = new QuilGlassButton(QString(), QStringLiteral("arrow.triangle.2.circlepath"), false);
    catalogRow->addWidget(update_);
    column->addLayout(catalogRow);
    // The callback is optional; without one the button does nothing.
    connect(update_, &QAbstractButton::clicked, this, [this] {
        if (onUpdateModelList_) {
            onUpdateModelList_();
        }
    });

    // A 1 px divider drawn by filling its Window role, which needs autoFillBackground.
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, quilColor(QuilGlassTokens::borderSubtle()));
    line->setPalette(linePalette);
    column->addWidget(line);

    heading_ = coloured(quilFont(11, QuilFontWeight::semibold), quilColor(QuilGlassTokens::textSecondary()));
    column->addWidget(heading_);
    // Captures column by reference and writes the new label and field through the pointer
    // references, so each call adds one row below the heading.
    const auto fieldRow = [&](QLabel*& label, QLineEdit*& field) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        label = coloured(quilFont(11.5, QuilFontWeight::medium), quilColor(QuilGlassTokens::textSecondary()));
        label->setFixedWidth(72);
        field = new QLineEdit;
        field->setFont(quilFont(12, QuilFontWeight::regular, QuilFontDesign::monospaced));
        quilGlassInputField(field, 8, 9, 6);
        row->addWidget(label);
        row->addWidget(field, 1);
        column->addLayout(row);
    };
    fieldRow(endpointLabel_, endpoint_);
    fieldRow(modelLabel_, model_);
    setBody(body);

    // Every edit writes the whole text, untrimmed: the chat client judges it when it is used.
    connect(endpoint_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The whole config is read, one field replaced and written back; without both get and set
        // an edit changes only the field itself.
        if (config_.get && config_.set) {
            QuilAIConfig next = config_.get();
            next.endpointURL = text.toStdString();
            config_.set(next);
        }
    });
    connect(model_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (config_.get && config_.set) {
            QuilAIConfig next = config_.get();
            next.model = text.toStdString();
            config_.set(next);
        }
    });
    // Only the shared state is flipped here; the card opens or closes when refresh() answers the
    // state's signal.
    connect(this, &QuilAIDisclosureCard::headerClicked, this,
            [this] { state_.setShowAdvancedSettings(!state_.showAdvancedSettings()); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::showAdvancedSettingsChanged, this, [this] { refresh(); });
    refresh();
}

void QuilAIAdvancedSection::setContext(const Context& context) {
    context_ = context;
    refresh();
}

void QuilAIAdvancedSection::refresh() {
    const QuilLanguage language = context_.language;
    // Picks the English or Turkish text for the context's language.
    const auto t = [language](const char* en, const char* tr) { return q(quilText(en, tr, language)); };
    setTitle(t("Advanced settings (Catalog sync & manual endpoint)",
               "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"));
    setExpanded(state_.showAdvancedSettings());
    catalog_->setText(q(QuilAISettingsRules::catalogLine(context_.catalogVersion, context_.rowCount, context_.localCount,
                                                        language)));
    update_->setText(t("Update Model List", "Model Listesini Güncelle"));
    update_->setEnabled(!context_.isSyncing);
    // While the catalog syncs, the spinner stands in for the button's symbol.
    update_->setSymbol(context_.isSyncing ? QString() : QStringLiteral("arrow.triangle.2.circlepath"));
    spinner_->setVisible(context_.isSyncing);
    heading_->setText(t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı"));
    endpointLabel_->setText(t("Endpoint", "Uç Nokta"));
    modelLabel_->setText(t("Model ID", "Model Kimliği"));
    // 72 px, unless a translation needs more; both labels keep one width so the fields line up.
    const int labelWidth = std::max({72, endpointLabel_->fontMetrics().horizontalAdvance(endpointLabel_->text()),
                                     modelLabel_->fontMetrics().horizontalAdvance(modelLabel_->text())});
    endpointLabel_->setFixedWidth(labelWidth);
    modelLabel_->setFixedWidth(labelWidth);
    // Without a getter the fields fall back to a fresh config of a fixed provider, so the
    // placeholders still name a default endpoint and model.
    const QuilAIConfig config = config_.get ? config_.get() : QuilAIConfig(QuilAIProvider::lumigroveCredits);
    // Placeholders show the provider's defaults while a field is empty.
    endpoint_->setPlaceholderText(q(config.provider.defaultEndpoint()));
    model_->setPlaceholderText(q(config.provider.defaultModel()));
    // Text the user is typing is left alone; the binding already holds it.
    if (!endpoint_->hasFocus() && endpoint_->text() != q(config.endpointURL)) {
        endpoint_->setText(q(config.endpointURL));
    }
    if (!model_->hasFocus() && model_->text() != q(config.model)) {
        model_->setText(q(config.model));
    }
}

} // namespace quilkit
