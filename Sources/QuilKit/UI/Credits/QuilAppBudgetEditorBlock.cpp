/*
 * Shows a collapsible editor for the running application's daily and monthly spending caps. The
 * block builds a disclosure toggle over a panel that holds two fields, a message line and Save and
 * Clear buttons. Every handler changes `uiState_` and then calls `sync()`, which rewrites each
 * widget from that state and from the store. User edits flow back into `uiState_` through
 * `textEdited`. Store requests finish through callbacks that hold a `QPointer`, so a block
 * destroyed mid-request ignores the result, and the watcher's `storeChanged` re-syncs the busy
 * state and the Clear button.
 */
#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

QLineEdit* capField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    quilGlassInputField(field, 8, 8, 5);
    return field;
}

// `setText` moves the cursor to the end and clears undo history, so it is skipped when the text
// already matches. Without this check, every store-driven `sync()` would disturb a field the user
// is typing in.
void setFieldText(QLineEdit* field, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (field->text() != wanted) {
        field->setText(wanted);
    }
}

} // namespace

// `watcher_` is built in the initializer list, but it is connected only after every widget exists,
// because `sync()` touches all of them.
QuilAppBudgetEditorBlock::QuilAppBudgetEditorBlock(QuilCreditsAccountStore& store, QuilLanguage language, QWidget* parent)
    : QWidget(parent), store_(store), language_(language), watcher_(new QuilCreditsStoreWatcher(store, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    toggle_ = new QuilDisclosureButton({.chevronPx = 10,
                                        .chevronColor = quilColor(QuilGlassTokens::textSecondary()),
                                        .titleFont = quilFont(11.5, QuilFontWeight::semibold),
                                        .titleColor = quilColor(QuilGlassTokens::textPrimary()),
                                        .spacing = 6},
                                       this);
    column->addWidget(toggle_);

    panel_ = new QuilRoundedPanel(quilColor(QuilGlassTokens::surface1()), quilColor(QuilGlassTokens::borderSubtle()), 10, this);
    auto* inside = new QVBoxLayout(panel_);
    inside->setContentsMargins(10, 10, 10, 10);
    inside->setSpacing(8);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    // The lambda fills `label` and `field` through references, so each member pointer is set
    // before it is used. A stretch of 1 on each box gives the two groups equal width.
    auto group = [&](QLabel*& label, QLineEdit*& field) {
        auto* box = new QVBoxLayout;
        box->setSpacing(3);
        label = Kit::label({}, quilFont(10.5, QuilFontWeight::medium), quilColor(QuilGlassTokens::textSecondary()), panel_);
        field = capField(panel_);
        box->addWidget(label);
        box->addWidget(field);
        fields->addLayout(box, 1);
    };
    group(dailyLabel_, dailyField_);
    group(monthlyLabel_, monthlyField_);
    inside->addLayout(fields);
    message_ = Kit::label({}, quilFont(11), quilColor(QuilGlassTokens::danger()), panel_);
    message_->setWordWrap(true);
    inside->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Both buttons start with empty text, as the labels above do; `sync()` supplies every visible
    // string in the current language.
    save_ = new QuilBusyPrimaryButton({}, {}, 5, panel_);
    clear_ = new QuilGlassButton({}, false, panel_);
    buttons->addWidget(save_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    inside->addLayout(buttons);
    column->addWidget(panel_);

    connect(toggle_, &QAbstractButton::clicked, this, &QuilAppBudgetEditorBlock::toggle);
    connect(save_, &QAbstractButton::clicked, this, &QuilAppBudgetEditorBlock::saveCaps);
    connect(clear_, &QAbstractButton::clicked, this, &QuilAppBudgetEditorBlock::removeCaps);
    // `textEdited` fires only for user edits, not for `setText`, so `sync()` writing the fields
    // never loops back into `uiState_`.
    connect(dailyField_, &QLineEdit::textEdited, this, [this](const QString& text) { uiState_.dailyLimitText = text.toStdString(); });
    connect(monthlyField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { uiState_.monthlyLimitText = text.toStdString(); });
    connect(watcher_, &QuilCreditsStoreWatcher::storeChanged, this, &QuilAppBudgetEditorBlock::sync);
    // This first `sync()` sets all text and hides the panel, because `isExpanded` starts false.
    sync();
}

// Only static labels follow the new language. `validationError` and `savedNotice` are stored as
// finished strings, so a message shown now keeps its old language until it is replaced.
void QuilAppBudgetEditorBlock::setLanguage(QuilLanguage language) {
    if (language != language_) {
        language_ = language;
        sync();
    }
}

void QuilAppBudgetEditorBlock::toggle() {
    // Opening reloads both fields from the stored caps, which drops any unsaved text from the last
    // time the panel was open. Closing leaves the text as it is.
    if (!uiState_.isExpanded) {
        uiState_.hydrate(store_.currentAppBudget());
        uiState_.savedNotice.reset();
    }
    uiState_.isExpanded = !uiState_.isExpanded;
    sync();
}

void QuilAppBudgetEditorBlock::saveCaps() {
    // Both messages are cleared first, so a stale notice or error never survives a new attempt.
    uiState_.validationError.reset();
    uiState_.savedNotice.reset();
    const QuilLimitInput daily = QuilCreditsUIFormatter::parseLimitInput(uiState_.dailyLimitText);
    const QuilLimitInput monthly = QuilCreditsUIFormatter::parseLimitInput(uiState_.monthlyLimitText);
    // If either field fails to parse, nothing is sent. For example, a valid daily value with an
    // invalid monthly one still shows only the error.
    if (!daily.valid || !monthly.valid) {
        uiState_.validationError = quilText("Enter valid non-negative numbers (or leave blank for unlimited).",
                                            "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).",
                                            std::nullopt, language_);
        sync();
        return;
    }
    // This `sync()` takes the old message off screen before the asynchronous save starts.
    sync();
    // The `QPointer` becomes null if the block is destroyed before the store calls back, so the
    // callback then does nothing.
    const QPointer<QuilAppBudgetEditorBlock> self(this);
    // The language is captured now, so the success notice uses the language that was active when
    // Save was pressed.
    const QuilLanguage language = language_;
    store_.saveAppBudget(std::nullopt, daily.value, monthly.value, std::nullopt, [self, language](bool ok) {
        // A failed save changes nothing here and leaves the fields as typed.
        if (self && ok) {
            self->uiState_.savedNotice = quilText("App limits updated.", "Uygulama limitleri güncellendi.", std::nullopt, language);
            self->sync();
        }
    });
}

void QuilAppBudgetEditorBlock::removeCaps() {
    const QPointer<QuilAppBudgetEditorBlock> self(this);
    const QuilLanguage language = language_;
    // Unlike `saveCaps`, this sends no validation and does no sync before the request; the fields
    // are cleared only after the store reports success.
    store_.deleteAppBudget(std::nullopt, [self, language](bool ok) {
        if (self && ok) {
            self->uiState_.dailyLimitText.clear();
            self->uiState_.monthlyLimitText.clear();
            self->uiState_.validationError.reset();
            self->uiState_.savedNotice = quilText("Caps removed.", "Limitler kaldırıldı.", std::nullopt, language);
            self->sync();
        }
    });
}

// Rebuilds every visible value from `uiState_` and the store and has no other side effects, so
// calling it repeatedly is harmless.
void QuilAppBudgetEditorBlock::sync() {
    const QuilLanguage l = language_;
    toggle_->setOpen(uiState_.isExpanded);
    toggle_->setTitle(Kit::text("App Spending Caps", "Uygulama Harcama Limitleri", l));
    toggle_->setTrailing(uiState_.isExpanded ? Kit::text("Hide", "Gizle", l) : Kit::text("Edit", "Düzenle", l),
                         quilFont(11, QuilFontWeight::medium), quilColor(QuilGlassTokens::textSecondary()));
    panel_->setVisible(uiState_.isExpanded);

    dailyLabel_->setText(Kit::text("Daily Cap (cr)", "Günlük Limit (kr)", l));
    monthlyLabel_->setText(Kit::text("Monthly Cap (cr)", "Aylık Limit (kr)", l));
    for (QLineEdit* field : {dailyField_, monthlyField_}) {
        field->setPlaceholderText(Kit::text("Unlimited", "Limitsiz", l));
    }
    setFieldText(dailyField_, uiState_.dailyLimitText);
    setFieldText(monthlyField_, uiState_.monthlyLimitText);

    // A validation error outranks a saved notice. The colour is set each time because one label
    // shows both kinds of message.
    if (uiState_.validationError) {
        message_->setText(QString::fromStdString(*uiState_.validationError));
        Kit::setLabelColor(message_, quilColor(QuilGlassTokens::danger()));
    } else if (uiState_.savedNotice) {
        message_->setText(QString::fromStdString(*uiState_.savedNotice));
        Kit::setLabelColor(message_, quilColor(QuilGlassTokens::success()));
    } else {
        message_->clear();
    }
    message_->setVisible(uiState_.validationError || uiState_.savedNotice);

    // While the store is saving, both buttons are disabled, which keeps a second save or a delete
    // from overlapping the first.
    const bool saving = store_.isSavingBudget();
    save_->setText(Kit::text("Save Caps", "Limitleri Kaydet", l));
    save_->setBusy(saving);
    save_->setEnabled(!saving);
    const auto budget = store_.currentAppBudget();
    clear_->setText(Kit::text("Clear", "Kaldır", l));
    // Clear appears only when a stored budget exists and has at least one limit; with no budget it
    // stays hidden.
    clear_->setVisible(budget && budget->hasAnyLimit());
    clear_->setEnabled(!saving);
}

} // namespace quilkit
