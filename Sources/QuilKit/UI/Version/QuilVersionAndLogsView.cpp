/*
 * Builds the version-and-logs screen: a scroll area holding an optional header, a version summary
 * card, a release history card and a runtime logs card. The release and log lists are two layouts
 * that showReleases and showEntries empty and rebuild from releases_ and entries_. reloadAll
 * refills releases_ from the bundled release log or the fallback list, and entries_ from the
 * logger; it runs each time the program shows the screen. The filter, refresh, copy and clear
 * controls all call the logger with the selected minimum level. A failed feedback launch shows a
 * short toast.
 */
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"

#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassScrollBars.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"
#include "QuilKit/Design/QuilVersionBadge.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilReleaseLogReader.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Language/QuilLanguageEnvironment.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace quilkit {
namespace {

// How long the no-browser toast stays before it deletes itself.
constexpr int noticeDuration = 3200; // milliseconds

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Scales the colour's existing alpha instead of replacing it: alpha 0.8 at opacity 0.65 ends at
// 0.52.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// Every label here may show outside text (log lines, release notes), so none interprets markup.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color) {
    // Goes through quilPlainLabel so that text from logs and release notes is shown literally.
    return quilPlainLabel(text, font, color);
}

// A paragraph keeps its script's reading order but starts at the screen's leading edge like the
// rest of the sheet: led by its own script's direction, an Arabic line (a language's name) stood
// at the far side of an English list, and English paragraphs at the far side of a mirrored sheet.
void startAtLeadingEdge(QLabel* label, bool rightToLeft) {
    // AlignAbsolute makes Left and Right mean sides of the screen. The window's direction
    // therefore picks the edge, not the script of the text.
    label->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop);
}

QFont monospaced(qreal size, QuilFontWeight weight = QuilFontWeight::regular) {
    return quilFont(size, weight, QuilFontDesign::monospaced);
}

// A rounded panel behind a group of widgets (release blocks, log rows, info chips).
class RoundedPanel final : public QWidget {
public:
    // The panel paints a fill only, with no border. Its radius and colour stay fixed for the life
    // of the panel.
    RoundedPanel(qreal radius, QColor fill, QWidget* parent = nullptr)
        : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Fills the whole widget rect; the children laid out on top supply the content.
        quilFillRounded(painter, QRectF(rect()), radius_, fill_);
    }

private:
    qreal radius_;
    QColor fill_;
};

// A one-line label that gives up width before its neighbours do, showing "…" where the text is cut
// (a card's heading beside its controls in a narrow dialog).
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override {
        const QFontMetrics metrics(font());
        // Lets layouts squeeze the label down to about four letters and an ellipsis instead of its
        // full text width.
        return {metrics.horizontalAdvance(QStringLiteral("Wwww…")), QLabel::minimumSizeHint().height()};
    }

protected:
    // Paints the text itself, elided to the current contents width, so a cut title ends in an
    // ellipsis.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// A symbol followed by a title, as the cards' headings draw them.
QWidget* makeSymbolTitle(const QString& symbol, const QString& title, const QFont& font, const QColor& color) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The icon side matches the font's line height (17.4 rounds to 17), so the symbol and the text
    // share one row height.
    const int side = static_cast<int>(std::lround(QFontMetricsF(font).height()));
    auto* icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(QuilSymbol::pixmap(symbol, color, side));
    icon->setFixedSize(side, side);
    row->addWidget(icon);
    auto* label = new ElidingLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // Fixed vertically so the heading never grows taller. Stretch 1 in the row gives the title all
    // the spare width and makes it the part that shrinks.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(label, 1);
    return box;
}

// An icon-only button without a panel: the header's close button.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(QString symbol, qreal side, QColor color, QWidget* parent = nullptr)
        : QAbstractButton(parent), symbol_(std::move(symbol)), color_(std::move(color)) {
        // Rounded up so a fractional side never clips the symbol; 18 stays 18.
        const int px = static_cast<int>(std::ceil(side));
        setFixedSize(px, px);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) {
            // Dimming while pressed is the button's only pressed feedback.
            painter.setOpacity(0.6);
        }
        QuilSymbol::paint(painter, QRectF(rect()), symbol_, color_);
    }

