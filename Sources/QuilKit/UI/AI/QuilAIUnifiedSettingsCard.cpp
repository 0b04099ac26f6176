/*
 * Builds the AI settings card: an account card, then quick picks, a model list, an own-key section
 * and an advanced section. syncAccount fills the account part from the credits store, and
 * rebuildRows fills the four sections from the catalog store and the host configuration. Both run
 * once at construction. Both run again when the credits watcher reports a store change or the UI
 * state's language revision changes. A catalog change reaches rebuildRows through one queued call
 * per burst. A row chosen in either picker goes through applyRow, which writes the new
 * configuration through the binding and rebuilds. Showing the card chains an account refresh and
 * then a catalog refresh, and a shared appearance counter drops the chained step if the card is
 * shown or hidden again first.
 */
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsCard.hpp"

#include "QuilKit/Cloud/AI/QuilModelSelection.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIAdvancedSection.hpp"
#include "QuilKit/UI/AI/QuilAIModelListSection.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPicksSection.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QVBoxLayout>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

// Creates a label with no text yet; syncAccount sets the text later, so it follows the current
// language.
QLabel* coloured(const QFont& font, const QColor& color) {
    return Kit::label({}, font, color);
}

// A button that is only its contents: no face of the platform style.
class PlainButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Paints nothing, so only the child layout (chevron and text) is visible while the click
    // handling of QAbstractButton still works.
    void paintEvent(QPaintEvent*) override {}
};

// The error line's rounded danger panel.
class ErrorPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Draws the danger colour at 16% opacity as a rounded rectangle of radius 8 behind the child
    // widgets, which are drawn on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Kit::opacity(QuilGlassTokens::danger(), 0.16));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

