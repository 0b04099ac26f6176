#pragma once

#include "QuilConvertApp/ViewModels/ConverterViewModelCollaborators.hpp"
#include "QuilConvertCore/Models/BitratePlan.hpp"
#include "QuilConvertCore/Models/ConversionEvent.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/ConversionPreset.hpp"
#include "QuilConvertCore/Models/ConversionResult.hpp"
#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quilconvert {

// The desktop converter's one state object: the job queue, every conversion setting, the
// interface language of the app's texts, the toast banner, the output and watched folders; and
// the operations the views, commands and the watched folder call.
//
// Confined to the GUI thread: construct, call and destroy it there. The slow work runs on
// threads it starts and owns: one per addFiles call inspects its files one after another; one
// per batch runs the conversion core, cancelled through its own stop source. Their results, the
// batch's events and the folder watcher's reports reach the model only as queued calls on the
// GUI thread, so every change below happens there. shutdown() (also run by the destructor)
// stops and joins all of them.
//
// Each published property `x` has a getter `x()`, a setter `setX` and a signal `xChanged`,
// emitted after a change (setters of an equal value emit nothing). The queue also reports single
// rows, so a list can repaint one row per event: jobsInserted(first, last), jobChanged(row),
// jobRemoved(row) and jobsReset(), each followed by jobsChanged().
class ConverterViewModel final : public QObject {
    Q_OBJECT
public:
    using Collaborators = ConverterViewModelCollaborators;

    // The real collaborators (Collaborators::makeDefault()).
    explicit ConverterViewModel(QObject* parent = nullptr);
    // Injected collaborators; a missing logger means the shared "QuilConvert" one.
    explicit ConverterViewModel(Collaborators collaborators, QObject* parent = nullptr);
    ~ConverterViewModel() override;

    ConverterViewModel(const ConverterViewModel&) = delete;
    ConverterViewModel& operator=(const ConverterViewModel&) = delete;

    // --- Published properties ---------------------------------------------------------------
    const std::vector<MediaJob>& jobs() const { return jobs_; }
    void setJobs(std::vector<MediaJob> jobs);
    const std::optional<quilkit::Uuid>& selectedJobID() const { return selectedJobID_; }
    void setSelectedJobID(std::optional<quilkit::Uuid> id);
    std::optional<ConversionPreset> selectedPreset() const { return selectedPreset_; }
    void setSelectedPreset(std::optional<ConversionPreset> preset);
    TargetFormat targetFormat() const { return targetFormat_; }
    void setTargetFormat(TargetFormat format);
    double quality() const { return quality_; }
    void setQuality(double quality);
    // Every assignment, an equal one included, brings customMaxDimensionText in step.
    std::optional<int> maxDimension() const { return maxDimension_; }
    void setMaxDimension(std::optional<int> maxDimension);
    const std::string& customMaxDimensionText() const { return customMaxDimensionText_; }
    void setCustomMaxDimensionText(std::string text);
    bool targetSizeEnabled() const { return targetSizeEnabled_; }
    void setTargetSizeEnabled(bool enabled);
    double targetSizeMB() const { return targetSizeMB_; }
    void setTargetSizeMB(double megabytes);
    bool stripMetadata() const { return stripMetadata_; }
    void setStripMetadata(bool strip);
    int audioBitrateKbps() const { return audioBitrateKbps_; }
    void setAudioBitrateKbps(int kbps);
    double gifFPS() const { return gifFPS_; }
    void setGifFPS(double fps);
    double gifMaxDurationSeconds() const { return gifMaxDurationSeconds_; }
    void setGifMaxDurationSeconds(double seconds);
    const std::optional<std::filesystem::path>& outputDirectoryURL() const { return outputDirectoryURL_; }
    void setOutputDirectoryURL(std::optional<std::filesystem::path> folder);
    const std::optional<std::filesystem::path>& watchFolderURL() const { return watchFolderURL_; }
    void setWatchFolderURL(std::optional<std::filesystem::path> folder);
    bool isWatchingFolder() const { return isWatchingFolder_; }
    void setIsWatchingFolder(bool watching);
    bool isConverting() const { return isConverting_; }
    void setIsConverting(bool converting);
    // Its setter is the setLanguage operation below.
    quilkit::QuilLanguage language() const { return language_; }
    bool ffmpegAvailable() const { return ffmpegAvailable_; }
    void setFfmpegAvailable(bool available);
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    void setToastMessage(std::optional<std::string> message);
    bool toastIsError() const { return toastIsError_; }
    void setToastIsError(bool isError);
    bool showVersionLogsSheet() const { return showVersionLogsSheet_; }
    void setShowVersionLogsSheet(bool show);

