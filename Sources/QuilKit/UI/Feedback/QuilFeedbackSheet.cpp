/*
 * Builds and runs the feedback form: a header, topic tiles, contact and message fields, a
 * screenshot strip, an error banner and a send footer, and a receipt card swapped in after a
 * successful send. Every displayed value lives in a QuilFeedbackSheetState shared through a
 * shared_ptr; field edits write into it, actions change it and then call refresh, which pushes the
 * state into the widgets. submitFeedback copies the form into a detached thread, which posts its
 * receipt or error back to the GUI thread into the shared state, so a late result still lands in
 * live memory and only refreshes a sheet that still exists.
 */
#include "QuilKit/UI/Feedback/QuilFeedbackSheet.hpp"

#include "QuilKit/Cloud/Feedback/QuilFeedbackError.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackKind.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackReceipt.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackScreenshot.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilGlassScrollBars.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilQueuedInvoke.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackPasteboard.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <thread>
#include <variant>

namespace quilkit {

// What the sheet shows, shared by the sheet and a submission in flight so that a result arriving
// after the sheet is gone lands in memory that is still alive. Touched on the GUI thread only;
// the worker merely keeps it alive.
class QuilFeedbackSheetState {
public:
    // The topic shown as selected until a tile is clicked.
    QuilFeedbackKind kind = QuilFeedbackKind::feature;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<QuilFeedbackScreenshot> screenshots;
    // True from the send click until the posted result arrives; it disables the send button and
    // shows its spinner.
    bool isSubmitting = false;
    std::optional<std::string> errorMessage;
    std::optional<std::string> statusHint;
    // Its presence is what switches the sheet from the form to the receipt card.
    std::optional<QuilFeedbackReceipt> receipt;

    // The sheet showing this state; null once it is destroyed.
    QPointer<QuilFeedbackSheet> view;

    // Called by the posted result; the QPointer turns null when the sheet is destroyed, so a late
    // result only updates memory.
    void changed() {
        if (view) {
            view->refresh();
        }
    }
};

namespace {

// One byte more than an attachment may hold: reading that much lets a file exactly at the limit
// pass, while anything larger shows up as over the limit without being read whole.
constexpr qsizetype maxReadBytes = static_cast<qsizetype>(QuilFeedbackService::maxScreenshotBytes) + 1;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString text(const char* en, const char* tr, QuilLanguage language) { return qs(quilText(en, tr, language)); }

// Maps the kit's weight enum onto Qt's weights; semibold becomes DemiBold.
QFont withWeight(QFont font, QuilFontWeight weight) {
    switch (weight) {
    case QuilFontWeight::regular: font.setWeight(QFont::Normal); break;
    case QuilFontWeight::medium: font.setWeight(QFont::Medium); break;
    case QuilFontWeight::semibold: font.setWeight(QFont::DemiBold); break;
    case QuilFontWeight::bold: font.setWeight(QFont::Bold); break;
    }
    return font;
}

QFont monospaced(const QFont& style, QuilFontWeight weight = QuilFontWeight::regular) {
    // Keeps the given style's pixel size and only switches to the monospaced design and the
    // requested weight.
    QFont font = quilFont(QFontInfo(style).pixelSize(), weight, QuilFontDesign::monospaced);
    return font;
}

// Outside text never becomes markup.
QLabel* plainLabel(const QString& content, const QFont& font, const QColor& color, bool wrap = false) {
    auto* label = quilPlainLabel(content, font, color, nullptr, {QPalette::WindowText});
    label->setWordWrap(wrap);
    return label;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int px) {
    auto* label = new QLabel;
    label->setPixmap(QuilSymbol::pixmap(name, color, px));
    // A fixed square, so layouts never stretch or shift the symbol pixmap.
    label->setFixedSize(px, px);
    return label;
}

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QColor withAlpha(QColor color, qreal alpha) {
    // Scales the colour's own alpha instead of replacing it; an opaque colour at 0.22 becomes
    // 0.22, a half-transparent one at 0.85 becomes 0.425.
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// A symbol alone, drawn without any button chrome.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(const QString& symbol, const QColor& color, int px, QWidget* parent = nullptr)
        : QAbstractButton(parent), color_(color), px_(px) {
        setText(QString());
        symbol_ = symbol;
        // 2 px of margin on each side, matching the symbol drawn at (2, 2) in paintEvent.
        setFixedSize(px + 4, px + 4);
        setCursor(Qt::PointingHandCursor);
        // It never takes keyboard focus, so clicking it leaves focus in whatever field had it.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) {
            painter.setOpacity(0.6);
        }
        QuilSymbol::paint(painter, QRectF(2, 2, px_, px_), symbol_, color_);
    }

private:
    QString symbol_;
    QColor color_;
    int px_;
};

// One topic: its symbol and title on a rounded tile, outlined in the accent while selected.
class TopicTile final : public QAbstractButton {
public:
    TopicTile(QuilFeedbackKind kind, QuilLanguage language, QColor accent, QWidget* parent = nullptr)
        : QAbstractButton(parent), kind_(kind), accent_(accent) {
        setText(qs(kind.title(language)));
        // The object name is "topic-" followed by the kind's id, giving each tile a stable name
        // apart from its translated title.
        setObjectName(QStringLiteral("topic-") + qs(kind.id()));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QuilFeedbackKind kind() const { return kind_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) {
        if (selected_ != selected) {
            selected_ = selected;
            update();
        }
    }

    QSize sizeHint() const override {
        // Measured with the selected (semibold) font whatever the current state, so a tile does
        // not grow or jump when it becomes selected.
        const QFontMetricsF metrics(font(true));
        // With a 15 px line height the tile is max(13, 15) + 2 × 8 = 31 px tall; width is 13 + 8 +
        // text advance + 2 × 10.
        const qreal height = std::max<qreal>(symbolSide, metrics.height()) + 2 * verticalPadding;
        const qreal width = symbolSide + spacing + metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
        return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
    }
    // Only the symbol and padding are required; narrower tiles elide the title in paintEvent.
    QSize minimumSizeHint() const override { return {static_cast<int>(symbolSide + 2 * horizontalPadding), sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF bounds = rect();
        quilFillRounded(painter, bounds, radius,
                        quilColor(selected_ ? QuilGlassTokens::surface3() : QuilGlassTokens::surface1()));
        quilStrokeInside(painter, bounds, radius,
                         selected_ ? withAlpha(accent_, 0.85) : quilColor(QuilGlassTokens::borderSubtle()));
        // Right-to-left mirrors the tile: symbol against the right edge, title in the remaining
        // width to its left.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF inner = bounds.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
        const QRectF symbolRect(rtl ? inner.right() - symbolSide : inner.left(),
                                inner.center().y() - symbolSide / 2, symbolSide, symbolSide);
        QuilSymbol::paint(painter, symbolRect, qs(kind_.symbolName()),
                          selected_ ? accent_ : quilColor(QuilGlassTokens::textSecondary()));
        const QRectF textRect = rtl ? QRectF(inner.left(), inner.top(), inner.width() - symbolSide - spacing, inner.height())
                                    : QRectF(inner.left() + symbolSide + spacing, inner.top(),
                                             inner.width() - symbolSide - spacing, inner.height());
        const QFont titleFont = font(selected_);
        painter.setFont(titleFont);
        painter.setPen(Qt::white);
        // Titles that do not fit the space left after the symbol end in an ellipsis instead of
        // being clipped mid-glyph.
        const QString elided = QFontMetricsF(titleFont).elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), elided);
    }

private:
    static constexpr qreal radius = 10;
    static constexpr qreal horizontalPadding = 10;
    static constexpr qreal verticalPadding = 8;
    static constexpr qreal spacing = 8;
    static constexpr qreal symbolSide = 13;

