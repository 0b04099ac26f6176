// The wallet popover while signed out, with a device-code sign-in waiting for approval.

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

namespace {

using namespace quilkit;

// Starts from a refresh with no account, gives the gateway a device start, then starts the device
// sign-in and waits before the popover is built.
quilgallery::GalleryShot makeSignedOutPopoverPage() {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    world.refresh();
    world.gateway().setDeviceStart(quilgallery::credits::deviceStart);
    world.store().startDeviceSignIn();
    // The wait ends only once the store holds a pending device sign-in, so the popover reads that
    // state when it is created.
    world.runUntil([&] { return world.store().pendingDeviceSignIn().has_value(); });
    return {.widget = std::make_unique<QuilCreditsWalletPopover>(world.store(), quilColor(QuilGlassTokens::accentCyan()),
                                                                 QuilLanguage::en)};
}

const quilgallery::GalleryPageRegistration page("credits-popover-signed-out", &makeSignedOutPopoverPage);

} // namespace