private:
    QString symbol_;
    QColor color_;
};

// One segment of the level filter: a capsule of `surface3` under the checked one.
class SegmentButton final : public QAbstractButton {
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setFont(quilFont(11, QuilFontWeight::medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The label's width plus 12 and its height plus 8; the track uses this width as each segment's
    // stretch.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 12)),
                static_cast<int>(std::ceil(metrics.height() + 8))};
    }
    // No minimum width: the track has a fixed width, so segments must be able to shrink and elide
    // their labels.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Inset so the checked capsule sits inside the track's border line.
        const QRectF bounds = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (isChecked()) {
            quilFillRounded(painter, bounds, 6, quilColor(QuilGlassTokens::surface3()));
            quilStrokeInside(painter, bounds, 6, quilColor(QuilGlassTokens::borderStrong()));
        }
        painter.setFont(font());
        painter.setPen(quilColor(isChecked() ? QuilGlassTokens::textPrimary() : QuilGlassTokens::textSecondary()));
        const QString shown = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, bounds.width());
        // "INFO+" reads so in a right-to-left window too.
        painter.setLayoutDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
};

// The filter's track: a rounded `surface2` bar with a subtle border.
class SegmentTrack final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF bounds(rect());
        // The 7.5 radius is larger than the segments' 6 by about the 1.5 inset, so the checked
        // capsule follows the track's curve.
        quilFillRounded(painter, bounds, 7.5, quilColor(QuilGlassTokens::surface2()));
        quilStrokeInside(painter, bounds, 7.5, quilColor(QuilGlassTokens::borderSubtle()));
    }
};

// The logs card's toolbar: the heading, then the filter and buttons at the trailing end, all on
// one row while they fit; in a narrower card the heading takes a row of its own above them rather
// than being cut.
class LogsToolbarFit final : public QObject {
public:
    LogsToolbarFit(QWidget* card, QBoxLayout* toolbar, QWidget* heading, QWidget* controls)
        : QObject(card), card_(card), toolbar_(toolbar), heading_(heading), controls_(controls) {
        card->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == card_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            // Decides from size hints, not current widths, so a stacked toolbar can return to one
            // row when the card widens. For example, a heading of 220, spacing of 8 and controls
            // of 420 need 648, so a content area 600 wide stacks.
            const int needed = heading_->sizeHint().width() + toolbar_->spacing() + controls_->sizeHint().width();
            const auto direction = card_->contentsRect().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
            // Sets the direction only on a real switch, since setDirection invalidates the layout
            // and leads to another LayoutRequest on the card.
            if (toolbar_->direction() != direction) {
                toolbar_->setDirection(direction);
            }
        }
        // Never consumes the event, so the card still resizes and lays out.
        return false;
    }

private:
    QWidget* card_;
    QBoxLayout* toolbar_;
    QWidget* heading_;
    QWidget* controls_;
};

// The height every control of the logs toolbar shares, so the row lines up.
constexpr int logsToolbarControlHeight = 28;

QColor levelColor(QuilLogLevel level) {
    switch (level.value()) {
    case QuilLogLevel::info: return quilColor(QuilGlassTokens::success());
    case QuilLogLevel::warn: return quilColor(QuilGlassTokens::warning());
    case QuilLogLevel::error: return quilColor(QuilGlassTokens::danger());
    // Debug leaves the switch and gets the muted colour below.
    case QuilLogLevel::debug: break;
    }
    return quilColor(QuilGlassTokens::textMuted());
}

void removeAllWidgets(QLayout* layout) {
    // takeAt(0) until it returns null empties the layout front to back.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once because deleteLater waits for the event loop; otherwise the old row
            // could still paint next to the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // After takeAt the layout item belongs to the caller; the widget itself goes through
        // deleteLater.
        delete item;
    }
}

} // namespace