    // Semibold while selected, medium otherwise; sizeHint always asks for the wider semibold
    // variant.
    static QFont font(bool selected) {
        return withWeight(QuilTextStyle::caption(), selected ? QuilFontWeight::semibold : QuilFontWeight::medium);
    }

    QuilFeedbackKind kind_;
    QColor accent_;
    bool selected_ = false;
};

// A panel painted behind its children: a rounded fill, optionally outlined.
class Panel final : public QWidget {
public:
    Panel(QColor fill, qreal radius, QWidget* parent = nullptr) : QWidget(parent), fill_(fill), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        quilFillRounded(painter, rect(), radius_, fill_);
    }

private:
    QColor fill_;
    qreal radius_;
};

// The bordered-prominent look: the label on the accent colour, in white or, on a light accent, in
// a near-black that keeps it readable; dimmed while disabled. A spinner may stand before the label.
class ProminentButton final : public QAbstractButton {
public:
    ProminentButton(const QString& title, QColor accent, QWidget* parent = nullptr)
        : QAbstractButton(parent), accent_(accent) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        spinner_ = new QuilSpinner(QuilSpinnerSize::small, this);
        // The spinner takes the same readable colour as the label, so both stay visible on light
        // and dark accents.
        spinner_->setColor(quilReadableTextColor(accent_));
        spinner_->hide();
    }

    void setBusy(bool busy) {
        // The spinner's visibility is the busy flag itself; an unchanged value returns without a
        // relayout.
        if (busy == spinner_->isVisible()) {
            return;
        }
        spinner_->setVisible(busy);
        // Busy widens the button by the spinner and its spacing, so the layout must query sizeHint
        // again.
        updateGeometry();
        update();
    }
    QuilSpinner* spinner() const { return spinner_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(labelFont());
        qreal width = metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
        if (spinner_->isVisible()) {
            // A 80 px label gives 80 + 2 × 14 = 108 px; busy adds the small spinner side plus 6
            // px.
            width += spinnerSide() + spacing;
        }
        return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 2 * verticalPadding))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!isEnabled()) {
            painter.setOpacity(quilDisabledOpacity);
        } else if (isDown()) {
            painter.setOpacity(0.8);
        }
        quilFillRounded(painter, rect(), radius, accent_);
        const QFont font = labelFont();
        const QFontMetricsF metrics(font);
        const qreal textWidth = metrics.horizontalAdvance(text());
        const bool busy = spinner_->isVisible();
        const qreal content = textWidth + (busy ? spinnerSide() + spacing : 0);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The text, plus the spinner when busy, is centred as one block; left-to-right the text
        // starts after the spinner, right-to-left it stays at the block's start and placeSpinner
        // puts the spinner after it.
        const qreal left = (width() - content) / 2;
        const qreal textLeft = busy && !rtl ? left + spinnerSide() + spacing : left;
        painter.setFont(font);
        painter.setPen(quilReadableTextColor(accent_));
        painter.drawText(QRectF(textLeft, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        placeSpinner();
    }
    // Runs on every change event, among them layout-direction and font changes, so the spinner
    // follows the side the text moved to.
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        placeSpinner();
    }

