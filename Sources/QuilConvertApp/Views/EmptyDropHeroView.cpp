#include "QuilConvertApp/Views/EmptyDropHeroView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertApp/Views/WorkspaceText.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using Tokens = quilkit::QuilGlassTokens;

constexpr int roomyMargin = 32;
constexpr int tightMargin = 16;
constexpr int roomySpacing = 18;
constexpr int tightSpacing = 8;
constexpr int buttonSpacing = 10;
// The panel's sides while its buttons are one above the other.
constexpr int stackedMargin = 8;

// The round emblem above the invitation.
class HeroEmblem final : public QWidget {
public:
    explicit HeroEmblem(QWidget* parent) : QWidget(parent) { setFixedSize(82, 82); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkspaceLook::accent(0.14));
        painter.drawEllipse(bounds);
        painter.setPen(QPen(WorkspaceLook::accent(0.35), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(0.75, 0.75, -0.75, -0.75));
        const qreal side = 38;
        quilkit::QuilSymbol::paint(painter,
                                   QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side),
                                   QStringLiteral("arrow.triangle.2.circlepath"), WorkspaceLook::accent());
    }
};

// Forgets the size hints cached anywhere in `item` and the layouts nested in it.
void invalidateLayoutTree(QLayoutItem* item) {
    item->invalidate();
    if (QLayout* layout = item->layout()) {
        for (int index = 0; index < layout->count(); ++index) {
            invalidateLayoutTree(layout->itemAt(index));
        }
    }
}

} // namespace