QuilVersionAndLogsView::QuilVersionAndLogsView(std::string appName, QuilAppVersion version, QuilAppLogger& logger,
                                               QuilProductPalette palette, QuilLanguage language,
                                               std::vector<QuilReleaseLogRecord> fallbackReleases,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)), logger_(logger),
      palette_(palette), language_(language), fallbackReleases_(std::move(fallbackReleases)),
      onClose_(std::move(onClose)) {
    // Builds every widget, including both list layouts, at construction; loading the data is left
    // to the show event.
    build();
}

QString QuilVersionAndLogsView::text(std::string_view en, std::string_view tr) const {
    // Picks the English or the Turkish string for the screen's language.
    return qs(quilText(en, tr, language_));
}

void QuilVersionAndLogsView::showNoBrowserNotice() {
    // Drops the previous notice before making the new one, so repeated failures leave a single
    // toast.
    delete notice_;
    auto* notice = new QuilToastBanner(text("No web browser could open the feedback page.",
                                            "Geri bildirim sayfasını açacak bir web tarayıcısı bulunamadı."),
                                       true, this);
    notice->setObjectName(QStringLiteral("versionLogsNotice"));
    // The toast lies over the content and must not block clicks meant for it.
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_ = notice;
    // Placed before show so that it appears at its final spot.
    placeNotice();
    notice->show();
    notice->raise();
    // As long as the app's own toasts stay.
    QTimer::singleShot(noticeDuration, notice, [notice] { notice->deleteLater(); });
}

void QuilVersionAndLogsView::placeNotice() {
    if (notice_ == nullptr) {
        return;
    }
    // At most the view's width less 16 on each side, at the toast's own height. A 500-wide hint in
    // a 400-wide view becomes 368 wide at x 16, and 24 above the bottom edge.
    const QSize size = notice_->sizeHint().boundedTo(QSize(std::max(width() - 32, 0), notice_->sizeHint().height()));
    notice_->setGeometry((width() - size.width()) / 2, height() - size.height() - 24, size.width(), size.height());
}

void QuilVersionAndLogsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the toast centred at the bottom as the view resizes.
    placeNotice();
}