private:
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal verticalPadding = 7;
    static constexpr qreal spacing = 6;
    static constexpr qreal radius = 7;

    static QFont labelFont() { return withWeight(QuilTextStyle::callout(), QuilFontWeight::semibold); }
    static qreal spinnerSide() { return QuilSpinner::sideLength(QuilSpinnerSize::small); }

    // Always places the spinner as if busy, so it is already in position whenever setBusy shows
    // it; the block it centres is the same one paintEvent uses while busy.
    void placeSpinner() {
        const QFontMetricsF metrics(labelFont());
        const qreal side = spinnerSide();
        const qreal content = metrics.horizontalAdvance(text()) + side + spacing;
        const qreal left = (width() - content) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Right-to-left the spinner sits at the far end of the block, side pixels before its right
        // edge.
        const qreal x = rtl ? left + content - side : left;
        spinner_->setGeometry(static_cast<int>(std::round(x)), static_cast<int>(std::round((height() - side) / 2)),
                              static_cast<int>(side), static_cast<int>(side));
    }

    QColor accent_;
    QuilSpinner* spinner_;
};

// The thumbnail of an attachment, scaled to fill its frame and clipped to a rounded rectangle;
// null when the bytes are no image Qt can decode.
QPixmap thumbnail(const QuilFeedbackScreenshot& shot, QSize frame, qreal radius, qreal ratio) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(shot.data.data()), static_cast<int>(shot.data.size()))) {
        return {};
    }
    const QSize pixels = frame * ratio;
    // KeepAspectRatioByExpanding covers the whole frame; for a 112 × 68 frame at ratio 2 (224 ×
    // 136 pixels) a 1000 × 500 image becomes 272 × 136 and is drawn 24 px left of the edge, its
    // overflow cut by the rounded clip.
    image = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap result(pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(), QSizeF(pixels)), radius * ratio, radius * ratio);
    painter.setClipPath(clip);
    painter.drawImage(QPointF((pixels.width() - image.width()) / 2.0, (pixels.height() - image.height()) / 2.0), image);
    painter.end();
    // Marks the pixmap as high-density, so it shows at the logical frame size with full sharpness.
    result.setDevicePixelRatio(ratio);
    return result;
}

std::string lowercasedExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

std::string mimeTypeFor(const std::filesystem::path& path) {
    const std::string extension = lowercasedExtension(path);
    if (extension == "jpg" || extension == "jpeg") {
        return "image/jpeg";
    }
    if (extension == "webp") {
        return "image/webp";
    }
    if (extension == "gif") {
        return "image/gif";
    }
    // Any other or missing extension, "png" included, is labelled PNG; the type comes from the
    // name, never from the bytes.
    return "image/png";
}

// Up to one byte more than an attachment may hold, so a huge file is never read whole; absent
// when the file cannot be read (or is no regular file, which could block).
std::optional<std::vector<std::uint8_t>> readAttachment(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // The buffer is sized to the read cap and shrunk to what was read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(maxReadBytes));
    file.read(reinterpret_cast<char*>(bytes.data()), maxReadBytes);
    // A short read sets eof and fail, which is normal for any file under the cap; only bad rejects
    // the file. A 3-byte file ends with gcount 3 and three bytes kept.
    if (file.bad()) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

} // namespace

// Pointers into the child tree, which Qt parents own; stripIds remembers which screenshots the
// strip shows so refresh can skip rebuilding it.
struct QuilFeedbackSheet::Widgets {
    QWidget* form = nullptr;
    QWidget* receipt = nullptr;
    std::vector<TopicTile*> tiles;
    QLineEdit* email = nullptr;
    QLineEdit* senderName = nullptr;
    QLineEdit* subject = nullptr;
    QPlainTextEdit* message = nullptr;
    QLabel* statusHint = nullptr;
    QScrollArea* strip = nullptr;
    QWidget* stripContent = nullptr;
    std::vector<Uuid> stripIds;
    QWidget* banner = nullptr;
    QLabel* bannerText = nullptr;
    ProminentButton* send = nullptr;
    QLabel* receiptMessage = nullptr;
    QLabel* reference = nullptr;
    QLabel* camera = nullptr;
};

QuilFeedbackSheet::QuilFeedbackSheet(std::string appName, QuilAppVersion version, QuilProductPalette palette,
                                     QuilLanguage language, std::optional<std::string> baseURL,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)), palette_(palette),
      language_(language), baseURL_(std::move(baseURL)), onClose_(std::move(onClose)),
      fileChooser_(defaultFileChooser()), uiState_(std::make_shared<QuilFeedbackSheetState>()),
      widgets_(std::make_unique<Widgets>()) {
    // Set before build and refresh so that changed() can reach this sheet from the first result
    // on.
    uiState_->view = this;
    build();
    // Fills the texts left empty by build (such as the send label) and sets the form and receipt
    // visibility.
    refresh();
}

QuilFeedbackSheet::~QuilFeedbackSheet() = default;

QuilFeedbackSheet::FileChooser QuilFeedbackSheet::defaultFileChooser() {
    return [](QWidget* parent) {
        // Titled like the button that opens it, in the language in force; patterns in both cases,
        // as the dialog matches names case-sensitively.
        const QStringList names = QFileDialog::getOpenFileNames(
            parent, qs(quilText("Choose Image", "Görsel Seç")), QString(),
            qs(quilText("Images", "Görseller")) +
                QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.PNG *.JPG *.JPEG *.WEBP *.GIF)"));
        std::vector<std::filesystem::path> paths;
        for (const QString& name : names) {
            paths.emplace_back(name.toStdString());
        }
        return paths;
    };
}

