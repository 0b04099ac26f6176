// The floating panel a controller shows, as a compositor draws it over the desktop: its content
// on a translucent, borderless window.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Window/QuilFloatingPanel.hpp"
#include "QuilKit/UI/Window/QuilFloatingPanelController.hpp"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace quilkit;

// Shared by the grab and the placement, so the pixmap and the spot where it is drawn agree in
// size.
constexpr QSize panelSize(340, 210);

// A glass card around one column: the heading, a path field, a slider at 70, and a Convert button
// that the stretch pushes to the bottom.
QWidget* panelContent() {
    auto* card = new QuilGlassCard(18, 16);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Quick Convert"));
    title->setFont(QuilTextStyle::headline());
    // The title colour goes through the WindowText role of the label's palette.
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, quilColor(QuilGlassTokens::textPrimary()));
    title->setPalette(palette);
    layout->addWidget(title);
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Drop a file or type a path"));
    quilGlassInputField(field, 8, 10, 6);
    layout->addWidget(field);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(70);
    layout->addWidget(slider);
    layout->addStretch();
    layout->addWidget(new QuilPrimaryButton(QStringLiteral("Convert"), QStringLiteral("arrow.triangle.2.circlepath")));
    card->setContent(column);
    return card;
}

// The desktop with the panel composited where the controller centres it on this "screen".
class DesktopWithPanel final : public QuilGroundBackground {
public:
    DesktopWithPanel() : QuilGroundBackground(QuilProductPalette::deepCyan) {}

    // Builds a real panel off screen, sizes it, forces its layout and grabs it into a pixmap. The
    // panel is destroyed on return, so only the pixmap stays.
    void renderPanel() {
        QuilFloatingPanel panel;
        panel.setContent(panelContent());
        panel.resize(panelSize);
        // The panel is never shown, so activate() forces the layout to run and place its children
        // before the grab.
        panel.layout()->activate();
        picture_ = panel.grab();
        // Schedules a repaint so the new pixmap is drawn.
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints the ground first, then the pixmap is drawn over it.
        QuilGroundBackground::paintEvent(event);
        QPainter painter(this);
        // The controller computes the top-left that centres a panelSize panel in this widget's
        // rect, so the picture lands where the controller would place the panel. Until renderPanel
        // runs, picture_ is null and nothing is drawn.
        const QPointF topLeft = QuilFloatingPanelController::centeredTopLeft(QRectF(rect()), QSizeF(panelSize));
        painter.drawPixmap(topLeft, picture_);
    }

private:
    QPixmap picture_;
};

// prepare receives the shot's widget and casts it back to DesktopWithPanel to render the panel
// before the shot is taken.
quilgallery::GalleryShot makeFloatingPanelPage() {
    auto desktop = std::make_unique<DesktopWithPanel>();
    return {.widget = std::move(desktop),
            .size = {640, 420},
            .prepare = [](QWidget& window) { static_cast<DesktopWithPanel&>(window).renderPanel(); }};
}

const quilgallery::GalleryPageRegistration registration("floating-panel", &makeFloatingPanelPage);

} // namespace