    // --- Plain members ------------------------------------------------------------------------
    const quilkit::QuilAppVersion& appVersion() const { return appVersion_; }
    quilkit::QuilAppLogger& appLogger() const { return *logger_; }

    // --- Derived values (computed on each read) -----------------------------------------------
    std::vector<ConversionResult> completedResults() const;
    int completedCount() const;
    int queuedCount() const;
    int failedCount() const;
    std::int64_t totalOriginalBytes() const;
    std::int64_t totalOutputBytes() const;
    // Negative when the outputs are larger.
    std::int64_t totalSavedBytes() const;
    // 0 when nothing was converted from a non-empty source.
    double totalSavingsPercent() const;
    // Why the job's file could not be inspected, once its inspection has failed; none while it
    // is being inspected, after a successful inspection, and for a job not in the queue. The job
    // itself stays queued: a batch inspects it again and reports the failure then.
    std::optional<std::string> inspectionFailure(const quilkit::Uuid& id) const;
    // Whether the job's kind is still open: films and sounds both wear its name (.ogg) and its
    // inspection has not answered yet. False for a job not in the queue.
    bool isKindPending(const quilkit::Uuid& id) const;
    // The selected job, else the first; none for an empty queue.
    std::optional<MediaJob> selectedJob() const;
    std::optional<MediaKind> dominantMediaKind() const;
    // The plan the settings show in target-size mode for an MP4, MKV or WebM target; none
    // otherwise. Uses the selected job's duration, 60 s while it is unknown.
    std::optional<BitratePlan> liveBitratePreview() const;

    // --- Settings, language, toasts -----------------------------------------------------------
    // The English or Turkish text for the model's language.
    std::string text(std::string_view en, std::string_view tr) const;
    // Logs the message (error or info, category "converter") and shows it until the toast delay
    // has passed after the last toast.
    void showToast(const std::string& message, bool isError);
    // The error toast for a feedback page that no browser could open (a feedback button's
    // browserUnavailable), so the click is never met with nothing.
    void reportNoBrowserForFeedback();
    // Switches the app's texts, stores the preference and toasts the language's name. A
    // preference that cannot be stored is logged; the language changes all the same.
    void setLanguage(quilkit::QuilLanguage language);
    // English to Turkish, anything else to English.
    void toggleLanguage();
    // Fills the settings in from the preset for the dominant kind and toasts it. While the
    // selected job's kind is pending, the preset applies again, silently, once that job's kind is
    // known, unless the settings were edited or another preset chosen in between.
    void applyPreset(ConversionPreset preset);
    // A setting was edited by hand: no preset, and the queued jobs follow the settings.
    void markCustomSettings();
    // Gives every queued job the current settings; a job added with its own output folder keeps
    // it. A job handed to a batch that has not ended keeps the options it is converted with,
    // so its row never shows settings other than those of its file.
    void syncQueuedJobsToCurrentSettings();
    void refreshFFmpegAvailability();
    ConversionOptions currentOptions(MediaKind kind,
                                     const std::optional<std::filesystem::path>& overrideOutputDir) const;
    // The current settings for `job`'s kind, with the output folder it was added with, if any.
    ConversionOptions currentOptions(const MediaJob& job) const;

