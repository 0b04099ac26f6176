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
#include <QVBoxLayout>

namespace quilconvert {
namespace {

using quilkit::quilFont;
using quilkit::QuilFontWeight;
using quilkit::quilPlainLabel;
using Tokens = quilkit::QuilGlassTokens;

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

} // namespace

EmptyDropHeroView::EmptyDropHeroView(ConverterViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("emptyDropHero"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(new HeroEmblem(this), 0, Qt::AlignHCenter);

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
    buttons->setSpacing(10);
    buttons->addStretch(1);
    browse_ = new quilkit::QuilPrimaryButton(QString(), QStringLiteral("folder.badge.plus"), this);
    browse_->setObjectName(QStringLiteral("browseButton"));
    buttons->addWidget(browse_);
    watch_ = new quilkit::QuilGlassButton(QString(), QStringLiteral("eye"), false, this);
    watch_->setObjectName(QStringLiteral("setupWatchButton"));
    buttons->addWidget(watch_);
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

void EmptyDropHeroView::refresh() {
    const auto text = [&](const char* en, const char* tr) { return WorkspaceLook::qt(model_.text(en, tr)); };
    headline_->setText(text("Drop Photos, Videos, or Audio Here", "Fotoğraf, Video veya Ses Dosyalarını Buraya Bırakın"));
    description_->setText(
        WorkspaceLook::qt(WorkspaceText::heroDescription(WorkspaceText::machineArchitecture(), model_.language())));
    browse_->setText(text("Browse Files (Ctrl+O)", "Dosya Seç (Ctrl+O)"));
    watch_->setText(text("Setup Watch Folder", "İzleme Klasörü Kur"));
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
