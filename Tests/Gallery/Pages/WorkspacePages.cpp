// The converter's main window in its three moods (an empty queue, a batch under way, a finished
// batch with its toast), in English and Turkish, at the window's smallest and default sizes; and
// the settings inspector for a still image, a video with a target size and an animated GIF; the
// window mirrored; a drag of files hovering over the queue; and the tray's quick panel.

#include "QuilGalleryRegistry.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/MainWorkspaceView.hpp"
#include "QuilConvertApp/Views/MenuBarQuickView.hpp"
#include "QuilConvertApp/Views/SettingsInspectorView.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <QComboBox>
#include <QDir>
#include <QTest>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quilconvert;
using quilkit::QuilLanguage;

// Made-up pictures for the rows' thumbnails: a sky, a sunset and a meadow.
fs::path samplePicture(const std::string& name, QColor top, QColor bottom, QColor sun) {
    // The folder is fixed inside the system temp folder and create_directories does nothing when
    // it already exists, so every page in one run draws into the same folder, and a second call
    // with the same name overwrites the earlier picture.
    const fs::path folder = fs::path(QDir::tempPath().toStdString()) / "quil-gallery-media";
    fs::create_directories(folder);
    const fs::path path = folder / name;
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter painter(&image);
    // The sky gradient runs from y 0 to y 320, the image's full height, so the top colour sits at
    // the top edge and the bottom colour at the bottom edge.
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    painter.fillRect(image.rect(), sky);
    // The glow is centred at (330, 120) with radius 70 and fades to transparent, so filling the
    // whole image with it only lights a disc in the upper right.
    QRadialGradient glow(330, 120, 70);
    glow.setColorAt(0, sun);
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(image.rect(), glow);
    // The two hills have no outline and use the bottom colour darkened, so each picture's hills
    // match its own horizon; both ellipses reach past the bottom edge, so only their tops show.
    painter.setPen(Qt::NoPen);
    painter.setBrush(bottom.darker(160));
    painter.drawEllipse(QRectF(-80, 230, 360, 200));
    painter.drawEllipse(QRectF(200, 250, 400, 180));
    // Painting is ended before the save so the file holds the finished picture.
    painter.end();
    // The save result is not checked: the path is returned whatever happens.
    image.save(QString::fromStdString(path.string()), "JPG", 90);
    return path;
}

// The model's outside work is replaced here. A batch converts nothing and returns an empty
// summary, and every inspection throws. Watching, choosing, revealing and bookmarking do nothing,
// ffmpeg is reported as present, and the toast delay is 600 000 ms (ten minutes), far longer than
// any page waits before its capture.
ConverterViewModelCollaborators galleryCollaborators() {
    return {
        .convertBatch = [](const std::vector<MediaJob>&, int, const auto&, std::stop_token,
                           const auto&) { return BatchConversionSummary{}; },
        .inspect = [](const fs::path& file, std::stop_token) -> std::pair<MediaKind, MediaMetadata> {
            // Every inspection fails, and the error names only the file's name, not its folder.
            throw ConversionError::unsupportedInput(file.filename().string());
        },
        .startWatching = [](const fs::path&, WatchFolderService::NewFilesCallback) {},
        .stopWatching = [] {},
        .markIgnoredOutput = [](const fs::path&) {},
        .ffmpegAvailable = [] { return true; },
        .chooseMedia = [](const std::string&) { return std::vector<fs::path>{}; },
        .chooseFolder = [](const std::string&) { return std::optional<fs::path>{}; },
        .reveal = [](const fs::path&) {},
        .saveBookmark = [](const fs::path&) {},
        .releaseIdleMemory = [] {},
        .logger = nullptr,
        .toastDelay = std::chrono::milliseconds(600'000),
    };
}

// Owns the model the page's views stand on and takes the views down before it.
class ModelPage final : public QWidget {
public:
    // The model is built before any view exists. The layout has no margins, so the single content
    // widget fills the page edge to edge.
    ModelPage() : model(std::make_unique<ConverterViewModel>(galleryCollaborators())) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
    }
    // The views are deleted here, while the model still exists. Members are destroyed after this
    // body runs and the QWidget base deletes its children only after that, so without this loop
    // the views would outlive the model they read. The layout is not a QWidget, so it is not
    // touched.
    ~ModelPage() override {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            delete child;
        }
    }
    // The layout reparents the content to this page, which is why the destructor finds it as a
    // direct child.
    void setContent(QWidget* content) { layout()->addWidget(content); }

    // This is the page's only owner of the model; page builders reach it through page->model.
    std::unique_ptr<ConverterViewModel> model;
};

