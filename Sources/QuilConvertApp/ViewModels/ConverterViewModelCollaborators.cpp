/*
 * Builds the collaborators that ConverterViewModel calls outside itself. coordinatorBatch wraps
 * the engines' ffmpeg call so that a process cancelled by the job's own stop ends as a
 * cancellation, then hands that to one coordinator. makeDefault creates one folder watcher and
 * shares it among the three writers and the watch calls, so every output a writer marks is one the
 * same watcher skips. The inspector and engines are copied into each lambda that uses them, and
 * shared objects live as long as any copy of the record.
 */
#include "QuilConvertApp/ViewModels/ConverterViewModelCollaborators.hpp"

#include "QuilConvertApp/Views/MediaFileDialog.hpp"
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilKit/System/Platform/QuilSecurityBookmarkStore.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilFileManager.hpp"

#include <malloc.h>
#include <memory>

namespace quilconvert {

namespace fs = std::filesystem;

ConverterViewModelCollaborators::ConvertBatch
ConverterViewModelCollaborators::coordinatorBatch(ConversionCoordinatorService::Collaborators engines) {
    // The original ffmpeg call is moved into the wrapper's capture, so the coordinator only ever
    // sees the wrapped one.
    engines.convertFFmpeg = [convert = std::move(engines.convertFFmpeg)](
                                const fs::path& source, const fs::path& output, const ConversionOptions& options,
                                std::optional<double> durationSeconds, const ProgressCallback& onProgress,
                                std::stop_token stop) {
        try {
            return convert(source, output, options, durationSeconds, onProgress, stop);
        } catch (const quilkit::QuilProcessError& error) {
            // The runner ends the child with this error only because the job was stopped.
            if (error.kind() == quilkit::QuilProcessError::Kind::cancelled && stop.stop_requested()) {
                // Both tests are needed: a cancelled process error while this job's stop was not
                // requested stays a failure, and any other error kind after a stop keeps its own
                // message.
                throw quilkit::CancellationError();
            }
            // A bare rethrow keeps the exception's dynamic type and message for the coordinator.
            throw;
        }
    };
    // Held by shared_ptr because the returned std::function can be copied; every copy then drives
    // this one coordinator.
    const auto coordinator = std::make_shared<ConversionCoordinatorService>(std::move(engines));
    return [coordinator](const std::vector<MediaJob>& jobs, int maxConcurrency, const EventCallback& onEvent,
                         std::stop_token stop, const JobStops& jobStops) {
        return coordinator->convertBatch(jobs, maxConcurrency, onEvent, stop, jobStops);
    };
}

// Only the engines' collaborators are built first; everything else is filled into the returned
// record, with its fields initialized in their declared order as designated initializers require.
ConverterViewModelCollaborators ConverterViewModelCollaborators::makeDefault() {
    // The watcher is created once and captured by every lambda below, so marking, starting and
    // stopping all reach the same instance.
    const auto watcher = std::make_shared<WatchFolderService>(0.3);
    // Captured by copy twice: the batch's inspect keeps only the metadata half of the pair, while
    // the view model's inspect returns the kind as well.
    const MediaInspectorService inspector;
    const NativeImageEngine imageEngine;
    const NativeAVEngine avEngine;
    const FFmpegEngineAdapter ffmpegAdapter;

    // Each writer marks its output before writing it: marked only once the result has hopped to
    // the GUI thread, an output written into the watched folder would be reported as new while
    // the GUI is busy, and converted again.
    ConvertBatch convertBatch = coordinatorBatch(ConversionCoordinatorService::Collaborators{
        .inspect = [inspector](const fs::path& source,
                               std::stop_token stop) { return inspector.inspect(source, stop).second; },
        .convertImage =
            [watcher, imageEngine](const fs::path& source, const fs::path& output, const ConversionOptions& options,
                                   const ProgressCallback& onProgress, std::stop_token stop) {
                // Marked before the engine starts writing, so a watch report raised while the
                // output is still being written already finds it ignored.
                watcher->markIgnoredOutput(output);
                return imageEngine.convert(source, output, options, onProgress, stop);
            },
        .convertAudioVideo =
            [watcher, avEngine](const fs::path& source, const fs::path& output, const ConversionOptions& options,
                                const ProgressCallback& onProgress, std::stop_token stop) {
                // Marked first for the same reason as the image writer.
                watcher->markIgnoredOutput(output);
                return avEngine.convert(source, output, options, onProgress, stop);
            },
        .convertFFmpeg =
            [watcher, ffmpegAdapter](const fs::path& source, const fs::path& output, const ConversionOptions& options,
                                     std::optional<double> durationSeconds, const ProgressCallback& onProgress,
                                     std::stop_token stop) {
                // Marked first as well; this call runs inside coordinatorBatch's cancellation
                // wrapper.
                watcher->markIgnoredOutput(output);
                return ffmpegAdapter.convert(source, output, options, durationSeconds, onProgress, stop);
            },
    });
    // Shared so that the bookmark store outlives this function inside the saveBookmark lambda.
    const auto bookmarks = std::make_shared<quilkit::QuilSecurityBookmarkStore>(
        "com.lumigrove.quilconvert.bookmarks", quilkit::QuilDefaults::standard());

    return ConverterViewModelCollaborators{
        .convertBatch = std::move(convertBatch),
        .inspect = [inspector](const fs::path& file, std::stop_token stop) { return inspector.inspect(file, stop); },
        .startWatching = [watcher](const fs::path& folder,
                                   WatchFolderService::NewFilesCallback onNewFiles) {
            // The callback is moved on to the watcher, which runs it on its own thread.
            watcher->startWatching(folder, std::move(onNewFiles));
        },
        .stopWatching = [watcher] { watcher->stopWatching(); },
        .markIgnoredOutput = [watcher](const fs::path& output) { watcher->markIgnoredOutput(output); },
        .ffmpegAvailable = [ffmpegAdapter] { return ffmpegAdapter.isAvailable(); },
        .chooseMedia = [](const std::string& acceptText) { return MediaFileDialog::chooseMedia(acceptText); },
        .chooseFolder = [](const std::string& acceptText) { return MediaFileDialog::chooseFolder(acceptText); },
        .reveal = [](const fs::path& file) { quilkit::QuilFileManager::reveal(file); },
        .saveBookmark = [bookmarks](const fs::path& folder) { bookmarks->saveBookmark(folder); },
        // A batch leaves hundreds of megabytes free in the allocator's arenas (decoded pictures,
        // encoder frames, one arena per worker thread); without a trim the app keeps them for
        // as long as it runs.
        .releaseIdleMemory = [] { malloc_trim(0); },
        .logger = &quilkit::QuilAppLogger::shared("QuilConvert"),
        .toastDelay = std::chrono::milliseconds(3200),
    };
}

} // namespace quilconvert