QuilAIUnifiedSettingsCard::QuilAIUnifiedSettingsCard(QuilAIConfigBinding config, bool hasSavedAPIKey,
                                                     QuilAIOwnKeySection::Callbacks callbacks, QColor accentColor,
                                                     std::optional<QuilLanguage> language,
                                                     QuilCreditsAccountStore& creditsStore,
                                                     QuilAIModelCatalogStore& catalogStore, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), hasSavedAPIKey_(hasSavedAPIKey), accent_(std::move(accentColor)),
      languageOverride_(language), creditsStore_(creditsStore), catalogStore_(catalogStore),
      uiState_(new QuilAIUnifiedSettingsUIState(this)), creditsWatcher_(new QuilCreditsStoreWatcher(creditsStore, this)) {
    // The language is read once here for the blocks that take it at construction; syncAccount and
    // rebuildRows read it again on each call.
    const QuilLanguage l = this->language();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. The account.
    auto* accountCard = new QuilGlassCard(16, 14);
    auto* account = new QWidget;
    auto* accountColumn = new QVBoxLayout(account);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    accountColumn->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new QLabel;
    dot_->setFixedSize(9, 9);
    accountTitle_ = coloured(quilFont(13.5, QuilFontWeight::bold), quilColor(QuilGlassTokens::textPrimary()));
    notConnected_ = coloured(quilFont(11, QuilFontWeight::medium), quilColor(QuilGlassTokens::textSecondary()));
    notConnected_->setContentsMargins(9, 3, 9, 3);
    notConnected_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; }")
                                     .arg(quilColor(QuilGlassTokens::textSecondary()).name(QColor::HexArgb),
                                          quilColor(QuilGlassTokens::surface2()).name(QColor::HexArgb)));
    refresh_ = new QuilGlassButton(QString(), QStringLiteral("arrow.clockwise"), false);
    // The spinner is a child of the button, so syncAccount can centre it in the button's own
    // coordinates; being transparent for mouse events, it never swallows a click meant for the
    // button.
    refreshSpinner_ = new QuilSpinner(QuilSpinnerSize::mini, refresh_);
    refreshSpinner_->setColor(quilColor(QuilGlassTokens::textPrimary()));
    refreshSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The spinner stays hidden until syncAccount sees that a refresh is running.
    refreshSpinner_->hide();
    header->addWidget(dot_);
    header->addWidget(accountTitle_);
    header->addStretch(1);
    header->addWidget(notConnected_);
    header->addWidget(refresh_);
    accountColumn->addLayout(header);

    // Both the signed-in and signed-out bodies sit in the column; syncAccount shows exactly one of
    // them.
    signedIn_ = new QWidget;
    auto* inColumn = new QVBoxLayout(signedIn_);
    inColumn->setContentsMargins(0, 0, 0, 0);
    inColumn->setSpacing(12);
    auto* balanceRow = new QHBoxLayout;
    balanceRow->setSpacing(12);
    auto* amounts = new QVBoxLayout;
    amounts->setSpacing(3);
    auto* amountLine = new QHBoxLayout;
    amountLine->setSpacing(8);
    balance_ = coloured(quilFont(21, QuilFontWeight::bold, QuilFontDesign::rounded), quilColor(QuilGlassTokens::textPrimary()));
    dollars_ = coloured(quilFont(12), quilColor(QuilGlassTokens::textSecondary()));
    amountLine->addWidget(balance_, 0, Qt::AlignBaseline);
    amountLine->addWidget(dollars_, 0, Qt::AlignBaseline);
    amountLine->addStretch(1);
    amounts->addLayout(amountLine);
    email_ = coloured(quilFont(11), quilColor(QuilGlassTokens::textMuted()));
    amounts->addWidget(email_);
    // The amounts take their own width and the buttons the rest, so the three buttons stay on
    // one line at the card's usual widths (an even split pushed "Çıkış" onto a second line).
    balanceRow->addLayout(amounts, 0);
    auto* buttons = new QWidget;
    auto* flow = new QuilFlowLayout(6, 6, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    topUp_ = new QuilPrimaryButton;
    spending_ = new QuilGlassButton(QString(), false);
    signOut_ = new QuilGlassButton(QString(), false);
    flow->addWidget(topUp_);
    flow->addWidget(spending_);
    flow->addWidget(signOut_);
    balanceRow->addWidget(buttons, 1);
    inColumn->addLayout(balanceRow);
    divider_ = Kit::divider();
    inColumn->addWidget(divider_);
    // The summary is built from the store's values as they are now; syncAccount replaces its
    // content through setContent on every sync.
    summary_ = new QuilAppBudgetSummaryBlock(creditsStore_.currentAppName(), creditsStore_.currentAppBudget(),
                                             creditsStore_.budgetWarnings(), l);
    inColumn->addWidget(summary_);
    // The whole row is the click target. Clicking flips showBudgetEditor in the UI state, and its
    // change signal re-runs syncAccount, which swaps the chevron and shows or hides the editor.
    auto* capToggle = new PlainButton;
    capToggle->setCursor(Qt::PointingHandCursor);
    auto* capRow = new QHBoxLayout(capToggle);
    capRow->setContentsMargins(0, 0, 0, 0);
    capRow->setSpacing(5);
    capChevron_ = new QLabel;
    capText_ = coloured(quilFont(11.5, QuilFontWeight::medium), quilColor(QuilGlassTokens::textSecondary()));
    capRow->addWidget(capChevron_);
    capRow->addWidget(capText_);
    capRow->addStretch(1);
    capToggle->setMinimumHeight(18);
    capToggle_ = capToggle;
    inColumn->addWidget(capToggle);
    editor_ = new QuilAppBudgetEditorBlock(creditsStore_, l);
    inColumn->addWidget(editor_);
    accountColumn->addWidget(signedIn_);

    signedOut_ = new QWidget;
    auto* outColumn = new QVBoxLayout(signedOut_);
    outColumn->setContentsMargins(0, 0, 0, 0);
    outColumn->setSpacing(12);
    pitch_ = coloured(quilFont(12), quilColor(QuilGlassTokens::textSecondary()));
    pitch_->setWordWrap(true);
    outColumn->addWidget(pitch_);
    auth_ = new QuilCreditsAuthBlock(creditsStore_, accent_, l, false);
    outColumn->addWidget(auth_);
    accountColumn->addWidget(signedOut_);

    // syncAccount shows the error row only when the store's last error holds a non-empty string.
    errorRow_ = new ErrorPanel;
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(9, 9, 9, 9);
    errorLayout->setSpacing(6);
    auto* triangle = Kit::symbol(QStringLiteral("exclamationmark.triangle.fill"), quilColor(QuilGlassTokens::warning()), 11);
    triangle->setContentsMargins(0, 1, 0, 0);
    errorText_ = coloured(quilFont(11.5), quilColor(QuilGlassTokens::textPrimary()));
    errorText_->setWordWrap(true);
    errorLayout->addWidget(triangle, 0, Qt::AlignTop);
    errorLayout->addWidget(errorText_, 1);
    accountColumn->addWidget(errorRow_);
    accountCard->setContent(account);
    column->addWidget(accountCard);

    // 2-5. The model choice and the provider settings, all from one row list.
    quickPicks_ = new QuilAIQuickPicksSection;
    // The sections share uiState_, so the search, the filter and the open or closed sections
    // survive every rebuildRows.
    modelList_ = new QuilAIModelListSection(*uiState_);
    ownKey_ = new QuilAIOwnKeySection(*uiState_, config_, std::move(callbacks));
    // The advanced section's action calls the catalog refresh with both flags true, while
    // showEvent passes (false, true).
    advanced_ = new QuilAIAdvancedSection(*uiState_, config_, [this] { catalogStore_.refresh(true, true); });
    column->addWidget(quickPicks_);
    column->addWidget(modelList_);
    column->addWidget(ownKey_);
    column->addWidget(advanced_);
    column->addStretch(1);

    // Both pickers send their choice to applyRow, so the configuration is written in one place
    // only.
    connect(quickPicks_, &QuilAIQuickPicksSection::rowChosen, this, &QuilAIUnifiedSettingsCard::applyRow);
    connect(modelList_, &QuilAIModelListSection::rowChosen, this, &QuilAIUnifiedSettingsCard::applyRow);
    connect(refresh_, &QAbstractButton::clicked, this, [this] { creditsStore_.refresh(); });
    connect(topUp_, &QAbstractButton::clicked, this, [this] { creditsStore_.openTopUpPage(this->language()); });
    connect(spending_, &QAbstractButton::clicked, this, [this] { creditsStore_.openBudgetsPage(this->language()); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { creditsStore_.signOut(); });
    connect(capToggle, &QAbstractButton::clicked, this,
            [this] { uiState_->setShowBudgetEditor(!uiState_->showBudgetEditor()); });
    connect(uiState_, &QuilAIUnifiedSettingsUIState::showBudgetEditorChanged, this, [this] { syncAccount(); });
    // A store change can alter the sign-in state, which both the account part and the own-key
    // context depend on, so both are redrawn.
    connect(creditsWatcher_, &QuilCreditsStoreWatcher::storeChanged, this, [this] {
        syncAccount();
        rebuildRows();
    });
    // language() reads the revision, so both the account texts and the rows are rebuilt in the new
    // language.
    connect(uiState_, &QuilLanguageAwareUIState::languageRevisionChanged, this, [this] {
        syncAccount();
        rebuildRows();
    });
    // The catalog store reports each field; the card redraws once after a burst.
    catalogObserver_ = catalogStore_.addObserver([guard = QPointer<QuilAIUnifiedSettingsCard>(this)](QuilAIModelCatalogStore::Field) {
        // The QPointer makes a report after destruction do nothing. The pending flag folds a burst
        // into one rebuild: if three fields are reported in one event-loop turn, the first sets
        // the flag and queues, and the next two return here.
        if (!guard || guard->catalogChangePending_) {
            return;
        }
        guard->catalogChangePending_ = true;
        // The call is queued, so the rebuild runs after the burst. The flag is cleared before
        // rebuilding, so a report that arrives later queues a fresh rebuild.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard] {
                if (guard) {
                    guard->catalogChangePending_ = false;
                    guard->rebuildRows();
                }
            },
            Qt::QueuedConnection);
    });
    // Fills the card once so it is complete before the first store or language signal arrives.
    syncAccount();
    rebuildRows();
}