EmptyDropHeroView::EmptyDropHeroView(ConverterViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("emptyDropHero"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(roomyMargin, roomyMargin, roomyMargin, roomyMargin);
    column->setSpacing(roomySpacing);
    column->addStretch(1);
    emblem_ = new HeroEmblem(this);
    emblem_->setObjectName(QStringLiteral("heroEmblem"));
    column->addWidget(emblem_, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    headline_ =
        quilPlainLabel({}, quilFont(19, QuilFontWeight::bold), WorkspaceLook::token(Tokens::textPrimary()), this);
    headline_->setObjectName(QStringLiteral("heroHeadline"));
    headline_->setAlignment(Qt::AlignHCenter);
    headline_->setWordWrap(true);
    texts->addWidget(headline_);
    description_ = quilPlainLabel({}, quilFont(12.5), WorkspaceLook::token(Tokens::textSecondary()), this);
    description_->setObjectName(QStringLiteral("heroDescription"));
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(460);
    description_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred at up to 460 wide, wrapping within that width.
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->addStretch(1);
    descriptionRow->addWidget(description_, 100);
    descriptionRow->addStretch(1);
    texts->addLayout(descriptionRow);
    column->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    buttons_ = buttons;
    buttons->setSpacing(buttonSpacing);
    buttons->addStretch(1);
    browse_ = new quilkit::QuilPrimaryButton(QString(), QStringLiteral("folder.badge.plus"), this);
    browse_->setObjectName(QStringLiteral("browseButton"));
    buttons->addWidget(browse_, 0, Qt::AlignHCenter);
    watch_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("eye"), false, this);
    watch_->setObjectName(QStringLiteral("setupWatchButton"));
    buttons->addWidget(watch_, 0, Qt::AlignHCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(browse_, &QAbstractButton::clicked, this, [this] { model_.chooseFilesPanel(); });
    connect(watch_, &QAbstractButton::clicked, this, [this] { model_.chooseWatchFolderPanel(); });

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(0, 4, 0, 0);
    chips->setSpacing(8);
    chips->addStretch(1);
    CapsuleLabel::Look chipLook;
    chipLook.fill = WorkspaceLook::token(Tokens::surface2());
    chipLook.padding = QMarginsF(10, 5, 10, 5);
    chipLook.spacing = 5;
    for (int index = 0; index < 4; ++index) {
        auto* chip = new CapsuleLabel(chipLook, this);
        chip->setObjectName(QStringLiteral("featureChip%1").arg(index));
        chips->addWidget(chip);
        chips_.push_back(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    column->addStretch(1);

    connect(&model_, &ConverterViewModel::languageChanged, this, &EmptyDropHeroView::refresh);
    refresh();
}

void EmptyDropHeroView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitToHeight();
}

void EmptyDropHeroView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToHeight();
}

void EmptyDropHeroView::fitToHeight() {
    // Squeezed below what its pieces need, the layout laid the emblem over the wrapped headline
    // and cut the description's lines in half. Judged on the laid-out pieces themselves, as the
    // column's own estimate misses the description's narrower wrap.
    QLayout* column = layout();
    std::vector<QWidget*> pieces{emblem_, headline_, description_, browse_, watch_};
    pieces.insert(pieces.end(), chips_.begin(), chips_.end());
    for (QWidget* piece : pieces) {
        piece->setVisible(true);
    }
    fitButtonsToWidth();
    showWholeHeadline();
    const int side = buttons_->direction() == QBoxLayout::TopToBottom ? stackedMargin : roomyMargin;
    column->setContentsMargins(side, roomyMargin, side, roomyMargin);
    column->setSpacing(roomySpacing);
    // A hidden panel's pieces are not laid out yet; showing it fits them.
    if (!isVisible()) {
        return;
    }
    // Top to bottom, one piece of each row.
    const std::vector<QWidget*> rows{emblem_, headline_, description_, browse_, chips_.front()};
    const auto fits = [&] {
        // Every nested row too: a row kept the headline's wrapped height after it went to one line.
        invalidateLayoutTree(column);
        column->setGeometry(rect());
        const bool whole = std::all_of(pieces.begin(), pieces.end(), [](const QWidget* piece) {
            const int needed = piece->hasHeightForWidth() ? piece->heightForWidth(piece->width())
                                                          : piece->minimumSizeHint().height();
            return piece->isHidden() || piece->height() >= needed;
        });
        // A fixed-size piece keeps its height when its cell is squeezed and runs into the next.
        int bottom = 0;
        for (const QWidget* row : rows) {
            if (row->isHidden()) {
                continue;
            }
            if (row->y() < bottom) {
                return false;
            }
            bottom = row->geometry().bottom() + 1;
        }
        return whole && bottom <= height();
    };
    if (fits()) {
        return;
    }
    emblem_->setVisible(false);
    column->setContentsMargins(side, tightMargin, side, tightMargin);
    if (fits()) {
        return;
    }
    for (CapsuleLabel* chip : chips_) {
        chip->setVisible(false);
    }
    if (fits()) {
        return;
    }
    description_->setVisible(false);
    if (fits()) {
        return;
    }
    // The shortest window a small screen allows at twice the scale leaves room for the headline
    // and the buttons only with less air between them.
    column->setSpacing(tightSpacing);
    column->setContentsMargins(side, tightSpacing, side, tightSpacing);
    if (fits() || headline_->height() >= headline_->heightForWidth(headline_->width())) {
        return;
    }
    // With no room for its wrapped lines the headline lost its second line without a sign: on
    // one line cut short instead, whole on hover.
    const QString whole = headline_->text();
    const QString shortened = headline_->fontMetrics().elidedText(whole, Qt::ElideRight, headline_->contentsRect().width());
    headline_->setWordWrap(false);
    headline_->setText(shortened);
    headline_->setToolTip(shortened == whole ? QString() : whole);
    if (fits()) {
        return;
    }
    // Shorter than the headline and the buttons together (a small screen at twice the scale), the
    // two were laid over one another and the buttons squashed to a sliver. The buttons stay whole;
    // the invitation is said on hover over the panel instead.
    headline_->setVisible(false);
    setToolTip(headlineText_);
    column->setSpacing(0);
    column->setContentsMargins(side, 0, side, 0);
    column->invalidate();
}

void EmptyDropHeroView::fitButtonsToWidth() {
    // Side by side in a narrow panel (the smallest window at twice the scale) both labels were cut
    // to a word, the main one too. The watch-folder button keeps its symbol and gives its label to
    // the tooltip, so "Browse Files" stays whole.
    // Narrower still (a 1024 x 768 screen at twice the scale, beside the inspector), not even the
    // symbol fitted beside "Browse Files" and the panel ran under the inspector with its headline
    // cut: the watch-folder button goes under the main one, closer to the panel's sides.
    const bool stacked = browse_->sizeHint().width() + buttonSpacing + watch_->minimumWidth() > width() - 2 * roomyMargin;
    const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (buttons_->direction() != direction) {
        buttons_->setDirection(direction);
        buttons_->setSpacing(stacked ? tightSpacing : buttonSpacing);
    }
    const int whole = stacked ? watchWholeWidth_ : browse_->sizeHint().width() + buttonSpacing + watchWholeWidth_;
    const QString shown = whole <= width() - 2 * (stacked ? stackedMargin : roomyMargin) ? watchText_ : QString();
    if (watch_->text() != shown) {
        watch_->setText(shown);
        watch_->setToolTip(shown.isEmpty() ? watchText_ : QString());
        watch_->setAccessibleName(shown.isEmpty() ? watchText_ : QString());
    }
}

void EmptyDropHeroView::showWholeHeadline() {
    headline_->setWordWrap(true);
    headline_->setText(headlineText_);
    headline_->setToolTip({});
    setToolTip({});
}

void EmptyDropHeroView::refresh() {
    // New texts wrap to other heights.
    const auto refit = qScopeGuard([this] { fitToHeight(); });
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    headlineText_ = text("Drop Photos, Videos, or Audio Here", "Fotoğraf, Video veya Ses Dosyalarını Buraya Bırakın");
    description_->setText(
        WorkspaceLook::qt(WorkspaceText::heroDescription(WorkspaceText::machineArchitecture(), model_.language())));
    browse_->setText(text("Browse Files (Ctrl+O)", "Dosya Seç (Ctrl+O)"));
    watchText_ = text("Setup Watch Folder", "İzleme Klasörü Kur");
    watch_->setText(QString());
    watch_->setMinimumWidth(watch_->sizeHint().width());
    watch_->setText(watchText_);
    watchWholeWidth_ = watch_->sizeHint().width();
    // The panel's least width is that of the buttons one above the other, whatever is shown: the
    // chips' row, wider, came and went with the height and swung the panel's width with it.
    setMinimumWidth(2 * stackedMargin + browse_->sizeHint().width());
    watch_->setToolTip({});
    watch_->setAccessibleName({});
    struct Feature {
        const char* symbol;
        QString label;
    };
    const Feature features[] = {
        {"cpu", QStringLiteral("libavcodec")},
        {"shield.lefthalf.filled", text("EXIF Strip", "EXIF Temizle")},
        {"scalemass", text("Target MB", "Hedef MB")},
        {"sparkles.tv", QStringLiteral("Video → GIF")},
    };
    for (std::size_t index = 0; index < chips_.size(); ++index) {
        chips_[index]->setPieces(
            {CapsuleLabel::symbolPiece(QString::fromLatin1(features[index].symbol), quilFont(10.5), WorkspaceLook::accent(), 12),
             CapsuleLabel::textPiece(features[index].label, quilFont(11, QuilFontWeight::medium),
                                     WorkspaceLook::token(Tokens::textSecondary()))});
    }
}

void EmptyDropHeroView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    quilkit::quilFillRounded(painter, bounds, 16, WorkspaceLook::token(Tokens::surface1()));
    QPen dashed(WorkspaceLook::token(Tokens::borderSubtle()), 1.2);
    // Qt measures dashes in line widths: 6 on and 5 off in pixels.
    dashed.setDashPattern({6 / 1.2, 5 / 1.2});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(quilkit::quilRoundedRectPath(bounds.adjusted(0.6, 0.6, -0.6, -0.6), 16 - 0.6));
}

} // namespace quilconvert