void QuilFeedbackSheet::setFileChooser(FileChooser chooser) {
    // An empty chooser restores the dialog, so fileChooser_ is always callable afterwards.
    fileChooser_ = chooser ? std::move(chooser) : defaultFileChooser();
}

// An empty factory makes submitFeedback fall back to a curl session.
void QuilFeedbackSheet::setSessionFactory(SessionFactory factory) { sessionFactory_ = std::move(factory); }

QSize QuilFeedbackSheet::minimumSizeHint() const { return {minimumWidth, minimumHeight}; }

QSize QuilFeedbackSheet::sizeHint() const { return {640, 720}; }

void QuilFeedbackSheet::build() {
    setMinimumSize(minimumWidth, minimumHeight);
    // Children inherit this direction, which is what mirrors the tiles and the prominent buttons
    // for right-to-left languages.
    setLayoutDirection(language_.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    auto* outer = column(this, 0);
    auto* ground = new QuilGroundBackground(palette_);
    outer->addWidget(ground);
    auto* groundLayout = column(ground, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sheetScroll"));
    quilGlassScrollBars(scroll);
    // The content follows the viewport's width and only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groundLayout->addWidget(scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(headerRow());
    widgets_->form = composerForm();
    widgets_->receipt = receiptCard();
    stack->addWidget(widgets_->form);
    stack->addWidget(widgets_->receipt);
    // The stretch keeps the cards at the top when the window is taller than the content.
    stack->addStretch();
    scroll->setWidget(content);
    // The ground shows through; setWidget turns background filling on.
    content->setAutoFillBackground(false);
}

QWidget* QuilFeedbackSheet::headerRow() {
    auto* header = new QWidget;
    auto* layout = row(header, 12);
    const std::optional<QuilAppIdentity> identity = QuilAppIdentity::resolve(appName_);
    // An app name that resolves to no identity falls back to the current application's brand mark.
    auto* mark = new QuilBrandMark(28, identity ? QuilBrandMarkStyle::app(*identity) : QuilBrandMarkStyle::currentApp());
    mark->setObjectName(QStringLiteral("brandMark"));
    layout->addWidget(mark, 0, Qt::AlignTop);

    auto* texts = new QWidget;
    auto* textColumn = column(texts, 4);
    textColumn->addWidget(plainLabel(text("We continuously improve our programs by listening to you",
                                          "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz", language_),
                                     quilFont(16, QuilFontWeight::bold), Qt::white, true));
    const std::string subtitle =
        quilText("Spotted a bug in " + appName_ +
                     ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
                 appName_ + " içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? "
                            "E-postanız ve ekran görüntüsüyle bize yazın.",
                 language_);
    auto* subtitleLabel = plainLabel(qs(subtitle), QuilTextStyle::caption(),
                                     quilColor(QuilGlassTokens::textSecondary()), true);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    textColumn->addWidget(subtitleLabel);
    layout->addWidget(texts, 1, Qt::AlignTop);

    // Without an onClose callback there is nothing to close, so no close button is made.
    if (onClose_) {
        auto* closeButton = new SymbolButton(QStringLiteral("xmark.circle.fill"),
                                             quilColor(QuilGlassTokens::textSecondary()), 18);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        connect(closeButton, &QAbstractButton::clicked, this, [this] { requestClose(); });
        layout->addWidget(closeButton, 0, Qt::AlignTop);
    }
    return header;
}

QWidget* QuilFeedbackSheet::field(const QString& label, QWidget* input) {
    auto* block = new QWidget;
    auto* layout = column(block, 4);
    layout->addWidget(plainLabel(label, withWeight(QuilTextStyle::caption(), QuilFontWeight::semibold),
                                 quilColor(QuilGlassTokens::textSecondary())));
    layout->addWidget(input);
    return block;
}

QWidget* QuilFeedbackSheet::composerForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("composerForm"));
    auto* blocks = column(form, 14);
    const QColor accent = quilColor(palette_.accentColor());
    const QFont captionSemibold = withWeight(QuilTextStyle::caption(), QuilFontWeight::semibold);

    // Topic card.
    auto* topicCard = new QuilGlassCard(14, 14);
    auto* topicContent = new QWidget;
    auto* topicColumn = column(topicContent, 10);
    topicColumn->addWidget(plainLabel(text("What is this about?", "Konu türü", language_), captionSemibold,
                                      quilColor(QuilGlassTokens::textSecondary())));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    // Two tiles per row: index 0 and 1 fill row 0, index 2 starts row 1 in column 0.
    for (const QuilFeedbackKind kind : QuilFeedbackKind::allCases()) {
        auto* tile = new TopicTile(kind, language_, accent);
        // A click only records the kind; refresh then marks the matching tile and clears every
        // other.
        connect(tile, &QAbstractButton::clicked, this, [this, kind] {
            uiState_->kind = kind;
            refresh();
        });
        grid->addWidget(tile, index / 2, index % 2);
        widgets_->tiles.push_back(tile);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    topicColumn->addLayout(grid);
    topicCard->setContent(topicContent);
    blocks->addWidget(topicCard);

    // Details card.
    auto* detailsCard = new QuilGlassCard(14, 14);
    auto* details = new QWidget;
    auto* detailsColumn = column(details, 12);
    // Each field is bound to one string member of the state through a pointer to member.
    auto lineEdit = [this](const char* name, const QString& placeholder, std::string QuilFeedbackSheetState::*member) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(placeholder);
        quilGlassInputField(edit);
        connect(edit, &QLineEdit::textChanged, this,
                [this, member](const QString& value) { (*uiState_).*member = value.toStdString(); });
        return edit;
    };
    widgets_->email = lineEdit("emailField", text("you@example.com", "adiniz@example.com", language_),
                               &QuilFeedbackSheetState::email);
    widgets_->senderName =
        lineEdit("nameField", text("Optional", "Opsiyonel", language_), &QuilFeedbackSheetState::senderName);
    widgets_->subject = lineEdit("subjectField", text("Summarize in one line…", "Konuyu tek cümlede özetleyin…", language_),
                                 &QuilFeedbackSheetState::subject);
    auto* names = new QWidget;
    auto* namesRow = row(names, 10);
    namesRow->addWidget(field(text("Your Email *", "E-posta Adresiniz *", language_), widgets_->email), 1);
    namesRow->addWidget(field(text("Name (optional)", "Adınız (opsiyonel)", language_), widgets_->senderName), 1);
    detailsColumn->addWidget(names);
    detailsColumn->addWidget(field(text("Short Title *", "Kısa Başlık *", language_), widgets_->subject));

    // A plain-text editor: pasted rich text arrives as its text only.
    widgets_->message = new QPlainTextEdit;
    widgets_->message->setObjectName(QStringLiteral("messageEditor"));
    widgets_->message->setFont(quilFont(13));
    // The card around it is the editor's panel; the editor itself stays see-through.
    widgets_->message->setFrameShape(QFrame::NoFrame);
    widgets_->message->viewport()->setAutoFillBackground(false);
    widgets_->message->document()->setDocumentMargin(0);
    {
        QPalette palette = widgets_->message->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, quilColor(QuilGlassTokens::textPrimary()));
        widgets_->message->setPalette(palette);
    }
    connect(widgets_->message, &QPlainTextEdit::textChanged, this,
            [this] { uiState_->message = widgets_->message->toPlainText().toStdString(); });
    auto* editorCard = new QuilGlassCard(6, 8);
    editorCard->setContent(widgets_->message);
    // Keeps room for several lines even when the message is empty.
    editorCard->setMinimumHeight(105);
    detailsColumn->addWidget(field(text("Details *", "Detaylar / Fikriniz *", language_), editorCard));
    detailsCard->setContent(details);
    blocks->addWidget(detailsCard);

    // Screenshot card.
    auto* shotsCard = new QuilGlassCard(14, 14);
    auto* shots = new QWidget;
    auto* shotsColumn = column(shots, 10);
    auto* shotsHeader = new QWidget;
    auto* shotsRow = row(shotsHeader, 8);
    shotsRow->addWidget(symbolLabel(QStringLiteral("photo.on.rectangle.angled"), Qt::white, 12));
    shotsRow->addWidget(plainLabel(text("Screenshots (optional, up to 5)", "Ekran Görüntüleri (opsiyonel, en fazla 5)",
                                        language_),
                                   captionSemibold, Qt::white));
    shotsRow->addStretch();
    auto glassButton = [](const QString& title, const char* symbol, const char* name) {
        auto* button = new QuilGlassButton(title, QString::fromLatin1(symbol), false);
        button->setObjectName(QString::fromLatin1(name));
        button->setFont(QuilTextStyle::caption());
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    auto* paste = glassButton(text("Paste Clipboard", "Panodan Yapıştır", language_), "doc.on.clipboard", "pasteButton");
    auto* pick = glassButton(text("Choose Image…", "Görsel Seç…", language_), "plus.circle", "pickButton");
    connect(paste, &QAbstractButton::clicked, this, [this] { pasteFromClipboard(); });
    connect(pick, &QAbstractButton::clicked, this, [this] { pickScreenshotsFromDisk(); });
    shotsRow->addWidget(paste);
    shotsRow->addWidget(pick);
    shotsColumn->addWidget(shotsHeader);
    widgets_->statusHint = plainLabel(QString(), QuilTextStyle::caption2(), quilColor(QuilGlassTokens::textSecondary()), true);
    widgets_->statusHint->setObjectName(QStringLiteral("statusHint"));
    shotsColumn->addWidget(widgets_->statusHint);
    widgets_->strip = new QScrollArea;
    widgets_->strip->setObjectName(QStringLiteral("screenshotStrip"));
    widgets_->strip->setFrameShape(QFrame::NoFrame);
    widgets_->strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets_->strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps its content at the content's own size; with both scroll bars off, tiles
    // beyond the width are simply cut off.
    widgets_->strip->setWidgetResizable(false);
    widgets_->strip->viewport()->setAutoFillBackground(false);
    shotsColumn->addWidget(widgets_->strip);
    shotsCard->setContent(shots);
    blocks->addWidget(shotsCard);

    // Error banner.
    auto* banner = new Panel(withAlpha(quilColor(QuilGlassTokens::danger()), 0.22), 10);
    banner->setObjectName(QStringLiteral("errorBanner"));
    auto* bannerRow = row(banner, 8);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), quilColor(QuilGlassTokens::warning()), 12));
    widgets_->bannerText = plainLabel(QString(), QuilTextStyle::caption(), Qt::white, true);
    widgets_->bannerText->setObjectName(QStringLiteral("errorText"));
    bannerRow->addWidget(widgets_->bannerText, 1);
    widgets_->banner = banner;
    blocks->addWidget(banner);

    // Footer.
    auto* footer = new QWidget;
    auto* footerRow = row(footer, 10);
    auto* web = glassButton(text("Open in Browser", "Tarayıcıda Aç", language_), "safari", "webButton");
    connect(web, &QAbstractButton::clicked, this, [this] {
        // Opens the web form for the topic currently selected; a failure here is not reported.
        QuilFeedbackService::openInBrowser(appName_, version_, uiState_->kind, language_, baseURL_);
    });
    footerRow->addWidget(web);
    footerRow->addStretch();
    auto* versionText = plainLabel(qs(appName_ + " " + version_.tag()), monospaced(QuilTextStyle::caption2()),
                                   quilColor(QuilGlassTokens::textMuted()));
    versionText->setObjectName(QStringLiteral("versionText"));
    footerRow->addWidget(versionText);
    // Starts with no title; refresh sets "Send Feedback" or "Sending…".
    widgets_->send = new ProminentButton(QString(), accent);
    widgets_->send->setObjectName(QStringLiteral("sendButton"));
    connect(widgets_->send, &QAbstractButton::clicked, this, [this] { submitFeedback(); });
    footerRow->addWidget(widgets_->send);
    blocks->addWidget(footer);
    return form;
}