// Unregisters the observer, because the store outlives the card; a rebuild already queued is
// stopped by its QPointer check.
QuilAIUnifiedSettingsCard::~QuilAIUnifiedSettingsCard() { catalogStore_.removeObserver(catalogObserver_); }

QuilLanguage QuilAIUnifiedSettingsCard::language() const {
    (void)uiState_->languageRevision();
    // The override wins; otherwise the interface language is read fresh on each call.
    return languageOverride_.value_or(QuilLanguage::current());
}

// Only the rows and sections depend on the configuration, so the account part is left as it is.
void QuilAIUnifiedSettingsCard::configurationChanged() { rebuildRows(); }

void QuilAIUnifiedSettingsCard::setHasSavedAPIKey(bool hasSavedAPIKey) {
    hasSavedAPIKey_ = hasSavedAPIKey;
    rebuildRows();
}

// If the binding lacks either a getter or a setter, the choice is ignored. Otherwise
// QuilModelSelection::apply combines the row with the current configuration and the catalog
// document, and the rebuild moves the active-model marks to the new choice.
void QuilAIUnifiedSettingsCard::applyRow(const QuilUnifiedModelRowItem& row) {
    if (!config_.get || !config_.set) {
        return;
    }
    config_.set(QuilModelSelection::apply(row, config_.get(), catalogStore_.document()));
    rebuildRows();
}