QString QuilVersionAndLogsView::timeColumnText(std::string_view timestamp) {
    // Shows up to eight characters after 'T', e.g. "…T12:34:56.789Z" gives "12:34:56". Without a
    // 'T' the first eight characters are shown, and a shorter string is shown whole.
    const std::size_t t = timestamp.find('T');
    const std::string_view shown =
        t == std::string_view::npos ? timestamp.substr(0, 8) : timestamp.substr(t + 1, 8);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

void QuilVersionAndLogsView::build() {
    // Set before any child exists, so every widget built below inherits the language's direction.
    quilContentLayoutDirection(this, language_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("versionLogsScroll"));
    scroll_->setWidgetResizable(true);
    // The ground (or the host's background) shows through the scroll area.
    quilGlassScrollBars(scroll_);
    // The vertical bar appears only when the cards are taller than the view.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The cards follow the width; only the height scrolls.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(16);
    // The header and its close button exist only with a close action; a screen embedded in a host
    // has neither.
    if (onClose_) {
        stack->addWidget(makeHeader());
    }
    stack->addWidget(makeVersionSummaryCard());
    stack->addWidget(makeReleaseHistoryCard());
    stack->addWidget(makeRuntimeLogsCard());
    stack->addStretch(1);
    scroll_->setWidget(content);
    // setWidget fills the content with the window colour; the ground must show through.
    content->setAutoFillBackground(false);

    // Escape belongs to the screen while focus is inside it: it closes the screen when there is a
    // close action and otherwise does nothing, so a dialog around the screen is not dismissed
    // behind its host's back.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });

    // Runs last because both methods fill releaseList_ and entryList_, which the cards above
    // create. The lists show whatever the two vectors hold until the first reload.
    showReleases();
    showEntries();
}

QWidget* QuilVersionAndLogsView::makeHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("versionLogsHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // An app name that resolves gets its own brand mark; any other name falls back to the current
    // app's mark.
    const std::optional<QuilAppIdentity> identity = QuilAppIdentity::resolve(appName_);
    const QuilBrandMarkStyle style = identity ? QuilBrandMarkStyle::app(*identity) : QuilBrandMarkStyle::currentApp();
    auto* mark = new QuilBrandMark(24, style);
    mark->setObjectName(QStringLiteral("versionLogsBrandMark"));
    row->addWidget(mark);
    auto* title = makeLabel(qs(appName_) + QStringLiteral(" · ") + text("Version & Logs", "Sürüm & Loglar"),
                            quilFont(16, QuilFontWeight::bold), Qt::white);
    title->setObjectName(QStringLiteral("versionLogsTitle"));
    row->addWidget(title);
    row->addStretch(1);
    // 18 is the button's side in pixels, so the close symbol stays small beside the 16-point
    // title.
    auto* close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 18, quilColor(QuilGlassTokens::textSecondary()));
    close->setObjectName(QStringLiteral("versionLogsClose"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    row->addWidget(close);
    return header;
}

QWidget* QuilVersionAndLogsView::makeInfoChip(const QString& title, const QString& value) {
    auto* chip = new RoundedPanel(6, quilColor(QuilGlassTokens::surface2()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(makeLabel(title + QStringLiteral(":"), QuilTextStyle::caption2(),
                             quilColor(QuilGlassTokens::textMuted())));
    row->addWidget(makeLabel(value, monospaced(10, QuilFontWeight::bold), quilColor(QuilGlassTokens::textPrimary())));
    // Fixed so the chip hugs its title and value instead of stretching across the row.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Title and value are one phrase: a right-to-left window mirrored the pieces of an English
    // or Turkish one into "v1.4.0 Version:". Only a title in a right-to-left script turns with it.
    if (!title.isRightToLeft()) {
        chip->setLayoutDirection(Qt::LeftToRight);
    }
    return chip;
}

QWidget* QuilVersionAndLogsView::makeVersionSummaryCard() {
    auto* card = new QuilGlassCard(16, 14);
    card->setObjectName(QStringLiteral("versionSummaryCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(makeSymbolTitle(QStringLiteral("tag.fill"), text("Version & Release Info", "Sürüm Bilgileri"),
                                   QuilTextStyle::headline(), quilColor(palette_.accentColor())));
    top->addStretch(1);
    // The badge sits at the trailing end, pushed there by the stretch before it.
    top->addWidget(new QuilVersionBadge(version_, true));
    stack->addLayout(top);

    auto* blurb = makeLabel(text("Application version details, full release changelog from initial release to latest, "
                                 "and runtime logs.",
                                 "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi ve "
                                 "çalışma logları."),
                            QuilTextStyle::caption(), quilColor(QuilGlassTokens::textSecondary()));
    blurb->setObjectName(QStringLiteral("versionBlurb"));
    blurb->setWordWrap(true);
    startAtLeadingEdge(blurb, isRightToLeft());
    stack->addWidget(blurb);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(12);
    chips->addWidget(makeInfoChip(text("Version", "Sürüm"), QStringLiteral("v") + qs(version_.shortVersion)));
    chips->addWidget(makeInfoChip(QStringLiteral("Build"), QStringLiteral("#") + qs(version_.buildNumber)));
    chips->addStretch(1);
    auto* feedback = new QuilFeedbackButton(appName_, version_, QuilFeedbackKind::feature, language_,
                                            QuilFeedbackButtonStyle::labeledPill, std::nullopt);
    feedback->setObjectName(QStringLiteral("versionLogsFeedback"));
    // Shows the local toast first and then tells the host through the signal.
    connect(feedback, &QuilFeedbackButton::browserUnavailable, this, [this] {
        showNoBrowserNotice();
        Q_EMIT feedbackBrowserUnavailable();
    });
    chips->addWidget(feedback);
    // Only the current log file's name is shown, not its folder.
    auto* file = makeLabel(QString::fromStdString(logger_.currentLogFileURL().filename().string()), monospaced(10),
                           quilColor(QuilGlassTokens::textMuted()));
    file->setObjectName(QStringLiteral("versionLogsFileName"));
    chips->addWidget(file);
    stack->addLayout(chips);
    return card;
}

QWidget* QuilVersionAndLogsView::makeReleaseHistoryCard() {
    auto* card = new QuilGlassCard(16, 14);
    card->setObjectName(QStringLiteral("releaseHistoryCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(makeSymbolTitle(QStringLiteral("clock.arrow.circlepath"),
                                     text("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"),
                                     QuilTextStyle::headline(), quilColor(QuilGlassTokens::textPrimary())));
    releaseList_ = new QVBoxLayout;
    releaseList_->setSpacing(12);
    // The card holds the layout that showReleases fills; the card itself is never rebuilt.
    stack->addLayout(releaseList_);
    return card;
}

QWidget* QuilVersionAndLogsView::makeRuntimeLogsCard() {
    auto* card = new QuilGlassCard(16, 14);
    card->setObjectName(QStringLiteral("runtimeLogsCard"));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // A plain QBoxLayout so that LogsToolbarFit can turn it from a row into a column.
    auto* toolbar = new QBoxLayout(QBoxLayout::LeftToRight);
    toolbar->setSpacing(8);
    QWidget* heading = makeSymbolTitle(QStringLiteral("doc.text.magnifyingglass"),
                                       text("Rotating Runtime Logs", "Uygulama Çalışma Logları"),
                                       QuilTextStyle::headline(), quilColor(QuilGlassTokens::textPrimary()));
    heading->setObjectName(QStringLiteral("logsHeading"));
    toolbar->addWidget(heading, 0, Qt::AlignLeading | Qt::AlignVCenter);
    toolbar->addStretch(1);
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("logsControls"));
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(8);
    toolbar->addWidget(controls, 0, Qt::AlignTrailing | Qt::AlignVCenter);

    auto* track = new SegmentTrack;
    track->setObjectName(QStringLiteral("levelFilter"));
    // One fixed width shared by all four segments, which split it by their stretch factors.
    track->setFixedSize(230, logsToolbarControlHeight);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    filter_ = new QButtonGroup(this);
    filter_->setExclusive(true);
    // "All" uses the lowest level, so filtering from debug upward lets every entry through.
    const std::array<std::pair<QString, QuilLogLevel>, 4> levels{{
        {text("All", "Tümü"), QuilLogLevel::debug},
        {QStringLiteral("INFO+"), QuilLogLevel::info},
        {QStringLiteral("WARN+"), QuilLogLevel::warn},
        {QStringLiteral("ERROR"), QuilLogLevel::error},
    }};
    for (const auto& [label, level] : levels) {
        auto* segment = new SegmentButton(label);
        // Starts on the segment that matches the current minimum level; the exclusive group keeps
        // only one checked.
        segment->setChecked(level == selectedMinLevel_);
        // The button id is the level's value, which the idClicked handler casts back into a level.
        filter_->addButton(segment, static_cast<int>(level.value()));
        // Each segment grows with its label, so "ERROR" gets the room it needs and "All" less.
        segments->addWidget(segment, segment->sizeHint().width());
    }
    connect(filter_, &QButtonGroup::idClicked, this,
            [this](int id) { selectMinLevel(static_cast<QuilLogLevel::Case>(id)); });
    controlRow->addWidget(track);

    // Icon only; the tooltip carries its name.
    auto* refresh = new QuilGlassButton(QString(), QStringLiteral("arrow.clockwise"), false);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setToolTip(text("Refresh logs", "Logları yenile"));
    connect(refresh, &QAbstractButton::clicked, this, [this] { refreshEntries(); });
    refresh->setFixedHeight(logsToolbarControlHeight);
    controlRow->addWidget(refresh);

    copyButton_ = new QuilGlassButton(text("Copy", "Kopyala"), QStringLiteral("doc.on.doc"), false);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyLog(); });
    auto* folder = new QuilGlassButton(text("Folder", "Klasör"), QStringLiteral("folder"), false);
    folder->setObjectName(QStringLiteral("folderButton"));
    connect(folder, &QAbstractButton::clicked, this, [this] { revealLogFolder(); });
    auto* clear = new QuilGlassButton(text("Clear", "Temizle"), QStringLiteral("trash"), false);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QAbstractButton::clicked, this, [this] { clearLog(); });
    // Copy, Folder and Clear share the caption font and the toolbar's control height.
    for (QuilGlassButton* button : {copyButton_, folder, clear}) {
        button->setFont(QuilTextStyle::caption());
        button->setFixedHeight(logsToolbarControlHeight);
        controlRow->addWidget(button);
    }
    stack->addLayout(toolbar);
    // Owned by the card, which it watches in order to switch the toolbar between one row and two.
    new LogsToolbarFit(card, toolbar, heading, controls);

    entryList_ = new QVBoxLayout;
    entryList_->setSpacing(4);
    stack->addLayout(entryList_);
    return card;
}

void QuilVersionAndLogsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from the taskbar is not the screen being shown anew.
    if (!event->spontaneous()) {
        reloadAll();
    }
}

void QuilVersionAndLogsView::paintEvent(QPaintEvent*) {
    // Paints the ground only for the standalone screen with a close action; when embedded, the
    // host's background shows through.
    if (onClose_) {
        QPainter painter(this);
        QuilGroundBackground::paint(painter, QRectF(rect()), palette_, layoutDirection());
    }
}

void QuilVersionAndLogsView::reloadAll() {
    std::vector<QuilReleaseLogRecord> bundled = QuilReleaseLogReader::loadBundled(appName_, QuilBundle::main());
    // An empty bundled log falls back to the list given at construction; a non-empty one is used
    // instead of it.
    releases_ = bundled.empty() ? fallbackReleases_ : std::move(bundled);
    showReleases();
    refreshEntries();
}

void QuilVersionAndLogsView::selectMinLevel(QuilLogLevel level) {
    selectedMinLevel_ = level;
    // Also checks the segment when the level is set from code rather than by a click. A level that
    // has no segment leaves the filter unchanged.
    if (QAbstractButton* segment = filter_->button(static_cast<int>(level.value()))) {
        segment->setChecked(true);
    }
    refreshEntries();
}