QWidget* QuilFeedbackSheet::receiptCard() {
    auto* card = new QuilGlassCard(20, 14);
    card->setObjectName(QStringLiteral("receiptCard"));
    auto* content = new QWidget;
    auto* layout = column(content, 12);

    auto* titleRow = new QWidget;
    auto* titleLayout = row(titleRow, 8);
    titleLayout->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), quilColor(QuilGlassTokens::success()), 22));
    titleLayout->addWidget(plainLabel(text("Thank you for sharing!", "Zaman ayırıp yazdığınız için teşekkürler!", language_),
                                      QuilTextStyle::headline(), Qt::white, true),
                           1);
    layout->addWidget(titleRow);

    widgets_->receiptMessage = plainLabel(QString(), QuilTextStyle::callout(), quilColor(QuilGlassTokens::textSecondary()), true);
    widgets_->receiptMessage->setObjectName(QStringLiteral("receiptMessage"));
    layout->addWidget(widgets_->receiptMessage);

    auto* referenceRow = new QWidget;
    auto* referenceLayout = row(referenceRow, 10);
    auto* pill = new Panel(quilColor(QuilGlassTokens::surface2()), 8);
    auto* pillLayout = row(pill, 0);
    pillLayout->setContentsMargins(10, 5, 10, 5);
    widgets_->reference = plainLabel(QString(), monospaced(QuilTextStyle::caption(), QuilFontWeight::bold),
                                     quilColor(QuilGlassTokens::textPrimary()));
    widgets_->reference->setObjectName(QStringLiteral("referenceText"));
    widgets_->reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pillLayout->addWidget(widgets_->reference);
    referenceLayout->addWidget(pill);
    widgets_->camera = plainLabel(QString(), QuilTextStyle::caption(), quilColor(QuilGlassTokens::textSecondary()));
    widgets_->camera->setObjectName(QStringLiteral("cameraText"));
    referenceLayout->addWidget(widgets_->camera);
    referenceLayout->addStretch();
    layout->addWidget(referenceRow);

    auto* buttons = new QWidget;
    auto* buttonsLayout = row(buttons, 8);
    buttonsLayout->setContentsMargins(0, 4, 0, 0);
    auto* another = new QuilGlassButton(text("Send Another Note", "Yeni Bildirim Gönder", language_), false);
    another->setObjectName(QStringLiteral("anotherButton"));
    another->setFont(QuilTextStyle::caption());
    another->setCursor(Qt::PointingHandCursor);
    connect(another, &QAbstractButton::clicked, this, [this] { sendAnotherNote(); });
    buttonsLayout->addWidget(another);
    buttonsLayout->addStretch();
    if (onClose_) {
        // Like the close button, Done exists only when the host gave an onClose callback.
        auto* done = new ProminentButton(text("Done", "Tamam", language_), quilColor(palette_.accentColor()));
        done->setObjectName(QStringLiteral("doneButton"));
        connect(done, &QAbstractButton::clicked, this, [this] { requestClose(); });
        buttonsLayout->addWidget(done);
    }
    layout->addWidget(buttons);
    card->setContent(content);
    return card;
}

