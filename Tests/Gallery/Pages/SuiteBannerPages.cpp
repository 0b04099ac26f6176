// The offload banner in each phase of a run, in English and Turkish: running compact and full,
// completed, and a critical run.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Suite/QuilOffloadProgressBanner.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds two pages, English and Turkish, each stacking five offload progress banners under
// captions, from a run just begun to completed and stopped. run fills a live progress record from
// the fields that differ between banners and stamps it with the current time. It fixes the rest: a
// 4 after the step, byte figures of 1.2 and 4 billion, and an empty argument before the pressure.
// Each record carries its phase and detail text in both English and Turkish, and the page's
// language goes to every banner.
QuilRAMOffloadLiveProgress run(bool running, bool completed, std::int64_t step, double fraction, const char* pressure,
                               const char* phaseEN, const char* phaseTR, const char* detailEN, const char* detailTR) {
    return QuilRAMOffloadLiveProgress::make(std::chrono::system_clock::now(), running, completed, step, 4, fraction,
                                            phaseEN, phaseTR, detailEN, detailTR, 1'200'000'000, 4'000'000'000, {},
                                            pressure);
}

quilgallery::GalleryShot makeBannerPage(QuilLanguage language) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 24, 24, 24}, 8);
    // One empty action, reused for every callback the banners are given.
    const auto noop = [] {};

    const auto running = run(true, false, 2, 0.42, "normal", "Freezing idle apps", "Pasif uygulamalar donduruluyor",
                             "Safari, Mail and 3 more apps are being frozen to free memory for the swap wave",
                             "Safari, Posta ve 3 uygulama daha takas dalgası için donduruluyor");
    column->addWidget(caption(QStringLiteral("Running, compact (Cancel)")));
    // The third argument is the compact flag: true here and for the critical banner, false for the
    // full ones, as the captions say.
    column->addWidget(new QuilOffloadProgressBanner(running, language, true, noop, noop));
    column->addWidget(caption(QStringLiteral("Running, full (Cancel, step pills)")));
    column->addWidget(new QuilOffloadProgressBanner(running, language, false, noop, noop));
    column->addWidget(caption(QStringLiteral("Completed summary (dismiss)")));
    column->addWidget(new QuilOffloadProgressBanner(
        run(false, true, 4, 1, "critical", "Offload complete", "Rahatlatma tamamlandı", "Reclaimed 3.40 GB", ""), language,
        false, noop, noop));
    column->addWidget(caption(QStringLiteral("Critical pressure, just begun, compact without buttons")));
    column->addWidget(new QuilOffloadProgressBanner(
        run(true, false, 1, 0.004, "critical", "Measuring RAM", "Bellek ölçülüyor", "", ""), language, true, {}, {}));
    column->addWidget(caption(QStringLiteral("Stopped at step 3 under warning (dismiss)")));
    column->addWidget(new QuilOffloadProgressBanner(
        run(false, false, 3, 0.61, "warning", "Stopped by the user", "Kullanıcı durdurdu", "", ""), language, false, {},
        noop));
    column->addStretch();
    return {.widget = std::move(ground), .size = {700, 640}};
}

// Registers suite-banner-en and suite-banner-tr; registered only holds the lambda's result.
[[maybe_unused]] const bool registered = [] {
    quilgallery::GalleryRegistry::add("suite-banner-en", [] { return makeBannerPage(QuilLanguage::en); });
    quilgallery::GalleryRegistry::add("suite-banner-tr", [] { return makeBannerPage(QuilLanguage::tr); });
    return true;
}();

} // namespace
