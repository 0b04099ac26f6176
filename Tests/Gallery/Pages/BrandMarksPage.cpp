// The suite's vector mark at 64, 32 and 20 pixels, and the converter's and the studio's emblems
// from 16 to 128 pixels in white glass and in a flat tone, on the cobalt ground.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace {

using namespace quilkit;

// The glass rows, the flat rows and the bottom caption row all use these sizes, so their columns
// line up.
constexpr int emblemSizes[] = {16, 20, 24, 32, 48, 64, 96, 128};

// Fills itself with the cobalt palette's three ground stops along the diagonal, from top-left to
// bottom-right, with the middle stop at the halfway point.
class CobaltGround final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QuilGroundStops stops = QuilProductPalette(QuilProductPalette::deepCobalt).groundStops();
        QLinearGradient ground(rect().topLeft(), rect().bottomRight());
        ground.setColorAt(0, quilColor(stops.topLeft));
        ground.setColorAt(0.5, quilColor(stops.middle));
        ground.setColorAt(1, quilColor(stops.bottomRight));
        painter.fillRect(rect(), ground);
    }
};

// An emblem in a flat tone: the renderer's white-glass images have no flat variant.
class FlatEmblem final : public QWidget {
public:
    // The fixed size is in logical pixels; paintEvent scales it to device pixels.
    FlatEmblem(QuilAppIdentity identity, int size) : identity_(identity), size_(size) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The emblem is drawn into an image at device resolution so it stays sharp on high-density
        // screens. For example, size 32 at ratio 2 gives a 64-pixel image.
        const qreal ratio = devicePixelRatioF();
        const int n = static_cast<int>(size_ * ratio);
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            // The emblem's drawing space is centred on (50, 50), and 60 of its units are made to
            // span 88% of the image. At n = 64, k is about 0.94, so 60 units cover about 56
            // pixels.
            const qreal k = n * 0.88 / 60;
            painter.translate(n / 2.0, n / 2.0);
            painter.scale(k, k);
            painter.translate(-50, -50);
            const QColor accent = quilColor(QuilProductPalette(QuilProductPalette::deepCobalt).accentColor());
            QuilEmblemRenderer::drawFlatEmblem(identity_, painter,
                                               QuilEmblemTone::flatLight(QColor(236, 241, 250), accent));
        }
        // Setting the ratio makes drawImage place the image at its logical size, not at n logical
        // pixels.
        image.setDevicePixelRatio(ratio);
        QPainter(this).drawImage(QPointF(0, 0), image);
    }

private:
    QuilAppIdentity identity_;
    int size_;
};

// Plain text format keeps a caption from being read as rich text.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(QuilTextStyle::caption());
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 200);"));
    return label;
}

// Layout: the first row holds the suite mark at three sizes, then a caption and the current-app
// mark. Each identity then gets a glass row and a flat row across columns 1 to 8. A last row
// captions those columns with their sizes. Column 0 holds the row captions.
quilgallery::GalleryShot makeBrandMarksPage() {
    auto root = std::make_unique<CobaltGround>();
    auto* grid = new QGridLayout(root.get());
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    int row = 0;

    grid->addWidget(caption(QStringLiteral("suite mark 64 / 32 / 20")), row, 0);
    int column = 1;
    for (int size : {64, 32, 20}) {
        grid->addWidget(new QuilBrandMark(size, QuilBrandMarkStyle::quilSuite()), row, column++, Qt::AlignCenter);
    }
    grid->addWidget(caption(QStringLiteral("current app 64")), row, column++);
    // After the loop, column points just past the third mark, so the caption and the current-app
    // mark follow it.
    grid->addWidget(new QuilBrandMark(64, QuilBrandMarkStyle::currentApp()), row, column, Qt::AlignCenter);
    ++row;

    for (QuilAppIdentity identity : {QuilAppIdentity::quilConvert, QuilAppIdentity::quilStudio}) {
        const QString slug = QString::fromStdString(identity.rawValue());
        grid->addWidget(caption(slug + QStringLiteral(" glass")), row, 0);
        column = 1;
        for (int size : emblemSizes) {
            grid->addWidget(new QuilBrandMark(size, QuilBrandMarkStyle::app(identity)), row, column++, Qt::AlignCenter);
        }
        ++row;
        grid->addWidget(caption(slug + QStringLiteral(" flat")), row, 0);
        column = 1;
        for (int size : emblemSizes) {
            grid->addWidget(new FlatEmblem(identity, size), row, column++, Qt::AlignCenter);
        }
        ++row;
    }
    // The size captions start at column 1, under the first emblem column.
    column = 1;
    for (int size : emblemSizes) {
        grid->addWidget(caption(QString::number(size)), row, column++, Qt::AlignHCenter);
    }
    return {.widget = std::move(root), .size = {}};
}

const quilgallery::GalleryPageRegistration registration("brand-marks", &makeBrandMarksPage);

} // namespace