void QuilFeedbackSheet::refresh() {
    const QuilFeedbackSheetState& state = *uiState_;
    Widgets& w = *widgets_;
    // The form and the receipt card are never visible together.
    w.form->setVisible(!state.receipt);
    w.receipt->setVisible(state.receipt.has_value());

    for (TopicTile* tile : w.tiles) {
        tile->setSelected(tile->kind() == state.kind);
    }
    // Only write fields that differ, so typing keeps its cursor.
    auto sync = [](QLineEdit* edit, const std::string& value) {
        const QString wanted = qs(value);
        if (edit->text() != wanted) {
            edit->setText(wanted);
        }
    };
    sync(w.email, state.email);
    sync(w.senderName, state.senderName);
    sync(w.subject, state.subject);
    // The same differ-only write as for the line edits, so typing in the editor keeps its cursor
    // and undo history.
    if (w.message->toPlainText() != qs(state.message)) {
        w.message->setPlainText(qs(state.message));
    }

    // The hint stays visible with its last text until another action overwrites it; nothing here
    // clears it.
    w.statusHint->setVisible(state.statusHint.has_value());
    w.statusHint->setText(state.statusHint ? qs(*state.statusHint) : QString());
    // Called on every refresh; it returns early unless the set or order of screenshot ids changed.
    rebuildStrip();
    w.banner->setVisible(state.errorMessage.has_value());
    w.bannerText->setText(state.errorMessage ? qs(*state.errorMessage) : QString());

    // Disabled while sending, so a second click cannot start a second submission.
    w.send->setEnabled(!state.isSubmitting);
    w.send->setBusy(state.isSubmitting);
    w.send->setText(state.isSubmitting ? text("Sending…", "Gönderiliyor…", language_)
                                       : text("Send Feedback", "Geri Bildirimi Gönder", language_));
    w.send->updateGeometry();

    // Receipt labels are written only when a receipt exists; otherwise the card is hidden and its
    // old texts do not matter.
    if (state.receipt) {
        w.receiptMessage->setText(qs(state.receipt->message));
        w.receiptMessage->setVisible(!state.receipt->message.empty());
        w.reference->setText(text("Reference", "Takip Kodu", language_) + QStringLiteral(": ") +
                             qs(state.receipt->referenceCode));
        // The camera count appears only when at least one attachment was sent.
        w.camera->setVisible(state.receipt->attachmentsCount >= 1);
        w.camera->setText(QStringLiteral("📷 ") + QString::number(state.receipt->attachmentsCount));
    }
}

