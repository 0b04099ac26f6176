/*
 * The credits wallet widget: a fixed title row and error box, with a swappable middle section that
 * is either the signed-in account view or the signed-out sign-in view. The constructor builds the
 * fixed parts and wires three triggers (refresh click, store change, language change). The store
 * change and the language change lead to `sync`. `sync` decides which section must show, rebuilds
 * it through `clearSection` and a build method only when that choice changes, then fills every
 * text from the store. After each fill, and on layout requests and showing, `fitHeight` resizes a
 * top-level popover to its content. All state lives in the store; the widget only keeps pointers
 * into its current section.
 */
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopoverUIState.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"
#include "QuilKit/UI/Credits/QuilSymbolButton.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

// Outer margin on every side. The fixed width is contentWidth plus this on both sides: 352 + 2 *
// 14 = 380 px.
constexpr int padding = 14;

QColor backgroundColor() { return QColor::fromRgbF(18 / 255.0f, 21 / 255.0f, 40 / 255.0f, 0.97f); }

// Turns a credit amount into a QString through the shared formatter, grouped and without a unit.
QString credits(double amount, QuilLanguage language) {
    return QString::fromStdString(QuilCreditsUIFormatter::formatCredits(amount, language));
}

// A vertical layout with no margins, so each section's spacing comes only from its parent's
// padding.
QVBoxLayout* stack(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

QuilCreditsWalletPopover::QuilCreditsWalletPopover(QuilCreditsAccountStore& store, const QColor& accentColor,
                                                   std::optional<QuilLanguage> language, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : QWidget(parent, flags), store_(store), accentColor_(accentColor), languageOverride_(language),
      uiState_(new QuilCreditsWalletPopoverUIState(this)), watcher_(new QuilCreditsStoreWatcher(store, this)) {
    // The palette's Window colour is set to match paintEvent's fill.
    setFixedWidth(contentWidth + 2 * padding);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(18, 21, 40));
    setPalette(palette);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // Radius -1 is passed for the status dot. Its colour is set in each `sync` from the health
    // status.
    dot_ = new QuilRoundedPanel(QColor(), QColor(), -1, this);
    dot_->setFixedSize(8, 8);
    title_ = Kit::label({}, quilFont(13.5, QuilFontWeight::bold), quilColor(QuilGlassTokens::textPrimary()), this);
    refreshIcon_ = new QuilSymbolButton(QStringLiteral("arrow.clockwise"), quilColor(QuilGlassTokens::textSecondary()), 12, this);
    titleRow->addWidget(dot_, 0, Qt::AlignVCenter);
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleRow->addWidget(refreshIcon_, 0, Qt::AlignVCenter);
    column_->addLayout(titleRow);

    // Hidden until `sync` finds a non-empty last error. It sits right after the title row, so
    // sections inserted at index 1 land above it.
    errorBox_ = new QuilRoundedPanel(Kit::opacity(QuilGlassTokens::danger(), 0.16), QColor(), 8, this);
    auto* errorRow = new QHBoxLayout(errorBox_);
    errorRow->setContentsMargins(8, 8, 8, 8);
    errorRow->setSpacing(6);
    auto* errorSymbol = Kit::symbol(QStringLiteral("exclamationmark.triangle.fill"), quilColor(QuilGlassTokens::warning()), 11);
    errorSymbol->setContentsMargins(0, 1, 0, 0);
    // The 1 px top margin plus the extra pixel of height nudge the 11 px triangle down to line up
    // with the first text line.
    errorSymbol->setFixedSize(11, 12);
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorText_ = Kit::label({}, quilFont(11), quilColor(QuilGlassTokens::textPrimary()), errorBox_);
    errorText_->setWordWrap(true);
    errorRow->addWidget(errorText_, 1, Qt::AlignTop);
    column_->addWidget(errorBox_);

    connect(refreshIcon_, &QAbstractButton::clicked, this, [this] { store_.refresh(); });
    connect(watcher_, &QuilCreditsStoreWatcher::storeChanged, this, &QuilCreditsWalletPopover::sync);
    connect(uiState_, &QuilLanguageAwareUIState::languageRevisionChanged, this, &QuilCreditsWalletPopover::sync);
    // Runs once now, so the section and every text exist before the first show.
    sync();
}

QuilCreditsWalletPopover::~QuilCreditsWalletPopover() = default;

QuilLanguage QuilCreditsWalletPopover::resolvedLanguage() const {
    (void)uiState_->languageRevision();
    // The revision value itself is discarded. Only the override, or else QuilLanguage::current(),
    // decides the language.
    return languageOverride_.value_or(QuilLanguage::current());
}

QString QuilCreditsWalletPopover::dollarText(double availableUSD) {
    // Negative amounts, zero and NaN (for which `> 0` is false) all show as 0. Example: -3 gives
    // "≈ $0.00", and 2.5 gives "≈ $2.50".
    const double shown = availableUSD > 0 ? availableUSD : 0.0;
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, shown, std::chars_format::fixed, 2);
    return QStringLiteral("≈ $") + QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

// Deleting the section deletes all its child widgets, so every pointer into it must be nulled
// here. Otherwise a later `sync` would write through dangling pointers. Nulling `accountSection_`
// also makes `showsAccount` false.
void QuilCreditsWalletPopover::clearSection() {
    delete section_;
    section_ = nullptr;
    accountSection_ = nullptr;
    balance_ = dollars_ = email_ = held_ = sentence_ = nullptr;
    summary_ = nullptr;
    editor_ = nullptr;
    auth_ = nullptr;
    topUp_ = nullptr;
    portal_ = refreshButton_ = signOut_ = nullptr;
}

void QuilCreditsWalletPopover::buildAccountSection() {
    const QuilLanguage l = resolvedLanguage();
    // Only this build sets `accountSection_`, which is how `showsAccount` tells the two layouts
    // apart.
    section_ = accountSection_ = new QWidget(this);
    auto* column = stack(section_, 12);

    auto* card = new QuilRoundedPanel(quilColor(QuilGlassTokens::surface1()), quilColor(QuilGlassTokens::borderSubtle()), 10, section_);
    auto* cardColumn = stack(card, 4);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(8);
    const QFont bigFont = quilFont(22, QuilFontWeight::bold, QuilFontDesign::rounded);
    const QFont smallFont = quilFont(11.5);
    balance_ = Kit::label({}, bigFont, quilColor(QuilGlassTokens::textPrimary()), card);
    dollars_ = Kit::label({}, smallFont, quilColor(QuilGlassTokens::textSecondary()), card);
    // Qt's box layouts have no baseline alignment: bottom-align, then lift the small text by the
    // difference of the two descents so both baselines meet.
    const int lift = std::max(0, static_cast<int>(std::lround(QFontMetricsF(bigFont).descent() - QFontMetricsF(smallFont).descent())));
    // Example: with descents of 5.2 px and 2.7 px, lround(2.5) gives a lift of 3 px. A small font
    // with the larger descent gives 0, never a negative margin.
    dollars_->setContentsMargins(0, 0, 0, lift);
    amounts->addWidget(balance_, 0, Qt::AlignBottom);
    amounts->addWidget(dollars_, 0, Qt::AlignBottom);
    amounts->addStretch(1);
    cardColumn->addLayout(amounts);
    auto* who = new QHBoxLayout;
    who->setSpacing(6);
    email_ = Kit::label({}, quilFont(11.5), quilColor(QuilGlassTokens::textSecondary()), card);
    held_ = Kit::label({}, quilFont(10.5), quilColor(QuilGlassTokens::textMuted()), card);
    who->addWidget(email_);
    who->addWidget(held_);
    who->addStretch(1);
    cardColumn->addLayout(who);
    column->addWidget(card);

    // The summary starts filled here and is refilled with the same store data on each `sync`.
    summary_ = new QuilAppBudgetSummaryBlock(store_.currentAppName(), store_.currentAppBudget(), store_.budgetWarnings(), l, section_);
    column->addWidget(summary_);
    column->addWidget(Kit::divider(section_));
    editor_ = new QuilAppBudgetEditorBlock(store_, l, section_);
    column->addWidget(editor_);
    column->addWidget(Kit::divider(section_));

    auto* buttons = new QuilFlowLayout(7, 7);
    topUp_ = new QuilPrimaryButton({}, section_);
    portal_ = new QuilGlassButton({}, false, section_);
    refreshButton_ = new QuilGlassButton({}, false, section_);
    signOut_ = new QuilGlassButton({}, false, section_);
    for (QWidget* button : {static_cast<QWidget*>(topUp_), static_cast<QWidget*>(portal_),
                            static_cast<QWidget*>(refreshButton_), static_cast<QWidget*>(signOut_)}) {
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    auth_ = new QuilCreditsAuthBlock(store_, accentColor_, l, true, section_);
    column->addWidget(auth_);

    connect(topUp_, &QAbstractButton::clicked, this, [this] { store_.openTopUpPage(resolvedLanguage()); });
    connect(portal_, &QAbstractButton::clicked, this, [this] { store_.openBudgetsPage(resolvedLanguage()); });
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] { store_.refresh(); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { store_.signOut(); });
    // Index 1 puts the section between the title row and the error box.
    column_->insertWidget(1, section_);
}

// Leaves `accountSection_` null, and also the balance, email, held, summary, editor, refresh and
// sign-out pointers, which `sync` only touches when signed in.
void QuilCreditsWalletPopover::buildSignedOutSection() {
    const QuilLanguage l = resolvedLanguage();
    section_ = new QWidget(this);
    auto* column = stack(section_, 12);
    sentence_ = Kit::label({}, quilFont(11.5), quilColor(QuilGlassTokens::textSecondary()), section_);
    sentence_->setWordWrap(true);
    column->addWidget(sentence_);
    auth_ = new QuilCreditsAuthBlock(store_, accentColor_, l, true, section_);
    column->addWidget(auth_);
    column->addWidget(Kit::divider(section_));
    auto* buttons = new QuilFlowLayout(7, 7);
    // Signed out, top-up is a glass button, not the primary button it is when signed in. The
    // `topUp_` field is typed QAbstractButton so it can hold either.
    topUp_ = new QuilGlassButton({}, false, section_);
    portal_ = new QuilGlassButton({}, false, section_);
    buttons->addWidget(topUp_);
    buttons->addWidget(portal_);
    column->addLayout(buttons);
    connect(topUp_, &QAbstractButton::clicked, this, [this] { store_.openTopUpPage(resolvedLanguage()); });
    connect(portal_, &QAbstractButton::clicked, this, [this] { store_.openBudgetsPage(resolvedLanguage()); });
    column_->insertWidget(1, section_);
}

// Callable any number of times. It rebuilds only when there is no section yet or the signed-in
// state flipped, and every other call only rewrites texts, colours and visibility.
void QuilCreditsWalletPopover::sync() {
    const QuilLanguage l = resolvedLanguage();
    const QuilCreditsHealthStatus health = store_.healthStatus();
    dot_->setColors(Kit::healthDotColor(health), QColor());
    title_->setText(Kit::text("Lumigrove Credits", "Lumigrove Kredisi", l));
    const bool refreshing = store_.isRefreshing();
    refreshIcon_->setBusy(refreshing);
    refreshIcon_->setEnabled(!refreshing);
    refreshIcon_->setText(Kit::text("Refresh", "Yenile", l));
    refreshIcon_->setToolTip(Kit::tooltipText(Kit::text("Refresh", "Yenile", l)));

    const auto& profile = store_.profile();
    // A signed-in store without a profile yet still gets the signed-out layout, since the account
    // layout needs the profile's numbers.
    const bool account = store_.isSignedIn() && profile.has_value();
    if (section_ == nullptr || account != showsAccount()) {
        clearSection();
        if (account) {
            buildAccountSection();
        } else {
            buildSignedOutSection();
        }
    }

    const QString unit = Kit::creditUnit(l);
    if (account) {
        const QuilCreditAccountProfile& p = *profile;
        balance_->setText(credits(p.creditsAvailable(), l) + QLatin1Char(' ') + unit);
        dollars_->setText(dollarText(p.availableUSD()));
        const QString email = QString::fromStdString(p.email.value_or(""));
        held_->setVisible(p.heldMicros >= 1);
        held_->setText(QStringLiteral("· ") + Kit::text("Held", "Bloke", l) + QStringLiteral(": ") + credits(p.creditsHeld(), l));
        // 20 px is the card's left and right margins (10 + 10). The held text and the row's 6 px
        // spacing are taken off only when that label will show. `isVisibleTo` is used because the
        // popover itself may not be shown yet. Example: 352 − 20 − (80 + 6) leaves 246 px for the
        // e-mail. The result never goes below 40 px.
        const qreal room = contentWidth - 20 - (held_->isVisibleTo(this) ? QFontMetricsF(held_->font()).horizontalAdvance(held_->text()) + 6 : 0);
        // Middle elision keeps both the start of the address and its domain readable.
        email_->setText(QFontMetricsF(email_->font()).elidedText(email, Qt::ElideMiddle, std::max<qreal>(room, 40)));
        email_->setVisible(!email.isEmpty());
        summary_->setContent(store_.currentAppName(), store_.currentAppBudget(), store_.budgetWarnings(), l);
        editor_->setLanguage(l);
        topUp_->setText(Kit::text("Top Up ↗", "Kredi Yükle ↗", l));
        portal_->setText(Kit::text("Manage in Portal ↗", "Portalda Yönet ↗", l));
        refreshButton_->setText(Kit::text("Refresh", "Yenile", l));
        refreshButton_->setEnabled(!refreshing);
        signOut_->setText(Kit::text("Sign Out", "Çıkış", l));
    } else {
        const std::string host = Kit::portalHost().toStdString();
        sentence_->setText(Kit::text("Connect your " + host +
                                         " account once to share Lumigrove AI credits and per-app spending limits across all Lumigrove apps.",
                                     "Tek seferde " + host +
                                         " hesabınızı bağlayarak tüm Lumigrove uygulamalarında ortak AI kredisi ve uygulama bazlı harcama limiti kullanın.",
                                     l));
        topUp_->setText(Kit::text("Top Up ↗", "Kredi Yükle ↗", l));
        portal_->setText(Kit::text("Manage in Portal ↗", "Portalda Yönet ↗", l));
    }
    auth_->setLanguage(l);

    const auto& error = store_.lastError();
    const bool showsError = error && !error->empty();
    // The box shows only for an error that exists and is non-empty. Its text is cleared otherwise.
    errorText_->setText(showsError ? QString::fromStdString(*error) : QString());
    errorBox_->setVisible(showsError);
    // Section rebuilds and text changes alter the height, so the window is refit after every sync.
    fitHeight();
}

void QuilCreditsWalletPopover::fitHeight() {
    // Embedded in a host layout, the widget leaves its size to that layout.
    if (!isWindow()) {
        return;
    }
    const int width = contentWidth + 2 * padding;
    QLayout* layout = this->layout();
    // Word-wrapped labels make the height depend on the width, so heightForWidth is asked at the
    // fixed width when the layout supports it.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // Skips a zero height and any resize that would change nothing, avoiding needless resizes.
    if (height > 0 && height != this->height()) {
        resize(width, height);
    }
}

bool QuilCreditsWalletPopover::event(QEvent* event) {
    // The base class handles the event first, so the layout has processed its request before the
    // height is measured.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

void QuilCreditsWalletPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitHeight();
    // The refresh is asked for only when the store's data is older than 300 s. Opening the popover
    // repeatedly does not refetch each time.
    store_.refreshIfStale(300);
}

void QuilCreditsWalletPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    // Only a top-level popover gets the border. Inset by half a pixel, the 1 px pen falls exactly
    // on the outermost pixel row and column.
    if (isWindow()) {
        painter.setPen(quilColor(QuilGlassTokens::borderSubtle()));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace quilkit
