// The quick-actions strip as a studio bar and compact, with and without counts, in English and
// Turkish. The siblings are taken as present, whatever this machine has installed.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Suite/QuilSuiteQuickActionsStrip.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds English and Turkish pages of the quick-actions strip in five variants, which differ in
// host app, counts and the compact flag. strip puts the frozen count into an otherwise default
// memory summary and the problematic count into an otherwise default kill status. It also gives
// the strip a probe that reports every app as available. A count of zero stands for the variants
// the captions call "without counts".
QuilSuiteQuickActionsStrip* strip(QuilSuiteApp host, std::int64_t frozen, std::int64_t problematic,
                                  QuilLanguage language, bool compact) {
    QuilVirtualMemorySummary summary;
    summary.frozenAppCount = frozen;
    QuilKillLiveStatus status;
    status.problematicCount = problematic;
    auto* result = new QuilSuiteQuickActionsStrip(host, summary, status, language, compact, {});
    // The probe ignores the app it is asked about and always answers true.
    result->setAvailabilityProbe([](QuilSuiteApp) { return true; });
    return result;
}

quilgallery::GalleryShot makeStripPage(QuilLanguage language) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 24, 24, 24}, 8);
    column->addWidget(caption(QStringLiteral("Studio bar, every chip, 3 frozen apps and 2 problematic processes")));
    column->addWidget(strip(QuilSuiteApp::quilNet, 3, 2, language, false));
    column->addWidget(caption(QStringLiteral("Studio bar without counts")));
    column->addWidget(strip(QuilSuiteApp::quilNet, 0, 0, language, false));
    column->addWidget(caption(QStringLiteral("Studio bar in the memory sibling (its own group left out)")));
    // Hosted in quilRAM, with 4 problematic processes and no frozen apps.
    column->addWidget(strip(QuilSuiteApp::quilRAM, 0, 4, language, false));
    column->addWidget(caption(QStringLiteral("Compact, with counts")));
    column->addWidget(strip(QuilSuiteApp::quilNet, 3, 2, language, true));
    column->addWidget(caption(QStringLiteral("Compact, without counts, in the process killer")));
    // Compact in quilKill, with both counts zero.
    column->addWidget(strip(QuilSuiteApp::quilKill, 0, 0, language, true));
    column->addStretch();
    return {.widget = std::move(ground), .size = {1180, 360}};
}

// Registers suite-strip-en and suite-strip-tr; registered only holds the lambda's result.
[[maybe_unused]] const bool registered = [] {
    quilgallery::GalleryRegistry::add("suite-strip-en", [] { return makeStripPage(QuilLanguage::en); });
    quilgallery::GalleryRegistry::add("suite-strip-tr", [] { return makeStripPage(QuilLanguage::tr); });
    return true;
}();

} // namespace