// Builds the row list from the catalog document plus the discovered local models, in the current
// language. All four sections then get the same rows, configuration and language, so they never
// disagree.
void QuilAIUnifiedSettingsCard::rebuildRows() {
    const QuilLanguage l = language();
    rows_ = QuilUnifiedCatalogBuilder::buildRows(catalogStore_.document(), catalogStore_.discoveredLocalModels(), l);
    // Without a getter, the sections are shown against a default configuration on the
    // lumigroveCredits provider.
    const QuilAIConfig config = config_.get ? config_.get() : QuilAIConfig(QuilAIProvider::lumigroveCredits);
    quickPicks_->setRows(rows_, config, l, accent_);
    modelList_->setRows(rows_, config, l, accent_);
    ownKey_->setContext({.hasSavedAPIKey = hasSavedAPIKey_,
                         .isSignedIn = creditsStore_.isSignedIn(),
                         .discoveredLocalModelCount = catalogStore_.discoveredLocalModels().size(),
                         .language = l,
                         .accent = accent_});
    advanced_->setContext({.catalogVersion = catalogStore_.document().catalogVersion,
                           .rowCount = rows_.size(),
                           .localCount = catalogStore_.discoveredLocalModels().size(),
                           .isSyncing = catalogStore_.isSyncing(),
                           .language = l});
}

