#pragma once

#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/BatchConversionSummary.hpp"
#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"
#include "QuilConvertCore/Queue/WatchFolderService.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quilconvert {

// Everything ConverterViewModel reaches outside itself, as one call per duty, so tests can put
// stand-ins in place of the conversion core, the folder watcher, the dialogs and the desktop.
// makeDefault() wires the real ones. A plain record; which thread runs each call is noted on it.
struct ConverterViewModelCollaborators {
    using EventCallback = ConversionCoordinatorService::EventCallback;
    using JobStops = ConversionCoordinatorService::JobStops;
    using ConvertBatch = std::function<BatchConversionSummary(const std::vector<MediaJob>& jobs, int maxConcurrency,
                                                              const EventCallback& onEvent, std::stop_token stop,
                                                              const JobStops& jobStops)>;

    // Runs one batch to its end: convertBatch(jobs, maxConcurrency, onEvent, stop, jobStops), as
    // ConversionCoordinatorService::convertBatch does: `stop` stops the batch, a token of
    // `jobStops` its one job. Called on the batch's own thread; `onEvent` may be called from any
    // thread. Must not throw. A job reports Failed only for a failure of its own, never for
    // having been stopped.
    ConvertBatch convertBatch;
    // Reads one file's kind and facts; called on an inspection thread. May throw.
    std::function<std::pair<MediaKind, MediaMetadata>(const std::filesystem::path& file, std::stop_token stop)> inspect;

    // The folder watcher: start (replacing any watch; throws when the folder cannot be watched),
    // stop, and mark an output it must never report. Called on the GUI thread, except
    // markIgnoredOutput, which any thread may call. The callback runs on the watcher's own thread.
    std::function<void(const std::filesystem::path& folder, WatchFolderService::NewFilesCallback onNewFiles)>
        startWatching;
    std::function<void()> stopWatching;
    std::function<void(const std::filesystem::path& output)> markIgnoredOutput;

    // Whether an ffmpeg executable can be found now. GUI thread.
    std::function<bool()> ffmpegAvailable;

    // Modal panels, GUI thread. chooseMedia gives the chosen files and folders (empty when
    // cancelled); chooseFolder one folder or none. Each gets the text of its accept button.
    std::function<std::vector<std::filesystem::path>(const std::string& acceptText)> chooseMedia;
    std::function<std::optional<std::filesystem::path>(const std::string& acceptText)> chooseFolder;

    // Shows a file in the desktop's file manager, never opening the file itself. GUI thread.
    std::function<void(const std::filesystem::path& file)> reveal;
    // Remembers a folder the user chose; throws when it cannot. GUI thread.
    std::function<void(const std::filesystem::path& folder)> saveBookmark;

    // Gives memory the app no longer uses back to the system; called on the GUI thread once no
    // batch or inspection runs (a batch ended, jobs were cleared).
    std::function<void()> releaseIdleMemory;

    // Receives the launch line and every toast. Must outlive the view model.
    quilkit::QuilAppLogger* logger = nullptr;
    // How long a toast stays after the last one was shown.
    std::chrono::milliseconds toastDelay{3200};

    // convertBatch over the conversion core's engines: one coordinator of `engines`, except that
    // an ffmpeg job stopped while its child runs ends cancelled. The core reports that job failed
    // with the process runner's "Operation cancelled."; a failure for any other reason stays a
    // failure with its own message, before or after a stop.
    static ConvertBatch coordinatorBatch(ConversionCoordinatorService::Collaborators engines);

    // The real ones: one batch coordinator over the media inspector, the libvips and libavcodec
    // engines and the ffmpeg adapter (ffmpeg looked up on every use), whose writers first mark
    // their output with the folder watcher (debounce 0.3 s) so it is never reported as new; the
    // bookmark store under "com.lumigrove.quilconvert.bookmarks" in the standard defaults;
    // non-native file dialogs; the shared "QuilConvert" logger. Call on the GUI thread.
    static ConverterViewModelCollaborators makeDefault();
};

} // namespace quilconvert
