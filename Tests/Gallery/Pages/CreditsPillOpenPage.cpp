// The pill in a toolbar strip with its wallet popover open under it, taken from the X screen
// (the popover is a window of its own).

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPill.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

#include <QScreen>

namespace {

using namespace quilkit;

// The pill is a child of the ground at a fixed spot, sized to its hint. Its object name lets the
// capture and prepare steps find it again on the shown window.
quilgallery::GalleryShot makePillOpenPage() {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    world.signIn(quilgallery::credits::busyAccount);
    auto ground = std::make_unique<QuilGroundBackground>(QuilProductPalette::deepViolet);
    auto* pill = new QuilCreditsHeaderPill(world.store(), quilColor(QuilGlassTokens::accentCyan()), QuilLanguage::en,
                                           ground.get());
    pill->setObjectName(QStringLiteral("pill"));
    pill->move(180, 12);
    pill->resize(pill->sizeHint());
    return {.widget = std::move(ground),
            .size = {480, 48},
            .capture =
                [](QWidget& window) {
                    auto* shown = window.findChild<QuilCreditsHeaderPill*>(QStringLiteral("pill"));
                    // The popover is a separate window, so the grab covers the union of both
                    // frames; with no popover open, only the window is grabbed.
                    QRect area = window.frameGeometry();
                    if (shown != nullptr && shown->popover() != nullptr) {
                        area = area.united(shown->popover()->frameGeometry());
                    }
                    const QImage image =
                        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                    // The popover is closed after the grab so it does not stay open over later
                    // pages.
                    if (shown != nullptr && shown->popover() != nullptr) {
                        shown->popover()->close();
                    }
                    return image;
                },
            .prepare =
                [](QWidget& window) {
                    // prepare clicks the pill, which opens the popover before the capture runs.
                    if (auto* shown = window.findChild<QuilCreditsHeaderPill*>(QStringLiteral("pill"))) {
                        shown->click();
                    }
                },
            .needsScreen = true};
}

const quilgallery::GalleryPageRegistration page("credits-pill-open", &makePillOpenPage);

} // namespace