void QuilAIUnifiedSettingsCard::syncAccount() {
    const QuilLanguage l = language();
    const auto t = [l](std::string_view en, std::string_view tr) { return Kit::text(en, tr, l); };
    const bool signedIn = creditsStore_.isSignedIn();
    const auto& profile = creditsStore_.profile();

    // Draws an 18×18 pixmap that, at device pixel ratio 2, is 9×9 logical pixels, the fixed size
    // of dot_. This keeps the health dot sharp on high-density screens.
    QPixmap dot(18, 18);
    dot.fill(Qt::transparent);
    {
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Kit::healthDotColor(creditsStore_.healthStatus()));
        painter.drawEllipse(QRectF(0, 0, 18, 18));
    }
    dot.setDevicePixelRatio(2);
    dot_->setPixmap(dot);
    accountTitle_->setText(t("1. Lumigrove Account (Easiest Way)", "1. Lumigrove Hesabı (En Kolay Yol)"));
    notConnected_->setText(t("Not connected", "Bağlı değil"));
    notConnected_->setVisible(!signedIn);
    refresh_->setVisible(signedIn);
    const bool refreshing = creditsStore_.isRefreshing();
    refresh_->setEnabled(!refreshing);
    // While refreshing, a small spinner takes the label's place in a button of the same size, so
    // the header does not jump.
    refresh_->setText(t("Refresh", "Yenile"));
    refresh_->setSymbol(QStringLiteral("arrow.clockwise"));
    const QSize idle = refresh_->sizeHint();
    if (refreshing) {
        refresh_->setText(QString());
        refresh_->setSymbol(QString());
        // Fixing the blanked button at its idle size keeps the header from shrinking while the
        // spinner is shown.
        refresh_->setFixedSize(idle);
        const int side = QuilSpinner::sideLength(QuilSpinnerSize::mini);
        refreshSpinner_->setGeometry((idle.width() - side) / 2, (idle.height() - side) / 2, side, side);
    } else {
        // Once the refresh ends, the fixed size is released so the button can fit its label again,
        // including in a new language.
        refresh_->setMinimumSize(0, 0);
        refresh_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    refreshSpinner_->setVisible(refreshing);

    // A signed-in store with no profile yet still shows the signed-out body, so the balance is
    // never drawn from an empty profile.
    const bool account = signedIn && profile.has_value();
    signedIn_->setVisible(account);
    signedOut_->setVisible(!account);
    if (account) {
        // The balance reads as the formatted credit amount, a space, then the localized credit
        // unit; the dollar value goes on its own label.
        balance_->setText(QString::fromStdString(QuilCreditsUIFormatter::formatCredits(profile->creditsAvailable(), l)) +
                          QLatin1Char(' ') + Kit::creditUnit(l));
        dollars_->setText(QuilCreditsWalletPopover::dollarText(profile->availableUSD()));
        // A missing email becomes an empty string, which hides the line instead of leaving a blank
        // gap.
        const QString email = QString::fromStdString(profile->email.value_or(""));
        email_->setText(email);
        email_->setVisible(!email.isEmpty());
        topUp_->setText(t("Top Up ↗", "Kredi Yükle ↗"));
        spending_->setText(t("Spending ↗", "Harcama Özeti ↗"));
        signOut_->setText(t("Sign Out", "Çıkış"));
        const auto budget = creditsStore_.currentAppBudget();
        const auto warnings = creditsStore_.budgetWarnings();
        // The divider and summary appear only when there is a budget or at least one warning. The
        // content is still updated, so it is current when it shows.
        const bool showSummary = budget.has_value() || !warnings.empty();
        divider_->setVisible(showSummary);
        summary_->setVisible(showSummary);
        summary_->setContent(creditsStore_.currentAppName(), budget, warnings, l);
        // The chevron points down while the editor is open and right while it is closed; both
        // follow showBudgetEditor.
        const bool editing = uiState_->showBudgetEditor();
        capChevron_->setPixmap(QuilSymbol::pixmap(editing ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                                  quilColor(QuilGlassTokens::textMuted()), 10));
        capText_->setText(t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı"));
        editor_->setVisible(editing);
        editor_->setLanguage(l);
    } else {
        pitch_->setText(t("Use all AI models right away with one account — no API keys or technical setup needed.",
                          "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın."));
        auth_->setLanguage(l);
    }
    // The text is set even when there is no error (it becomes empty), so a hidden row never keeps
    // an old message.
    const auto& error = creditsStore_.lastError();
    errorRow_->setVisible(error.has_value() && !error->empty());
    errorText_->setText(QString::fromStdString(error.value_or("")));
}

// Each appearance takes a new number from the shared counter. For example, a show sets it to 1 and
// a hide then sets it to 2. The account refresh's continuation captured 1, sees 2 and skips the
// catalog refresh. refreshIfStale is given 300 as its staleness limit.
void QuilAIUnifiedSettingsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Account first, then the catalog; a later appearance or a hide drops the continuation.
    const std::uint64_t mine = ++*appearance_;
    QPointer<QuilAIUnifiedSettingsCard> guard(this);
    // The shared_ptr copy keeps the counter alive inside the continuation even if the card is
    // gone; the guard is still checked first.
    auto counter = appearance_;
    creditsStore_.refreshIfStale(300, [guard, counter, mine] {
        if (!guard || *counter != mine) {
            return;
        }
        guard->catalogStore_.refresh(false, true);
    });
}

// Bumping the counter before the base handler means any continuation still pending from the last
// show finds a different number and does nothing.
void QuilAIUnifiedSettingsCard::hideEvent(QHideEvent* event) {
    ++*appearance_;
    QWidget::hideEvent(event);
}

} // namespace quilkit