    // --- Queue, batch, folders ----------------------------------------------------------------
    // Queues the supported media among `urls` (files, and folders one level deep, hidden entries
    // skipped) and inspects them on a thread of their own; with `autoConvert` a batch starts once
    // they are inspected, unless one runs. `customOutputDir` stays the new jobs' output folder.
    void addFiles(const std::vector<std::filesystem::path>& urls, bool autoConvert,
                  std::optional<std::filesystem::path> customOutputDir);
    void chooseFilesPanel();
    // Runs every pending job (queued, failed or cancelled, and not still held by an earlier
    // batch that has not ended) in one batch on a thread of its own.
    void startConversion();
    // Stops the running batch: no further job starts; running ones end at their next
    // cancellation point. The batch's own end still reports its summary. A job that fails for
    // a reason of its own after the stop still fails, with its message.
    void cancelConversion();
    // Removes the job's rows. A job a batch converts, or has yet to, is stopped: it writes no
    // output and the batch's summary leaves it out.
    void removeJob(const quilkit::Uuid& id);
    void clearCompleted();
    // Cancels a running batch, then removes every row (their jobs stopped as removeJob's are).
    void clearAll();
    void revealInFileManager(const std::filesystem::path& url);
    void chooseOutputFolderPanel();
    void resetOutputFolderToSource();
    void chooseWatchFolderPanel();
    void toggleWatchFolder();

    // Stops every batch, inspection and the watcher and waits for their threads, so no ffmpeg
    // child or temporary file outlives it. Later reports are dropped; idempotent.
    void shutdown();

Q_SIGNALS:
    void jobsChanged();
    void jobsInserted(int first, int last);
    void jobChanged(int row);
    void jobRemoved(int row);
    void jobsReset();
    void selectedJobIDChanged();
    void selectedPresetChanged();
    void targetFormatChanged();
    void qualityChanged();
    void maxDimensionChanged();
    void customMaxDimensionTextChanged();
    void targetSizeEnabledChanged();
    void targetSizeMBChanged();
    void stripMetadataChanged();
    void audioBitrateKbpsChanged();
    void gifFPSChanged();
    void gifMaxDurationSecondsChanged();
    void outputDirectoryURLChanged();
    void watchFolderURLChanged();
    void isWatchingFolderChanged();
    void isConvertingChanged();
    void languageChanged();
    void ffmpegAvailableChanged();
    void toastMessageChanged();
    void toastIsErrorChanged();
    void showVersionLogsSheetChanged();

private:
    class Mailbox;
    struct Batch {
        std::uint64_t generation = 0;
        // Jobs handed to this batch; not pending again until it has ended. Each has a stop of its
        // own, for when its row is removed.
        std::unordered_set<quilkit::Uuid> jobIDs;
        std::unordered_map<quilkit::Uuid, std::stop_source> jobStops;
        // Jobs whose rows were removed before the batch reported their end: stopped, and left
        // out of the batch's summary toast, which counts only what the queue still shows.
        std::unordered_set<quilkit::Uuid> removedIDs;
        // Jobs that were converting when the batch was cancelled: their rows read cancelled at
        // once, while their engines may still be finishing a step they cannot break off (a HEIC
        // encode takes seconds). Only the job's own end changes such a row again.
        std::unordered_set<quilkit::Uuid> windingDownIDs;
        std::jthread thread;
    };
    struct Inspection {
        std::uint64_t number = 0;
        std::jthread thread;
    };

