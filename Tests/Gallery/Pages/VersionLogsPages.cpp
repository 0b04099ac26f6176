// The version-and-logs screen as its dialog shows it (English, Turkish and, right to left, Arabic), with log entries of
// every level and two releases; and the version badge buttons on a toolbar strip.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds the version-and-logs view in three languages and a page of version badge buttons, all
// using a sample log and release history kept in temporary folders. galleryLogger and
// galleryResources each create their folder and its contents on the first call and return the same
// ones afterwards, so every page shares one log and one release file. makeVersionLogsPage points
// the process-wide main bundle at the release folder before building the view. galleryVersion is
// the version that the view, the badges and the logger's version callback all use.
const QuilAppVersion galleryVersion{"1.1.0", "101"};

// A log with a line of every level, made once for the pages that show it.
QuilAppLogger& galleryLogger() {
    // The folder is a function-local static declared before the logger, so it exists when the
    // logger is made and is destroyed after it.
    static QTemporaryDir folder;
    static QuilAppLogger logger = [] {
        // The logger gets 2 MiB and 5 as its limits, plus a callback that reports galleryVersion.
        return QuilAppLogger("QuilConvert", std::filesystem::path(folder.path().toStdString()), 2 * 1024 * 1024, 5,
                             [] { return galleryVersion; });
    }();
    static bool written = false;
    // The written flag lets the lines go in only on the first call; later calls return the same
    // logger without adding duplicates.
    if (!written) {
        written = true;
        logger.info("Application launched", "lifecycle");
        logger.debug("Queue restored with 3 jobs", "converter");
        logger.info("Converted holiday.heic to holiday.jpg (2.4 MB → 610 KB)", "converter");
        logger.warn("ffmpeg not found; WebM and MP3 targets are unavailable", "converter");
        logger.error("Conversion failed: clip.mov: the file ends before its last frame", "converter");
        // This entry carries an HTML tag, so the shot shows how the screen renders markup in log
        // text.
        logger.debug("<img src=x> is shown as text, never loaded", "converter");
        logger.info("Watching ~/Downloads for new media", "converter");
    }
    return logger;
}

// A resources folder holding two releases of the application.
std::filesystem::path galleryResources() {
    // Its own temporary folder and first-call flag, as with the logger.
    static QTemporaryDir folder;
    static bool written = false;
    if (!written) {
        written = true;
        QFile file(folder.filePath(QStringLiteral("release-log.jsonl")));
        // If the file cannot be opened, nothing is written and the folder is returned empty.
        if (file.open(QIODevice::WriteOnly)) {
            // Two JSON records, each with Turkish texts under summary_i18n and details_i18n; the
            // second goes from 1.0.0 build 100 to 1.1.0 build 101, which matches galleryVersion.
            file.write(
                R"({"timestamp":"2026-11-02T09:00:00Z","app":"QuilConvert","fromVersion":"0.0.0","toVersion":"1.0.0","fromBuild":0,"toBuild":100,"bumpKind":"major","section":"Added","summary":"First release: a local batch converter for images, audio and video.","details":["Converts files on this computer.","A desktop application and a command-line tool share one core."],"summary_i18n":{"tr":"İlk sürüm: görüntü, ses ve videolar için yerel toplu dönüştürücü."},"details_i18n":{"tr":["Dosyaları bu bilgisayarda dönüştürür.","Masaüstü uygulaması ve komut satırı aracı aynı çekirdeği kullanır."]}})"
                "\n"
                R"({"timestamp":"2026-12-10T14:30:00Z","app":"QuilConvert","fromVersion":"1.0.0","toVersion":"1.1.0","fromBuild":100,"toBuild":101,"bumpKind":"minor","section":"Changed","summary":"Version and logs screen, and a menu that follows the interface language.","details":["Copy the recent log with one click.","Release history in every window."],"summary_i18n":{"tr":"Sürüm ve log ekranı, arayüz dilini izleyen menü."},"details_i18n":{"tr":["Son logları tek tıkla kopyalayın.","Her pencerede sürüm geçmişi."]}})"
                "\n");
        }
    }
    return std::filesystem::path(folder.path().toStdString());
}

quilgallery::GalleryShot makeVersionLogsPage(QuilLanguage language) {
    // The screen reads the history from the main bundle's resources when it is shown.
    QuilBundle bundle = QuilBundle::main();
    bundle.resourcesDirectory = galleryResources();
    // setMain changes the bundle for the whole process, so any page built after this one also sees
    // the gallery resources.
    QuilBundle::setMain(bundle);
    // The release records are passed empty; the history comes from the bundle instead.
    auto view = std::make_unique<QuilVersionAndLogsView>("QuilConvert", galleryVersion, galleryLogger(),
                                                         QuilProductPalette::deepCobalt, language,
                                                         std::vector<QuilReleaseLogRecord>{}, [] {});
    return {.widget = std::move(view), .size = {720, 900}};
}

quilgallery::GalleryShot makeBadgeButtonPage() {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 20, 24, 20}, 8);
    // Each variant pairs a caption with the badge's showBuild flag and language.
    struct Variant { const char* note; bool showBuild; QuilLanguage language; };
    for (const Variant& variant : {Variant{"With the build", true, QuilLanguage::en},
                                   Variant{"Without the build", false, QuilLanguage::en},
                                   Variant{"Turkish, with the build", true, QuilLanguage::tr}}) {
        column->addWidget(caption(QString::fromLatin1(variant.note)));
        // The logger is passed by address; it is a function-local static, so it outlives the
        // badges.
        auto* badge = new QuilVersionBadgeButton("QuilConvert", galleryVersion, &galleryLogger(),
                                                 QuilProductPalette::deepCobalt, variant.language, variant.showBuild,
                                                 true);
        column->addWidget(badge, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    return {.widget = std::move(ground), .size = {360, 200}};
}

const quilgallery::GalleryPageRegistration english("version-logs", [] { return makeVersionLogsPage(QuilLanguage::en); });
const quilgallery::GalleryPageRegistration turkish("version-logs-tr", [] { return makeVersionLogsPage(QuilLanguage::tr); });
// The Arabic page is the one registered as right to left.
const quilgallery::GalleryPageRegistration arabic("version-logs-rtl", [] { return makeVersionLogsPage(QuilLanguage::ar); });
const quilgallery::GalleryPageRegistration badges("badge-button", &makeBadgeButtonPage);

} // namespace
