// The wallet popover of a signed-in account: balance, caps near the limit, two warnings and the
// error box of a refresh that failed.

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"

namespace {

using namespace quilkit;

quilgallery::GalleryShot makeSignedInPopoverPage() {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    world.signIn(quilgallery::credits::busyAccount);
    // The next refresh fails: the account stays on screen with the error box under it.
    world.gateway().setProfile("temporarily unavailable");
    world.store().refresh();
    world.runUntil([&] { return !world.store().isRefreshing(); });
    return {.widget = std::make_unique<QuilCreditsWalletPopover>(world.store(), quilColor(QuilGlassTokens::accentCyan()),
                                                                 QuilLanguage::en)};
}

const quilgallery::GalleryPageRegistration page("credits-popover-signed-in", &makeSignedInPopoverPage);

} // namespace