// Each job gets a fresh random id, a creation time of now, and a copy of the model's current
// options for its kind. Changing job.options afterwards therefore alters that job alone, not the
// model.
MediaJob makeJob(ConverterViewModel& model, const fs::path& source, MediaKind kind, std::optional<MediaMetadata> metadata,
                 JobStatus status) {
    return MediaJob(quilkit::Uuid::random(), source, kind, std::move(metadata), model.currentOptions(kind, std::nullopt),
                    std::move(status), std::chrono::system_clock::now());
}

// The output path is the source path with its extension swapped for the target format's. For
// example, meadow-walk.jpg with a PNG target keeps its folder and stem but takes PNG's extension.
// The elapsed time (1.2 s), the engine and the stripped-metadata flag are the same for every
// result.
ConversionResult resultOf(const MediaJob& job, std::int64_t original, std::int64_t output) {
    fs::path out = job.sourceURL();
    out.replace_extension(job.options.targetFormat.fileExtension());
    return ConversionResult{.jobID = job.id(),
                            .sourceURL = job.sourceURL(),
                            .outputURL = out,
                            .targetFormat = job.options.targetFormat,
                            .originalBytes = original,
                            .outputBytes = output,
                            .durationElapsedSeconds = 1.2,
                            .engineName = "libvips",
                            .metadataStripped = true};
}

// Selects which queue and which extra model state a workspace page gets.
enum class Mood { empty, running, finished };

