// The spending-cap editor, open, after Save Caps refused a field that is not a number.

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace {

using namespace quilkit;

// Signs in so the editor has caps to show. The editor is opened, and the monthly field's text is
// selected so the typed word replaces it. The save then refuses the non-number, and the page shows
// that state.
quilgallery::GalleryShot makeBudgetEditorPage() {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    world.signIn(quilgallery::credits::busyAccount);
    auto panel = std::make_unique<QWidget>();
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(18, 21, 40));
    panel->setPalette(palette);
    auto* column = new QVBoxLayout(panel.get());
    column->setContentsMargins(14, 14, 14, 14);
    auto* editor = new QuilAppBudgetEditorBlock(world.store(), QuilLanguage::en);
    column->addWidget(editor);
    column->addStretch(1);
    editor->toggle();
    editor->monthlyField()->selectAll();
    QTest::keyClicks(editor->monthlyField(), QStringLiteral("lots"));
    editor->saveCaps();
    return {.widget = std::move(panel), .size = {380, 190}};
}

const quilgallery::GalleryPageRegistration page("credits-budget-editor", &makeBudgetEditorPage);

} // namespace
