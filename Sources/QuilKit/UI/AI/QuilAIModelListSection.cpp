/*
 * The "all models" section of the AI settings card: a search field, one chip per filter category
 * and a scrolling list of model rows. Search text, chosen category and expansion live in the
 * shared UI state; this section writes them on user input and rebuilds on their change signals, so
 * the state decides what is shown. setRows() supplies the rows, the current config (which marks
 * the selected row), the language and the accent, and also rebuilds. Each rebuild replaces all
 * chips and row views; a click on a row only emits rowChosen() with that row.
 */
#include "QuilKit/UI/AI/QuilAIModelListSection.hpp"

#include "QuilKit/Cloud/AI/QuilModelSelection.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/AI/QuilAIModelRowView.hpp"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilkit {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A category chip: the accent capsule when selected, else a glass one.
QString chipStyle(bool selected, const QColor& accent) {
    // Near-black text on the accent when selected; theme text on a glass surface with a subtle
    // border otherwise.
    const QColor text = selected ? QColor(0, 0, 0, 230) : quilColor(QuilGlassTokens::textPrimary());
    const QColor fill = selected ? accent : quilColor(QuilGlassTokens::surface2());
    const QColor border = selected ? QColor(Qt::transparent) : quilColor(QuilGlassTokens::borderSubtle());
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 10px;"
                          " padding: 4px 10px; }")
        .arg(text.name(QColor::HexArgb), fill.name(QColor::HexArgb), border.name(QColor::HexArgb));
}

} // namespace

