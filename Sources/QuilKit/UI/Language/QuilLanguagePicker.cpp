/*
 * Builds the language picker: an optional plain-text title, then a combo whose row 0 follows the
 * system, row 1 is a separator, and rows from 2 on hold each language from
 * QuilLanguage::sortedCases with its raw value as item data. A choice arrives through activate,
 * which hands it to the shared QuilLanguagePickerState (store the preference, then call onSelect)
 * and then resyncs. resync runs after building, on setLanguage and on every show: it relabels the
 * system row and selects the row for the shown language with signals blocked. With a getter bound,
 * the shown language is read through it instead of language_.
 */
#include "QuilKit/UI/Language/QuilLanguagePicker.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassComboBox.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace quilkit {

QuilLanguagePicker::QuilLanguagePicker(std::optional<QString> title, QuilLanguage language, bool showTitle,
                                       OnSelect onSelect, QWidget* parent)
    : QWidget(parent), language_(language), onSelect_(std::move(onSelect)) {
    build(title, showTitle);
}

QuilLanguagePicker::QuilLanguagePicker(std::optional<QString> title, std::function<QuilLanguage()> get,
                                       std::function<void(QuilLanguage)> set, bool showTitle, QWidget* parent)
    : QWidget(parent), language_(get ? get() : QuilLanguage::current()), get_(std::move(get)), onSelect_(std::move(set)) {
    build(title, showTitle);
}

// A bound getter wins over language_, so setLanguage changes what is shown only for pickers made
// with the first constructor.
QuilLanguage QuilLanguagePicker::language() const { return get_ ? get_() : language_; }

void QuilLanguagePicker::setLanguage(QuilLanguage language) {
    language_ = language;
    resync();
}

void QuilLanguagePicker::build(const std::optional<QString>& title, bool showTitle) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (showTitle) {
        // The default title is built from language_ at construction time; resync never changes it
        // later.
        title_ = new QLabel(title.value_or(QuilLanguagePickerState::languageTitle(language_)), this);
        title_->setTextFormat(Qt::PlainText);
        QPalette palette = title_->palette();
        palette.setColor(QPalette::WindowText, quilColor(QuilGlassTokens::textPrimary()));
        title_->setPalette(palette);
        row->addWidget(title_);
    }
    combo_ = new QuilGlassComboBox(this);
    // Row 0 (systemIndex) carries the system preference code as data; resync rewrites its label
    // for the language being shown.
    combo_->addItem(QuilLanguagePickerState::systemMenuLabel(language_),
                    QString::fromLatin1(QuilLanguage::systemPreferenceCode.data(),
                                        static_cast<qsizetype>(QuilLanguage::systemPreferenceCode.size())));
    // The separator takes row 1, which is why languages begin at firstLanguageIndex, 2.
    combo_->insertSeparator(1);
    for (const QuilLanguage& entry : QuilLanguage::sortedCases()) {
        combo_->addItem(QString::fromStdString(entry.displayName()), QString::fromStdString(entry.rawValue()));
        const QFont nameFont = quilLanguageNameFont(combo_->font(), entry);
        // The font role is set only where the language's name font differs from the combo's own,
        // so the other rows keep the combo's font.
        if (nameFont != combo_->font()) {
            combo_->setItemData(combo_->count() - 1, nameFont, Qt::FontRole);
        }
    }
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(combo_, 1);
    if (!showTitle) {
        setMinimumWidth(190);
        setMaximumWidth(260);
        combo_->setMinimumWidth(190);
    }
    // activated, not currentIndexChanged: choosing the entry already shown must act too, and
    // selections the picker makes itself must not.
    connect(combo_, &QComboBox::activated, this, &QuilLanguagePicker::activate);
    resync();
}

void QuilLanguagePicker::resync() {
    // With signals blocked, the setCurrentIndex calls below emit no index-change signals while the
    // picker moves its own selection.
    const QSignalBlocker blocker(combo_);
    const QuilLanguage shown = language();
    combo_->setItemText(systemIndex, QuilLanguagePickerState::systemMenuLabel(shown));
    // While the preference follows the system, row 0 stays selected whatever language is being
    // shown.
    if (state_.isFollowingSystem()) {
        combo_->setCurrentIndex(systemIndex);
        return;
    }
    const int index = combo_->findData(QString::fromStdString(shown.rawValue()));
    // A language whose raw value matches no row falls back to row 0.
    combo_->setCurrentIndex(index >= 0 ? index : systemIndex);
}

void QuilLanguagePicker::activate(int index) {
    if (index == systemIndex) {
        state_.followSystem(onSelect_);
    } else if (const auto chosen = QuilLanguage::fromRawValue(combo_->itemData(index).toString().toStdString())) {
        // language_ changes only after storing succeeded and only without a getter; a bound picker
        // reads its language again through get_.
        if (state_.choose(*chosen, onSelect_) && !get_) {
            language_ = *chosen;
        }
    }
    // Every activation ends in a resync, so after a failed store the combo returns to what the
    // state says.
    resync();
}

void QuilLanguagePicker::showEvent(QShowEvent* event) {
    // The stored preference may have changed since the last show, so it is read again before the
    // combo is synced.
    state_.syncFromDefaults();
    resync();
    QWidget::showEvent(event);
}

} // namespace quilkit