    std::vector<std::filesystem::path> expandMediaURLs(const std::vector<std::filesystem::path>& urls) const;
    void handleConversionEvent(const ConversionEvent& event);
    void finishBatch(std::uint64_t generation, const BatchConversionSummary& summary);
    // The inspection's facts, and its kind where the streams told more than the name.
    void applyMetadata(const quilkit::Uuid& id, MediaKind kind, const MediaMetadata& metadata);
    void applyInspectionFailure(const quilkit::Uuid& id, std::string message);
    // The first file of an empty queue sets a target its kind takes, when the current one does not.
    void chooseTargetForFirstKind(MediaKind kind);
    // Chooses the target the awaited first job's kind takes, once its inspection has answered.
    void settleAwaitedKind(const quilkit::Uuid& id, MediaKind kind);
    // Sets every setting the preset fills in for the dominant kind; no toast.
    void fillFromPreset(ConversionPreset preset);
    // Applies the preset chosen while this job's kind was open again, now that it is known.
    void settleAwaitedPreset(const quilkit::Uuid& id);
    void finishInspection(std::uint64_t number, bool autoConvert);
    void startWatchingCurrentFolder();
    void saveBookmark(const std::filesystem::path& folder);
    std::optional<std::size_t> rowOf(const quilkit::Uuid& id) const;
    void setJobStatus(std::size_t row, JobStatus status);
    void removeRow(std::size_t row);
    // Stops the job of a row about to be removed, when a batch still runs it or has yet to.
    void stopRemovedJob(const MediaJob& job);
    // Whether an unfinished batch holds the job (handed over, its end not yet reported).
    bool isHeldByBatch(const quilkit::Uuid& id) const;
    // Whether the job's row reads cancelled while its engine still finishes (see Batch).
    bool isWindingDown(const quilkit::Uuid& id) const;
    // Shows the toast and logs it at `level`.
    void presentToast(const std::string& message, bool isError, quilkit::QuilLogLevel level);
    // Hands freed memory back once nothing runs: no batch and no inspection.
    void releaseMemoryIfIdle();
    void storeLanguagePreference(quilkit::QuilLanguage language);

    Collaborators collaborators_;
    quilkit::QuilAppLogger* logger_;
    std::shared_ptr<Mailbox> mailbox_;
    bool isShutDown_ = false;

    std::vector<MediaJob> jobs_;
    std::optional<quilkit::Uuid> selectedJobID_;
    std::optional<ConversionPreset> selectedPreset_ = ConversionPreset::webSEO;
    TargetFormat targetFormat_ = TargetFormat::jpg;
    double quality_ = 0.8;
    std::optional<int> maxDimension_ = 1920;
    std::string customMaxDimensionText_ = "1920";
    bool targetSizeEnabled_ = false;
    double targetSizeMB_ = 15.5;
    bool stripMetadata_ = true;
    int audioBitrateKbps_ = 192;
    double gifFPS_ = 12.0;
    double gifMaxDurationSeconds_ = 15.0;
    std::optional<std::filesystem::path> outputDirectoryURL_;
    std::optional<std::filesystem::path> watchFolderURL_;
    bool isWatchingFolder_ = false;
    bool isConverting_ = false;
    quilkit::QuilLanguage language_;
    bool ffmpegAvailable_ = false;
    std::optional<std::string> toastMessage_;
    bool toastIsError_ = false;
    bool showVersionLogsSheet_ = false;

    quilkit::QuilAppVersion appVersion_;
    // The output folder each job was given when it was added, kept across re-syncs.
    std::unordered_map<quilkit::Uuid, std::filesystem::path> customOutputDirs_;
    // The first job of an empty queue whose name cannot tell a film from a sound, and the target
    // shown when it was added: the target is chosen once its inspection answers.
    struct KindAwaited {
        quilkit::Uuid job;
        TargetFormat target;
    };
    std::optional<KindAwaited> kindAwaited_;
    // The preset applied while the job deciding the kind could still be a film or a sound.
    struct PresetAwaited {
        quilkit::Uuid job;
        ConversionPreset preset;
    };
    std::optional<PresetAwaited> presetAwaited_;
    // The description of each failed inspection, by job.
    std::unordered_map<quilkit::Uuid, std::string> inspectionFailures_;
    // Unfinished batches, oldest first; the current one (the running batch's handle) by number.
    std::list<Batch> batches_;
    std::optional<std::uint64_t> currentBatch_;
    std::uint64_t nextBatchGeneration_ = 1;
    std::list<Inspection> inspections_;
    std::uint64_t nextInspectionNumber_ = 1;
    QTimer toastTimer_;
};

} // namespace quilconvert