QuilAIModelListSection::QuilAIModelListSection(QuilAIUnifiedSettingsUIState& state, QWidget* parent)
    : QuilAIDisclosureCard(parent), state_(state), accent_(quilColor(QuilGlassTokens::accentViolet())) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    search_ = new QLineEdit;
    search_->setFont(quilFont(12));
    quilGlassInputField(search_, 9, 10, 7);
    // The magnifier is decoration only; just the trailing clear action is kept and connected.
    search_->addAction(QuilSymbol::icon(QStringLiteral("magnifyingglass"), quilColor(QuilGlassTokens::textMuted())),
                       QLineEdit::LeadingPosition);
    clear_ = search_->addAction(QuilSymbol::icon(QStringLiteral("xmark.circle.fill"),
                                                 quilColor(QuilGlassTokens::textMuted())),
                                QLineEdit::TrailingPosition);
    column->addWidget(search_);

    chips_ = new QWidget;
    // Given chips_ as parent, the flow layout becomes its layout, which chips_->layout() then
    // returns here and in rebuildChips().
    new QuilFlowLayout(6, 6, chips_);
    chips_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chips_);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Between 160 and 260 px tall; longer lists scroll.
    scroll_->setMinimumHeight(160);
    scroll_->setMaximumHeight(260);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 2, 0, 2);
    listLayout_->setSpacing(6);
    scroll_->setWidget(list_);
    scroll_->viewport()->setAutoFillBackground(false);
    list_->setObjectName(QStringLiteral("modelList"));
    // The object-name selector keeps the transparent background on the list widget alone instead
    // of cascading to the row views.
    list_->setStyleSheet(QStringLiteral("QWidget#modelList { background: transparent; }"));
    column->addWidget(scroll_);

    empty_ = new QLabel;
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFont(quilFont(11.5));
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, quilColor(QuilGlassTokens::textMuted()));
    empty_->setPalette(palette);
    empty_->setContentsMargins(0, 12, 0, 12);
    column->addWidget(empty_);

    setBody(body);
    // Starts in the state's expansion, since the header changes it only through the state.
    setExpanded(state_.showAllModels());

    connect(this, &QuilAIDisclosureCard::headerClicked, this, [this] { state_.setShowAllModels(!state_.showAllModels()); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::showAllModelsChanged, this,
            [this] { setExpanded(state_.showAllModels()); });
    // textEdited fires only on user input, so the setText in rebuild() does not feed back into the
    // state.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setSearchQuery(text.toStdString()); });
    connect(clear_, &QAction::triggered, this, [this] { state_.setSearchQuery(std::string()); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::searchQueryChanged, this, [this] { rebuild(); });
    connect(&state_, &QuilAIUnifiedSettingsUIState::selectedCategoryChanged, this, [this] { rebuild(); });
    rebuild();
}

void QuilAIModelListSection::setRows(std::vector<QuilUnifiedModelRowItem> rows, QuilAIConfig config,
                                     QuilLanguage language, QColor accent) {
    rows_ = std::move(rows);
    config_ = std::move(config);
    language_ = language;
    accent_ = std::move(accent);
    rebuild();
}

// Skips the trailing stretch and any other item that is not a row view; views come in list order.
std::vector<QuilAIModelRowView*> QuilAIModelListSection::rowViews() const {
    std::vector<QuilAIModelRowView*> views;
    for (int i = 0; i < listLayout_->count(); ++i) {
        if (auto* view = qobject_cast<QuilAIModelRowView*>(listLayout_->itemAt(i)->widget())) {
            views.push_back(view);
        }
    }
    return views;
}

// Finds the chip whose object name is the category's raw value, as set in rebuildChips().
QWidget* QuilAIModelListSection::chip(QuilAIModelFilterCategory category) const {
    return chips_->findChild<QWidget*>(QString::fromUtf8(category.rawValue().data(), static_cast<int>(category.rawValue().size())));
}

void QuilAIModelListSection::rebuildChips() {
    QLayout* flow = chips_->layout();
    // takeAt(0) until null empties the flow layout; layout items are deleted at once, their
    // widgets later.
    while (QLayoutItem* item = flow->takeAt(0)) {
        // Later: the widget may be the one whose click is being handled.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // One chip per category; the one equal to the state's category is checked and semibold.
    for (QuilAIModelFilterCategory category : QuilAIModelFilterCategory::allCases()) {
        const bool selected = category == state_.selectedCategory();
        auto* button = new QPushButton(q(category.title(language_)));
        button->setObjectName(QString::fromUtf8(category.rawValue().data(), static_cast<int>(category.rawValue().size())));
        button->setCheckable(true);
        button->setChecked(selected);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(quilFont(11, selected ? QuilFontWeight::semibold : QuilFontWeight::medium));
        button->setStyleSheet(chipStyle(selected, accent_));
        connect(button, &QPushButton::clicked, this, [this, category] {
            state_.setSelectedCategory(category);
            rebuildChips(); // keeps the clicked chip checked even when the category did not change
        });
        flow->addWidget(button);
    }
}

void QuilAIModelListSection::rebuild() {
    // The count in the title is of all rows, not only the shown ones: 42 rows give "(42 models)".
    setTitle(q(quilText("Browse & search all models (" + std::to_string(rows_.size()) + " models)",
                        "Tüm modelleri gör ve ara (" + std::to_string(rows_.size()) + " model)", language_)));
    const QString query = q(state_.searchQuery());
    // Only differing text is set, so the cursor stays put while the user types.
    if (search_->text() != query) {
        search_->setText(query);
    }
    search_->setPlaceholderText(q(quilText("Search models (ChatGPT, Claude, Gemini, free…)",
                                           "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)", language_)));
    // The clear action shows only while there is a query.
    clear_->setVisible(!query.isEmpty());
    rebuildChips();

    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // Later: the widget may be the one whose click is being handled.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    int shown = 0;
    for (const QuilUnifiedModelRowItem& row : rows_) {
        // Category and query are both read from the state at rebuild time.
        if (!row.matches(state_.selectedCategory(), state_.searchQuery())) {
            continue;
        }
        // Each row is marked selected by comparing it with the config given to setRows().
        auto* view = new QuilAIModelRowView(row, QuilModelSelection::isRowSelected(row, config_), language_, accent_);
        // The view is captured so the signal carries the row it was built from.
        connect(view, &QAbstractButton::clicked, this, [this, view] { Q_EMIT rowChosen(view->row()); });
        listLayout_->addWidget(view);
        ++shown;
    }
    // The stretch keeps the rows at the top when they do not fill the scroll area.
    listLayout_->addStretch(1);
    empty_->setText(q(quilText("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı.", language_)));
    // Exactly one of the list and the empty note is shown.
    scroll_->setVisible(shown > 0);
    empty_->setVisible(shown == 0);
    if (!isExpanded()) {
        // Hidden children stay hidden until the frame opens.
        setExpanded(false);
    }
}

} // namespace quilkit