void QuilVersionAndLogsView::refreshEntries() {
    // Asks for at most listedEntryLimit entries at or above the selected level, then rebuilds the
    // rows.
    entries_ = logger_.recentEntries(listedEntryLimit, selectedMinLevel_);
    showEntries();
}

void QuilVersionAndLogsView::copyLog() {
    // Uses the same level filter as the list, but up to copiedEntryLimit entries.
    const std::string exported = logger_.exportPlainText(copiedEntryLimit, selectedMinLevel_);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(exported));
    copiedToast_ = true;
    // The button's label changes to the confirmation text.
    copyButton_->setText(text("Copied", "Kopyalandı"));
}

void QuilVersionAndLogsView::revealLogFolder() { logger_.revealInFileManager(); }

void QuilVersionAndLogsView::clearLog() {
    logger_.clear();
    // Reloads right after clearing, so the list shows what the logger still returns, or the
    // empty-state line.
    refreshEntries();
}

void QuilVersionAndLogsView::showReleases() {
    // Rebuilt from scratch each time; the old blocks are removed first.
    removeAllWidgets(releaseList_);
    if (releases_.empty()) {
        // With no records at all, one explanatory line replaces the blocks.
        auto* empty = makeLabel(text("No release log records found for this build.",
                                     "Bu derleme için sürüm geçmişi kaydı bulunamadı."),
                                QuilTextStyle::caption(), quilColor(QuilGlassTokens::textSecondary()));
        empty->setObjectName(QStringLiteral("noReleases"));
        empty->setWordWrap(true);
        startAtLeadingEdge(empty, isRightToLeft());
        releaseList_->addWidget(empty);
        return;
    }
    const QColor accent = quilColor(palette_.accentColor());
    // One rounded block per record, in the order the vector holds them.
    for (const QuilReleaseLogRecord& record : releases_) {
        auto* block = new RoundedPanel(10, quilColor(QuilGlassTokens::surface1()));
        block->setObjectName(QStringLiteral("releaseBlock"));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);

        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        // The version in the accent colour, then the build number with its bump kind and section,
        // then the date at the trailing end.
        top->addWidget(makeLabel(QStringLiteral("v") + qs(record.toVersion), monospaced(11, QuilFontWeight::bold), accent));
        top->addWidget(makeLabel(QStringLiteral("Build ") + QString::number(record.toBuild) + QStringLiteral(" · ") +
                                     qs(record.bumpKind) + QStringLiteral("/") + qs(record.section),
                                 monospaced(10), quilColor(QuilGlassTokens::textSecondary())));
        top->addStretch(1);
        top->addWidget(makeLabel(qs(record.shortDate()), monospaced(10), quilColor(QuilGlassTokens::textMuted())));
        column->addLayout(top);

        // A record with an empty summary gets no summary line, only its bullet details.
        const std::string summary = record.localizedSummary(language_);
        if (!summary.empty()) {
            auto* line = makeLabel(qs(summary), quilFont(10, QuilFontWeight::medium),
                                   quilColor(QuilGlassTokens::textPrimary()));
            line->setObjectName(QStringLiteral("releaseSummary"));
            line->setWordWrap(true);
            startAtLeadingEdge(line, isRightToLeft());
            column->addWidget(line);
        }
        for (const std::string& detail : record.localizedDetails(language_)) {
            auto* bullet = makeLabel(QStringLiteral("• ") + qs(detail), QuilTextStyle::caption2(),
                                     quilColor(QuilGlassTokens::textSecondary()));
            bullet->setObjectName(QStringLiteral("releaseDetail"));
            bullet->setWordWrap(true);
            startAtLeadingEdge(bullet, isRightToLeft());
            column->addWidget(bullet);
        }
        releaseList_->addWidget(block);
    }
}

