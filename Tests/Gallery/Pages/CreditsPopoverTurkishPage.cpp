// The wallet popover in Turkish, with the spending-cap editor and "Switch Account" open.

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"

namespace {

using namespace quilkit;

// Signs in with the Turkish sample account, builds the popover in Turkish, then opens the cap
// editor and the switch-account view.
quilgallery::GalleryShot makeTurkishPopoverPage() {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    world.signIn(quilgallery::credits::busyAccountTurkish);
    auto popover = std::make_unique<QuilCreditsWalletPopover>(world.store(), quilColor(QuilGlassTokens::accentCyan()),
                                                              QuilLanguage::tr);
    // Both steps act on the popover before it is returned, so the shot shows them without a
    // prepare step; toggle() flips the editor's state, so it runs exactly once.
    popover->editorBlock()->toggle();
    popover->authBlock()->switchAccountButton()->click();
    return {.widget = std::move(popover)};
}

const quilgallery::GalleryPageRegistration page("credits-popover-tr", &makeTurkishPopoverPage);

} // namespace