void QuilFeedbackSheet::rebuildStrip() {
    Widgets& w = *widgets_;
    std::vector<Uuid> ids;
    for (const QuilFeedbackScreenshot& shot : uiState_->screenshots) {
        ids.push_back(shot.id);
    }
    // Hidden when empty, but the id comparison below still runs.
    w.strip->setVisible(!ids.empty());
    // stripContent is null before the first build, so the first call builds even for an empty
    // list.
    if (ids == w.stripIds && w.stripContent != nullptr) {
        return;
    }
    w.stripIds = ids;
    auto* content = new QWidget;
    auto* layout = row(content, 10);
    // Thumbnails are rendered at the screen's pixel ratio to stay sharp on high-density displays.
    const qreal ratio = devicePixelRatioF();
    for (const QuilFeedbackScreenshot& shot : uiState_->screenshots) {
        auto* tile = new Panel(quilColor(QuilGlassTokens::surface1()), 10);
        tile->setObjectName(QStringLiteral("screenshotTile"));
        tile->setFixedWidth(124);
        auto* tileColumn = column(tile, 4);
        tileColumn->setContentsMargins(6, 6, 6, 6);
        const QPixmap image = thumbnail(shot, QSize(112, 68), 8, ratio);
        // An attachment Qt cannot decode still gets a tile with its size and remove button, just
        // no picture.
        if (!image.isNull()) {
            auto* thumb = new QLabel;
            thumb->setObjectName(QStringLiteral("thumbnail"));
            thumb->setPixmap(image);
            thumb->setFixedSize(112, 68);
            tileColumn->addWidget(thumb);
        }
        auto* info = new QWidget;
        auto* infoRow = row(info, 4);
        infoRow->addWidget(plainLabel(qs(shot.formattedSize()), monospaced(QuilTextStyle::caption2()),
                                      quilColor(QuilGlassTokens::textMuted())));
        infoRow->addStretch();
        auto* remove = new SymbolButton(QStringLiteral("xmark.circle.fill"), quilColor(QuilGlassTokens::danger()), 12);
        remove->setObjectName(QStringLiteral("removeButton"));
        const Uuid id = shot.id;
        // The id is captured by value; removal matches by id, so reordering or other removals
        // cannot hit the wrong shot.
        connect(remove, &QAbstractButton::clicked, this, [this, id] {
            std::erase_if(uiState_->screenshots, [&](const QuilFeedbackScreenshot& s) { return s.id == id; });
            refresh();
        });
        infoRow->addWidget(remove);
        tileColumn->addWidget(info);
        tileColumn->addStretch();
        layout->addWidget(tile);
    }
    content->adjustSize();
    w.strip->setWidget(content); // deletes the previous strip
    content->setAutoFillBackground(false);
    w.stripContent = content;
    // Sized to its content, so the card grows by exactly one row of tiles.
    w.strip->setFixedHeight(content->sizeHint().height());
}

void QuilFeedbackSheet::pasteFromClipboard() {
    QuilFeedbackSheetState& state = *uiState_;
    // Each attempt starts without the previous error.
    state.errorMessage.reset();
    // The count limit is checked before the clipboard is read; at five attachments nothing is
    // read.
    if (state.screenshots.size() >= static_cast<std::size_t>(QuilFeedbackService::maxScreenshots)) {
        state.errorMessage =
            QuilFeedbackError(QuilFeedbackError::tooManyScreenshots, QuilFeedbackService::maxScreenshots).description();
        refresh();
        return;
    }
    std::optional<QuilFeedbackScreenshot> shot = QuilFeedbackPasteboard::readScreenshotFromPasteboard();
    // An empty clipboard is a hint, not an error, so the banner stays hidden.
    if (!shot) {
        state.statusHint = quilText("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                                    "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a "
                                    "tıklayın.",
                                    language_);
        refresh();
        return;
    }
    // The clipboard path has no read cap, so the size is checked after the PNG is made.
    if (shot->data.size() > static_cast<std::size_t>(QuilFeedbackService::maxScreenshotBytes)) {
        state.errorMessage = QuilFeedbackError(QuilFeedbackError::screenshotTooLarge, 5).description();
        refresh();
        return;
    }
    state.screenshots.push_back(std::move(*shot));
    state.statusHint = quilText("Screenshot pasted from clipboard.", "Panodaki ekran görüntüsü eklendi.", language_);
    refresh();
}