void QuilVersionAndLogsView::showEntries() {
    removeAllWidgets(entryList_);
    // An empty list, for example after Clear or under a strict filter, shows one explanatory line.
    if (entries_.empty()) {
        auto* empty = makeLabel(text("No runtime log entries match the filter yet.", "Filtreye uyan çalışma logu henüz yok."),
                                QuilTextStyle::caption(), quilColor(QuilGlassTokens::textSecondary()));
        empty->setObjectName(QStringLiteral("noEntries"));
        empty->setContentsMargins(0, 8, 0, 8);
        entryList_->addWidget(empty);
        return;
    }
    // Computed once and shared by every row.
    const QColor category = withOpacity(quilColor(palette_.accentColor()), 0.9);
    const QColor rowFill = withOpacity(quilColor(QuilGlassTokens::surface1()), 0.65);
    for (const QuilLogEntry& entry : entries_) {
        auto* row = new RoundedPanel(6, rowFill);
        row->setObjectName(QStringLiteral("logRow"));
        auto* columns = new QHBoxLayout(row);
        columns->setContentsMargins(6, 3, 6, 3);
        columns->setSpacing(8);

        auto* time = makeLabel(timeColumnText(entry.timestamp), monospaced(10), quilColor(QuilGlassTokens::textMuted()));
        // Fixed widths for time, level and category keep the columns aligned from row to row; the
        // message takes the rest of the row.
        time->setFixedWidth(66);
        auto* level = makeLabel(qs(entry.level.label()), monospaced(9.5, QuilFontWeight::bold), levelColor(entry.level));
        level->setFixedWidth(42);
        auto* tag = makeLabel(QStringLiteral("[") + qs(entry.category) + QStringLiteral("]"), monospaced(10), category);
        tag->setFixedWidth(82);
        auto* message = makeLabel(qs(entry.message), quilFont(11), quilColor(QuilGlassTokens::textPrimary()));
        message->setObjectName(QStringLiteral("logMessage"));
        message->setWordWrap(true);
        // Messages can be selected and copied straight from the row.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Expanding together with stretch 1, so the message, not the fixed columns, absorbs width
        // changes and wraps.
        message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        startAtLeadingEdge(message, isRightToLeft());
        for (QLabel* fixed : {time, level, tag}) {
            // Leading, unlike the message, so these short columns follow the window's direction.
            fixed->setAlignment(Qt::AlignLeading | Qt::AlignTop);
            columns->addWidget(fixed, 0, Qt::AlignTop);
        }
        columns->addWidget(message, 1, Qt::AlignTop);
        entryList_->addWidget(row);
    }
}

} // namespace quilkit
