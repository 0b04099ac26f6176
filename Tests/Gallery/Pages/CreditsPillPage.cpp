// The credits pill in its four looks: signed out, healthy, warning and critical; in English, in
// Turkish, and in English laid out right to left (the dot and triangle swap sides, the amount
// still reads "2,500 cr").

#include "QuilGalleryRegistry.hpp"

#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPill.hpp"

#include <QGridLayout>
#include <QLabel>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds one grid column per look: row 0 holds the look's caption, and rows 1 to 3 hold its pill
// in English, in Turkish and in English laid out right to left.
quilgallery::GalleryShot makeCreditsPillPage() {
    auto ground = std::make_unique<QuilGroundBackground>(QuilProductPalette::deepViolet);
    auto* grid = new QGridLayout(ground.get());
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    struct Look {
        const char* title;
        const char* profile; // null: signed out
    };
    const Look looks[] = {
        {"Signed out", nullptr},
        {"Healthy", R"({"available_micros":2500000,"email":"ada@lumigrove.example"})"},
        {"Warning (low balance)", R"({"available_micros":1500000,"low_balance":true})"},
        {"Critical (cap reached)", R"({"available_micros":820000,"current_app_budget":{"app":"QuilConvert",
            "daily_limit_credits":50,"spent_today_credits":52,"exceeded":true}})"},
    };
    int column = 0;
    for (const Look& look : looks) {
        // make() is called once per look, and the store of that world is shared by the three pills
        // in the look's column.
        auto& world = quilgallery::CreditsGalleryWorld::make();
        // A null profile means signed out, so the world only refreshes; every other look signs in
        // with its JSON profile.
        if (look.profile != nullptr) {
            world.signIn(look.profile);
        } else {
            world.refresh();
        }
        grid->addWidget(caption(QString::fromUtf8(look.title)), 0, column);
        for (int row = 0; row < 3; ++row) {
            // Row 1 is Turkish; rows 0 and 2 are English, and only row 2 is mirrored below.
            const auto language = row == 1 ? QuilLanguage::tr : QuilLanguage::en;
            auto* pill = new QuilCreditsHeaderPill(world.store(), quilColor(QuilGlassTokens::accentCyan()), language);
            if (row == 2) {
                pill->setLayoutDirection(Qt::RightToLeft);
            }
            // Pills go at row + 1 because grid row 0 holds the caption.
            grid->addWidget(pill, row + 1, column, Qt::AlignLeft);
        }
        ++column;
    }
    // Row 4, the first row below the three pill rows, takes all the spare height, so the captions
    // and pills stay packed at the top of the 640 by 165 shot.
    grid->setRowStretch(4, 1);
    return {.widget = std::move(ground), .size = {640, 165}};
}

const quilgallery::GalleryPageRegistration page("credits-pill", &makeCreditsPillPage);

} // namespace