void QuilFeedbackSheet::pickScreenshotsFromDisk() {
    // The dialog runs a nested event loop: a submission may finish meanwhile, so the state is
    // looked up again afterwards rather than held across it.
    uiState_->errorMessage.reset();
    refresh();
    const QPointer<QuilFeedbackSheet> alive(this);
    // Holding its own share keeps the state alive across the dialog whatever happens to the sheet.
    const std::shared_ptr<QuilFeedbackSheetState> stateHandle = uiState_;
    const std::vector<std::filesystem::path> paths = fileChooser_ ? fileChooser_(this) : std::vector<std::filesystem::path>{};
    // The sheet may have been deleted while the dialog ran; its widgets cannot be touched then.
    if (!alive) {
        return;
    }
    QuilFeedbackSheetState& state = *stateHandle;
    for (const std::filesystem::path& path : paths) {
        // Checked per file: with three attached and four chosen, two are added and the loop stops
        // at the third with the too-many error.
        if (state.screenshots.size() >= static_cast<std::size_t>(QuilFeedbackService::maxScreenshots)) {
            state.errorMessage =
                QuilFeedbackError(QuilFeedbackError::tooManyScreenshots, QuilFeedbackService::maxScreenshots).description();
            break;
        }
        std::optional<std::vector<std::uint8_t>> bytes = readAttachment(path);
        // Unreadable, non-regular and empty files are skipped without any message.
        if (!bytes || bytes->empty()) {
            continue;
        }
        // Larger than the limit means the extra byte was read; the error is set but later files
        // are still tried, and a later error overwrites it.
        if (bytes->size() > static_cast<std::size_t>(QuilFeedbackService::maxScreenshotBytes)) {
            state.errorMessage = QuilFeedbackError(QuilFeedbackError::screenshotTooLarge, 5).description();
            continue;
        }
        // The name comes from the path and the type from its extension, not from the bytes.
        state.screenshots.push_back(QuilFeedbackScreenshot{
            .id = Uuid::random(),
            .filename = path.filename().string(),
            .mimeType = mimeTypeFor(path),
            .data = std::move(*bytes),
        });
    }
    refresh();
}

void QuilFeedbackSheet::submitFeedback() {
    QuilFeedbackSheetState& state = *uiState_;
    state.errorMessage.reset();
    // Set before the thread starts; the refresh disables the send button at once.
    state.isSubmitting = true;
    refresh();

    std::shared_ptr<QuilHttpSession> session =
        sessionFactory_ ? sessionFactory_() : std::make_shared<QuilCurlHttpSession>();
    // The thread owns copies of everything it sends and a share of the state; it never touches
    // the state itself. The result hops to the GUI thread, where it is written even if the sheet
    // is gone by then.
    std::thread([stateHandle = uiState_, session = std::move(session), appName = appName_, version = version_,
                 kind = state.kind, email = state.email, senderName = state.senderName, subject = state.subject,
                 message = state.message, screenshots = state.screenshots, language = language_,
                 baseURL = baseURL_]() mutable {
        std::variant<QuilFeedbackReceipt, std::exception_ptr> outcome;
        try {
            outcome = QuilFeedbackService::submit(appName, version, kind, email, senderName, subject, message,
                                                  screenshots, language, baseURL, *session, std::stop_token());
        } catch (...) {
            outcome = std::current_exception();
        }
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application object there is no GUI thread to post to, so the result is
        // dropped.
        if (application == nullptr) {
            return;
        }
        invokeQueued(application, [stateHandle = std::move(stateHandle), outcome = std::move(outcome)] {
            QuilFeedbackSheetState& target = *stateHandle;
            target.isSubmitting = false;
            // A receipt switches the sheet to the receipt card on the next refresh.
            if (const auto* receipt = std::get_if<QuilFeedbackReceipt>(&outcome)) {
                target.receipt = *receipt;
            } else {
                try {
                    // The stored exception is rethrown to sort it by type: a feedback error gives
                    // its own description, any other std::exception its what() text, and anything
                    // else a generic network failure.
                    std::rethrow_exception(std::get<std::exception_ptr>(outcome));
                } catch (const QuilFeedbackError& error) {
                    target.errorMessage = error.description();
                } catch (const std::exception& error) {
                    target.errorMessage = error.what();
                } catch (...) {
                    target.errorMessage = QuilFeedbackError(QuilFeedbackError::networkFailure, "").description();
                }
            }
            // Refreshes only if the sheet still exists; otherwise the result just sits in the
            // shared state.
            target.changed();
        });
    }).detach();
}

void QuilFeedbackSheet::sendAnotherNote() {
    QuilFeedbackSheetState& state = *uiState_;
    // Topic, email and sender name survive, so a second note only needs a new title, details and
    // screenshots; the status hint is left as it was.
    state.receipt.reset();
    state.subject.clear();
    state.message.clear();
    state.screenshots.clear();
    state.errorMessage.reset();
    refresh();
}

void QuilFeedbackSheet::requestClose() {
    if (onClose_) {
        // The host may delete the sheet from here; nothing of it is touched afterwards.
        std::function<void()> onClose = onClose_;
        onClose();
    }
}

void QuilFeedbackSheet::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes; with any modifier held, the key goes on to the base handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Taken here in both cases, so a QDialog around the sheet never rejects on its own.
        event->accept();
        requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuilFeedbackSheet::showEvent(QShowEvent* event) {
    // A key sent to the window itself (nothing inside it has focus) never passes through the
    // sheet, so the window is watched as well.
    if (window() != this) {
        // Runs on every show; the filter below still reacts only to key presses on that window.
        window()->installEventFilter(this);
    }
    QWidget::showEvent(event);
}

bool QuilFeedbackSheet::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses sent to the top-level window itself are handled here; anything aimed at the
    // sheet goes through keyPressEvent.
    if (watched == window() && watched != this && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            requestClose();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quilkit