// Only running and finished moods reach this function, because workspacePage skips the call for an
// empty queue. Anything past the running branch therefore builds the finished queue. Both queues
// hold at least five jobs.
std::vector<MediaJob> sampleQueue(ConverterViewModel& model, Mood mood) {
    const fs::path coast = samplePicture("Coastline at dusk 2024-06-14.jpg", QColor(40, 70, 150), QColor(240, 150, 90),
                                         QColor(255, 230, 150));
    const fs::path sky = samplePicture("IMG_4031.jpg", QColor(70, 140, 230), QColor(170, 215, 250), QColor(255, 255, 255));
    const fs::path meadow = samplePicture("meadow-walk.jpg", QColor(120, 180, 240), QColor(90, 170, 90), QColor(255, 250, 210));
    // One metadata value is shared by the three photo jobs, so their rows show the same size and
    // dimensions.
    const MediaMetadata photo{.fileSizeBytes = 4'812'331, .width = 4032, .height = 3024, .hasExifOrGPS = true,
                              .codecSummary = "JPEG"};
    const MediaMetadata clip{.fileSizeBytes = 182'400'112, .width = 3840, .height = 2160, .durationSeconds = 94.4,
                             .codecSummary = "HEVC / AAC", .frameRate = 30};
    const MediaMetadata voice{.fileSizeBytes = 38'220'004, .durationSeconds = 1834, .codecSummary = "PCM 48 kHz"};

    MediaJob first = makeJob(model, coast, MediaKind::image, photo, JobStatus::queued());
    MediaJob second = makeJob(model, fs::path("/home/user/Videos/Drone flight over the fjord.mov"), MediaKind::video, clip,
                              JobStatus::queued());
    MediaJob third = makeJob(model, sky, MediaKind::image, photo, JobStatus::queued());
    MediaJob fourth = makeJob(model, fs::path("/home/user/Audio/Interview take 3.wav"), MediaKind::audio, voice,
                              JobStatus::queued());
    // This job has no metadata and is still being inspected, so its row shows a job whose details
    // are not known yet.
    MediaJob fifth = makeJob(model, meadow, MediaKind::image, std::nullopt, JobStatus::inspecting());
    // These formats are set after makeJob copied the model's options, so the video and audio rows
    // show these targets instead of the model's current ones.
    second.options.targetFormat = TargetFormat::mp4H264;
    fourth.options.targetFormat = TargetFormat::m4aAAC;
    // Running queue, six jobs: the first is done, the second is at 42 %, the third and fourth are
    // queued, and the fifth and sixth are still being inspected.
    if (mood == Mood::running) {
        first.status = JobStatus::completed(resultOf(first, 4'812'331, 912'044));
        second.status = JobStatus::converting(0.42);
        // An .ogg may hold a film or a sound: until its inspection answers, its row claims neither.
        MediaJob sixth = makeJob(model, fs::path("/home/user/Audio/Field recording.ogg"), MediaKind::audio, std::nullopt,
                                 JobStatus::inspecting());
        return {first, second, third, fourth, fifth, sixth};
    }
    // Finished queue: the fifth job, still being inspected, is left out. Three jobs completed, the
    // audio job failed, and the PNG job completed, giving four converted and one failed, the same
    // counts the finished page's toast reports.
    first.status = JobStatus::completed(resultOf(first, 4'812'331, 912'044));
    second.status = JobStatus::completed(resultOf(second, 182'400'112, 41'207'880));
    third.status = JobStatus::completed(resultOf(third, 4'108'553, 877'120));
    // The message is picked in the model's language when the queue is built, so the language has
    // to be set beforehand, as workspacePage does.
    fourth.status = JobStatus::failed(quilkit::quilText("The audio track could not be read (unsupported sample format).",
                                                        "Ses izi okunamadı (desteklenmeyen örnekleme biçimi).",
                                                        model.language()));
    // This row reuses the meadow picture. Its output is larger than its source (812 000 to 1 230
    // 500 bytes), so the queue shows a file that grew.
    MediaJob png = makeJob(model, meadow, MediaKind::image, photo, JobStatus::queued());
    png.options.targetFormat = TargetFormat::png;
    png.status = JobStatus::completed(resultOf(png, 812'000, 1'230'500));
    return {first, second, third, fourth, png};
}

// Builds a single workspace page. The language is set first, so the sample queue's failure text
// matches it. The empty mood leaves the queue unset and selects nothing.
quilgallery::GalleryShot workspacePage(Mood mood, QuilLanguage language, QSize size) {
    auto page = std::make_unique<ModelPage>();
    ConverterViewModel& model = *page->model;
    model.setLanguage(language);
    // The toast is cleared so that a page shows one only if the finished mood sets it below.
    model.setToastMessage(std::nullopt);
    if (mood != Mood::empty) {
        model.setJobs(sampleQueue(model, mood));
        // Selects the second job, the video. Both queues have at least five jobs, so index 1
        // always exists.
        model.setSelectedJobID(model.jobs()[1].id());
    }
    if (mood == Mood::running) {
        model.setIsConverting(true);
    }
    // The view is created after the jobs are in place, and before the finished mood's watch folder
    // and toast are set on the model.
    page->setContent(new MainWorkspaceView(model));
    if (mood == Mood::finished) {
        model.setWatchFolderURL(fs::path("/home/user/Pictures/Camera Uploads"));
        model.setIsWatchingFolder(true);
        // The text's counts match the finished queue: four completed and one failed.
        model.showToast(model.text("Converted 4 files, 1 failed.", "4 dosya dönüştürüldü, 1 hata."), false);
    }
    // Thumbnails decode on threads of their own and the toast slides in: wait for both.
    return {.widget = std::move(page), .size = size, .prepare = [](QWidget&) { QTest::qWait(700); }};
}

// The same window mirrored, as a right-to-left desktop lays it out.
quilgallery::GalleryShot mirroredWorkspacePage(Mood mood, QSize size) {
    // The direction is set on the page after it is built. Qt passes a layout direction down to
    // child widgets that have not set one of their own.
    quilgallery::GalleryShot shot = workspacePage(mood, QuilLanguage::en, size);
    shot.widget->setLayoutDirection(Qt::RightToLeft);
    return shot;
}

// A drag of files hovering over a queue: the drop target hides the rows beneath it.
quilgallery::GalleryShot dropTargetPage(QSize size) {
    quilgallery::GalleryShot shot = workspacePage(Mood::running, QuilLanguage::en, size);
    // This replaces workspacePage's prepare and repeats its 700 ms wait before setting the
    // highlight. findChild searches the whole tree; if no workspace view is found, the capture
    // shows the queue without a highlight.
    shot.prepare = [](QWidget& window) {
        QTest::qWait(700);
        if (auto* workspace = window.findChild<MainWorkspaceView*>()) {
            workspace->dropHighlight().setIsTargeted(true);
        }
    };
    return shot;
}

// The tray's quick panel with a preset chosen, at the width the tray gives it.
quilgallery::GalleryShot trayPanelPage(QuilLanguage language) {
    auto page = std::make_unique<ModelPage>();
    ConverterViewModel& model = *page->model;
    model.setLanguage(language);
    model.setToastMessage(std::nullopt);
    // The toast is cleared again after the preset is applied, so the panel shows no toast whatever
    // applying the preset set.
    model.applyPreset(ConversionPreset::whatsappDiscord16MB);
    model.setToastMessage(std::nullopt);
    // The panel's callback does nothing here.
    auto* panel = new MenuBarQuickView(model, [] {});
    page->setContent(panel);
    // The size hint is read after the panel joins the page's layout, and it becomes the window's
    // size.
    return {.widget = std::move(page), .size = panel->sizeHint()};
}

// Only the inspector is shown, inside a padded ground. The GIF page also gets a long output
// folder, so the capture shows how a long path is laid out.
quilgallery::GalleryShot inspectorPage(TargetFormat format, bool targetSize) {
    auto page = std::make_unique<ModelPage>();
    ConverterViewModel& model = *page->model;
    model.setLanguage(QuilLanguage::en);
    model.setToastMessage(std::nullopt);
    model.setTargetFormat(format);
    model.setTargetSizeEnabled(targetSize);
    if (format == TargetFormat::gif) {
        model.setOutputDirectoryURL(fs::path("/home/user/Pictures/Converted for the family album of 2024"));
    }
    auto* ground = new quilkit::QuilGroundBackground(quilkit::QuilProductPalette::deepCobalt);
    auto* box = new QVBoxLayout(ground);
    // 14 px on each side, which is the extra 28 px added to the window's width below.
    box->setContentsMargins(14, 14, 14, 14);
    auto* inspector = new SettingsInspectorView(model);
    inspector->setFixedWidth(MainWorkspaceView::inspectorWidth);
    box->addWidget(inspector);
    page->setContent(ground);
    return {.widget = std::move(page), .size = {MainWorkspaceView::inspectorWidth + 28, 860}};
}

// The format menu open over the inspector, taken from the X screen (the menu is a window).
quilgallery::GalleryShot formatMenuPage() {
    // Reuses the MP4 inspector page in a shorter window, 620 px high.
    quilgallery::GalleryShot shot = inspectorPage(TargetFormat::mp4H264, false);
    shot.size = {MainWorkspaceView::inspectorWidth + 28, 620};
    // A shot that needs a screen is skipped unless the app runs on X11.
    shot.needsScreen = true;
    shot.prepare = [](QWidget& window) {
        // The picker is found by its object name; if it is missing, no popup opens and the capture
        // shows the bare inspector.
        if (auto* picker = window.findChild<QComboBox*>(QStringLiteral("formatPicker"))) {
            picker->showPopup();
        }
    };
    // The screen is grabbed while the popup is open, and the popup is closed afterwards so it does
    // not linger over the next page.
    shot.capture = [](QWidget& window) {
        QImage image = quilgallery::captureScreen(window, 0);
        if (auto* picker = window.findChild<QComboBox*>(QStringLiteral("formatPicker"))) {
            picker->hidePopup();
        }
        return image;
    };
    return shot;
}

// All pages register during static initialisation; a name already taken aborts. The loops make 3
// moods × 2 languages × 2 sizes = 12 pages (for example workspace-running-tr-1140x730) and three
// mirrored pages; seven more are added singly, 22 in all.
[[maybe_unused]] const bool registered = [] {
    const std::pair<Mood, const char*> moods[] = {
        {Mood::empty, "empty"}, {Mood::running, "running"}, {Mood::finished, "finished"}};
    const std::pair<QuilLanguage, const char*> languages[] = {{QuilLanguage::en, "en"}, {QuilLanguage::tr, "tr"}};
    for (const auto& [mood, moodName] : moods) {
        for (const auto& [language, code] : languages) {
            for (const QSize size : {QSize(960, 620), QSize(1140, 730)}) {
                const std::string name = std::string("workspace-") + moodName + "-" + code + "-" +
                                         std::to_string(size.width()) + "x" + std::to_string(size.height());
                quilgallery::GalleryRegistry::add(name, [mood, language, size] { return workspacePage(mood, language, size); });
            }
        }
    }
    // Mirrored pages exist only in English and only at 960x620.
    for (const auto& [mood, moodName] : moods) {
        quilgallery::GalleryRegistry::add(std::string("workspace-") + moodName + "-en-rtl-960x620",
                                          [mood] { return mirroredWorkspacePage(mood, QSize(960, 620)); });
    }
    quilgallery::GalleryRegistry::add("workspace-drop-target-en-960x620", [] { return dropTargetPage(QSize(960, 620)); });
    quilgallery::GalleryRegistry::add("tray-panel-en", [] { return trayPanelPage(QuilLanguage::en); });
    quilgallery::GalleryRegistry::add("tray-panel-tr", [] { return trayPanelPage(QuilLanguage::tr); });
    quilgallery::GalleryRegistry::add("inspector-jpg", [] { return inspectorPage(TargetFormat::jpg, false); });
    quilgallery::GalleryRegistry::add("inspector-mp4H264-target", [] { return inspectorPage(TargetFormat::mp4H264, true); });
    quilgallery::GalleryRegistry::add("inspector-gif", [] { return inspectorPage(TargetFormat::gif, false); });
    quilgallery::GalleryRegistry::add("inspector-format-menu", &formatMenuPage);
    return true;
}();

} // namespace
