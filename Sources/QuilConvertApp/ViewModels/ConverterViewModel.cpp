#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilKit/Design/QuilQueuedInvoke.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <utility>

namespace quilconvert {

namespace fs = std::filesystem;

// The one way worker threads reach the model: a queued call on the GUI thread. Closed by
// shutdown(), after which nothing more is posted, so no thread ever touches a model that is gone.
class ConverterViewModel::Mailbox {
public:
    explicit Mailbox(ConverterViewModel* model) : model_(model) {}

    // Any thread. Calls arriving after shutdown() find the model shut down and do nothing.
    void post(std::function<void(ConverterViewModel&)> call) {
        std::lock_guard lock(mutex_);
        if (model_ == nullptr) {
            return;
        }
        ConverterViewModel* model = model_;
        quilkit::invokeQueued(model, [model, call = std::move(call)] {
            if (!model->isShutDown_) {
                call(*model);
            }
        });
    }

    void close() {
        std::lock_guard lock(mutex_);
        model_ = nullptr;
    }

private:
    std::mutex mutex_;
    ConverterViewModel* model_;
};

namespace {

bool isPending(const JobStatus& status) {
    switch (status.kind()) {
    case JobStatus::Kind::queued:
    case JobStatus::Kind::failed:
    case JobStatus::Kind::cancelled:
        return true;
    default:
        return false;
    }
}

// Stores `value` and tells whether that changed anything; setters signal only real changes.
template <typename T>
bool assignIfChanged(T& member, T value) {
    if (member == value) {
        return false;
    }
    member = std::move(value);
    return true;
}

std::string fileNameOf(const fs::path& path) {
    fs::path name = path.filename();
    if (name.empty()) {
        name = path.parent_path().filename();
    }
    return name.string();
}

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// A sound's name that films wear too (Theora in .ogg): only the inspection can tell which.
bool kindNeedsInspection(const fs::path& path, MediaKind guessed) {
    return guessed == MediaKind::audio && detail::lowercased(detail::pathExtension(path)) == "ogg";
}

} // namespace

ConverterViewModel::ConverterViewModel(QObject* parent)
    : ConverterViewModel(Collaborators::makeDefault(), parent) {}

ConverterViewModel::ConverterViewModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      collaborators_(std::move(collaborators)),
      logger_(collaborators_.logger ? collaborators_.logger : &quilkit::QuilAppLogger::shared("QuilConvert")),
      mailbox_(std::make_shared<Mailbox>(this)),
      language_(quilkit::QuilLanguage::current()),
      appVersion_(quilkit::QuilAppVersion::current(quilkit::QuilBundle::main(), "1.0.0", "101")) {
    toastTimer_.setSingleShot(true);
    toastTimer_.setInterval(collaborators_.toastDelay);
    connect(&toastTimer_, &QTimer::timeout, this, [this] { setToastMessage(std::nullopt); });

    ffmpegAvailable_ = collaborators_.ffmpegAvailable && collaborators_.ffmpegAvailable();
    logger_->info(fmt::format("Launched QuilConvert {} (ffmpeg: {})", appVersion_.detailedDisplay(),
                              ffmpegAvailable_ ? "true" : "false"),
                  "lifecycle");
}

ConverterViewModel::~ConverterViewModel() { shutdown(); }

// --- Published properties ---------------------------------------------------------------------

void ConverterViewModel::setJobs(std::vector<MediaJob> jobs) {
    jobs_ = std::move(jobs);
    std::erase_if(customOutputDirs_, [this](const auto& entry) { return !rowOf(entry.first); });
    std::erase_if(inspectionFailures_, [this](const auto& entry) { return !rowOf(entry.first); });
    Q_EMIT jobsReset();
    Q_EMIT jobsChanged();
}

void ConverterViewModel::setSelectedJobID(std::optional<quilkit::Uuid> value) {
    if (assignIfChanged(selectedJobID_, std::move(value))) {
        Q_EMIT selectedJobIDChanged();
    }
}

void ConverterViewModel::setSelectedPreset(std::optional<ConversionPreset> value) {
    if (assignIfChanged(selectedPreset_, std::move(value))) {
        Q_EMIT selectedPresetChanged();
    }
}

void ConverterViewModel::setTargetFormat(TargetFormat value) {
    if (assignIfChanged(targetFormat_, std::move(value))) {
        Q_EMIT targetFormatChanged();
    }
}

void ConverterViewModel::setQuality(double value) {
    if (assignIfChanged(quality_, std::move(value))) {
        Q_EMIT qualityChanged();
    }
}

void ConverterViewModel::setCustomMaxDimensionText(std::string value) {
    if (assignIfChanged(customMaxDimensionText_, std::move(value))) {
        Q_EMIT customMaxDimensionTextChanged();
    }
}

void ConverterViewModel::setTargetSizeEnabled(bool value) {
    if (assignIfChanged(targetSizeEnabled_, std::move(value))) {
        Q_EMIT targetSizeEnabledChanged();
    }
}

void ConverterViewModel::setTargetSizeMB(double value) {
    if (assignIfChanged(targetSizeMB_, std::move(value))) {
        Q_EMIT targetSizeMBChanged();
    }
}

void ConverterViewModel::setStripMetadata(bool value) {
    if (assignIfChanged(stripMetadata_, std::move(value))) {
        Q_EMIT stripMetadataChanged();
    }
}

void ConverterViewModel::setAudioBitrateKbps(int value) {
    if (assignIfChanged(audioBitrateKbps_, std::move(value))) {
        Q_EMIT audioBitrateKbpsChanged();
    }
}

void ConverterViewModel::setGifFPS(double value) {
    if (assignIfChanged(gifFPS_, std::move(value))) {
        Q_EMIT gifFPSChanged();
    }
}

void ConverterViewModel::setGifMaxDurationSeconds(double value) {
    if (assignIfChanged(gifMaxDurationSeconds_, std::move(value))) {
        Q_EMIT gifMaxDurationSecondsChanged();
    }
}

void ConverterViewModel::setOutputDirectoryURL(std::optional<fs::path> value) {
    if (assignIfChanged(outputDirectoryURL_, std::move(value))) {
        Q_EMIT outputDirectoryURLChanged();
    }
}

void ConverterViewModel::setWatchFolderURL(std::optional<fs::path> value) {
    if (assignIfChanged(watchFolderURL_, std::move(value))) {
        Q_EMIT watchFolderURLChanged();
    }
}

void ConverterViewModel::setIsWatchingFolder(bool value) {
    if (assignIfChanged(isWatchingFolder_, std::move(value))) {
        Q_EMIT isWatchingFolderChanged();
    }
}

void ConverterViewModel::setIsConverting(bool value) {
    if (assignIfChanged(isConverting_, std::move(value))) {
        Q_EMIT isConvertingChanged();
    }
}

void ConverterViewModel::setFfmpegAvailable(bool value) {
    if (assignIfChanged(ffmpegAvailable_, std::move(value))) {
        Q_EMIT ffmpegAvailableChanged();
    }
}

void ConverterViewModel::setToastMessage(std::optional<std::string> value) {
    if (assignIfChanged(toastMessage_, std::move(value))) {
        Q_EMIT toastMessageChanged();
    }
}

void ConverterViewModel::setToastIsError(bool value) {
    if (assignIfChanged(toastIsError_, std::move(value))) {
        Q_EMIT toastIsErrorChanged();
    }
}

void ConverterViewModel::setShowVersionLogsSheet(bool value) {
    if (assignIfChanged(showVersionLogsSheet_, std::move(value))) {
        Q_EMIT showVersionLogsSheetChanged();
    }
}

void ConverterViewModel::setMaxDimension(std::optional<int> maxDimension) {
    const bool changed = maxDimension_ != maxDimension;
    maxDimension_ = maxDimension;
    if (changed) {
        Q_EMIT maxDimensionChanged();
    }
    // The observer runs on every assignment, so an equal value still repairs a text edited
    // into something else.
    setCustomMaxDimensionText(maxDimension ? std::to_string(*maxDimension) : std::string());
}

// --- Derived values ---------------------------------------------------------------------------

std::vector<ConversionResult> ConverterViewModel::completedResults() const {
    std::vector<ConversionResult> results;
    for (const MediaJob& job : jobs_) {
        if (const ConversionResult* result = job.status.result()) {
            results.push_back(*result);
        }
    }
    return results;
}

// The counts and totals are read on every event of a batch, by several views at once: they
// walk the queue in place, where a copy of every result made a long batch's events quadratic
// and held up the window.
int ConverterViewModel::completedCount() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const MediaJob& job) {
        return job.status.result() != nullptr;
    }));
}

int ConverterViewModel::queuedCount() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const MediaJob& job) {
        return job.status.kind() == JobStatus::Kind::queued;
    }));
}

int ConverterViewModel::failedCount() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const MediaJob& job) {
        return job.status.kind() == JobStatus::Kind::failed;
    }));
}

std::int64_t ConverterViewModel::totalOriginalBytes() const {
    std::int64_t total = 0;
    for (const MediaJob& job : jobs_) {
        if (const ConversionResult* result = job.status.result()) {
            total += result->originalBytes;
        }
    }
    return total;
}

std::int64_t ConverterViewModel::totalOutputBytes() const {
    std::int64_t total = 0;
    for (const MediaJob& job : jobs_) {
        if (const ConversionResult* result = job.status.result()) {
            total += result->outputBytes;
        }
    }
    return total;
}

std::int64_t ConverterViewModel::totalSavedBytes() const { return totalOriginalBytes() - totalOutputBytes(); }

double ConverterViewModel::totalSavingsPercent() const {
    const std::int64_t original = totalOriginalBytes();
    if (original <= 0) {
        return 0;
    }
    return static_cast<double>(original - totalOutputBytes()) / static_cast<double>(original) * 100.0;
}

std::optional<MediaJob> ConverterViewModel::selectedJob() const {
    if (jobs_.empty()) {
        return std::nullopt;
    }
    if (selectedJobID_) {
        if (const auto row = rowOf(*selectedJobID_)) {
            return jobs_[*row];
        }
    }
    return jobs_.front();
}

std::optional<MediaKind> ConverterViewModel::dominantMediaKind() const {
    if (const auto job = selectedJob()) {
        return job->mediaKind;
    }
    return std::nullopt;
}

std::optional<BitratePlan> ConverterViewModel::liveBitratePreview() const {
    if (!targetSizeEnabled_ || !targetFormat_.supportsTargetSize()) {
        return std::nullopt;
    }
    double duration = 60;
    if (const auto job = selectedJob(); job && job->metadata && job->metadata->durationSeconds) {
        duration = *job->metadata->durationSeconds;
    }
    duration = std::max(duration, 1.0);
    return TargetBitrateCalculator::calculate(targetSizeMB_, duration, audioBitrateKbps_, true, 0.94);
}

// --- Settings, language, toasts ---------------------------------------------------------------

std::string ConverterViewModel::text(std::string_view en, std::string_view tr) const {
    return quilkit::quilText(en, tr, language_);
}

void ConverterViewModel::showToast(const std::string& message, bool isError) {
    presentToast(message, isError, isError ? quilkit::QuilLogLevel::error : quilkit::QuilLogLevel::info);
}

void ConverterViewModel::reportNoBrowserForFeedback() {
    showToast(text("No web browser could open the feedback page.",
                   "Geri bildirim sayfasını açacak bir web tarayıcısı bulunamadı."),
              true);
}

void ConverterViewModel::presentToast(const std::string& message, bool isError, quilkit::QuilLogLevel level) {
    logger_->log(level, "converter", message);
    toastTimer_.stop();
    setToastMessage(message);
    setToastIsError(isError);
    toastTimer_.start();
}

void ConverterViewModel::storeLanguagePreference(quilkit::QuilLanguage language) {
    try {
        quilkit::QuilLanguage::setCurrent(language);
    } catch (const std::exception& error) {
        // The texts follow the model's language, so the switch holds for this run anyway.
        logger_->error(fmt::format("Cannot store the language preference: {}", error.what()), "converter");
    }
}

void ConverterViewModel::setLanguage(quilkit::QuilLanguage language) {
    if (language_ != language) {
        language_ = language;
        Q_EMIT languageChanged();
    }
    storeLanguagePreference(language);
    showToast(language.displayName(), false);
}

void ConverterViewModel::toggleLanguage() {
    const quilkit::QuilLanguage next =
        language_ == quilkit::QuilLanguage::en ? quilkit::QuilLanguage::tr : quilkit::QuilLanguage::en;
    if (language_ != next) {
        language_ = next;
        Q_EMIT languageChanged();
    }
    storeLanguagePreference(next);
    showToast(text("Language switched to English", "Dil Türkçe olarak değiştirildi"), false);
}

void ConverterViewModel::applyPreset(ConversionPreset preset) {
    // A preset fills in different settings for a film and a sound; while the job that decides
    // the kind wears a name both share, it applies again once that job's kind is known.
    presetAwaited_.reset();
    if (const auto job = selectedJob(); job && isKindPending(job->id())) {
        presetAwaited_ = PresetAwaited{.job = job->id(), .preset = preset};
    }
    fillFromPreset(preset);
    showToast(text("Preset applied: " + preset.title(quilkit::QuilLanguage::en),
                   "Hazır ayar uygulandı: " + preset.title(quilkit::QuilLanguage::tr)),
              false);
}

void ConverterViewModel::settleAwaitedPreset(const quilkit::Uuid& id) {
    if (!presetAwaited_ || presetAwaited_->job != id) {
        return;
    }
    const ConversionPreset preset = std::exchange(presetAwaited_, std::nullopt)->preset;
    // A setting edited or another preset chosen meanwhile is the person's own choice and stays.
    if (selectedPreset_ == preset) {
        fillFromPreset(preset);
    }
}

void ConverterViewModel::fillFromPreset(ConversionPreset preset) {
    setSelectedPreset(preset);
    const ConversionOptions options = preset.makeOptions(dominantMediaKind(), outputDirectoryURL_);
    setTargetFormat(options.targetFormat);
    setQuality(options.quality);
    setMaxDimension(options.maxDimension);
    if (options.targetSize) {
        setTargetSizeEnabled(true);
        setTargetSizeMB(options.targetSize->maxMegabytes);
    } else {
        setTargetSizeEnabled(false);
    }
    setStripMetadata(options.stripMetadata);
    setAudioBitrateKbps(options.audioBitrateKbps);
    setGifFPS(options.gifFPS);
    setGifMaxDurationSeconds(options.gifMaxDurationSeconds.value_or(15.0));
    syncQueuedJobsToCurrentSettings();
}

void ConverterViewModel::markCustomSettings() {
    setSelectedPreset(std::nullopt);
    syncQueuedJobsToCurrentSettings();
}

void ConverterViewModel::syncQueuedJobsToCurrentSettings() {
    bool changed = false;
    for (std::size_t row = 0; row < jobs_.size(); ++row) {
        MediaJob& job = jobs_[row];
        if (job.status.kind() != JobStatus::Kind::queued || isHeldByBatch(job.id())) {
            continue;
        }
        ConversionOptions options = currentOptions(job);
        if (options != job.options) {
            job.options = std::move(options);
            Q_EMIT jobChanged(static_cast<int>(row));
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT jobsChanged();
    }
}

void ConverterViewModel::refreshFFmpegAvailability() {
    setFfmpegAvailable(collaborators_.ffmpegAvailable && collaborators_.ffmpegAvailable());
}

ConversionOptions ConverterViewModel::currentOptions(const MediaJob& job) const {
    const auto found = customOutputDirs_.find(job.id());
    return currentOptions(job.mediaKind, found != customOutputDirs_.end() ? std::optional(found->second) : std::nullopt);
}

ConversionOptions ConverterViewModel::currentOptions(MediaKind kind,
                                                     const std::optional<fs::path>& overrideOutputDir) const {
    const TargetFormat format =
        targetFormat_.supportedInputKinds().contains(kind) ? targetFormat_ : TargetFormat::defaultTarget(kind);
    std::optional<TargetSizeSpec> targetSize;
    if (targetSizeEnabled_ && format.supportsTargetSize()) {
        targetSize = TargetSizeSpec{.maxMegabytes = std::max(targetSizeMB_, 0.1),
                                    .audioBitrateKbps = std::clamp(audioBitrateKbps_, 32, 320),
                                    .overheadMargin = 0.94};
    }
    const std::optional<int> maxDimension = format.supportsMaxDimension() ? maxDimension_ : std::nullopt;
    return ConversionOptions::make(format, quality_, maxDimension, targetSize, stripMetadata_, audioBitrateKbps_,
                                   gifFPS_, gifMaxDurationSeconds_,
                                   overrideOutputDir ? overrideOutputDir : outputDirectoryURL_, false);
}

// --- Queue ------------------------------------------------------------------------------------

std::vector<fs::path> ConverterViewModel::expandMediaURLs(const std::vector<fs::path>& urls) const {
    std::vector<fs::path> media;
    for (const fs::path& url : urls) {
        std::error_code error;
        const fs::file_status status = fs::status(url, error);
        if (error || !fs::exists(status)) {
            continue;
        }
        if (fs::is_directory(status)) {
            // One level deep, in the order the folder lists them.
            fs::directory_iterator entries(url, error);
            if (error) {
                continue;
            }
            for (const fs::directory_entry& entry : entries) {
                std::error_code entryError;
                if (isHidden(entry.path()) || entry.is_directory(entryError)) {
                    continue;
                }
                if (MediaKind::detect(entry.path())) {
                    media.push_back(entry.path());
                }
            }
        } else if (MediaKind::detect(url)) {
            media.push_back(url);
        }
    }
    return media;
}

void ConverterViewModel::addFiles(const std::vector<fs::path>& urls, bool autoConvert,
                                  std::optional<fs::path> customOutputDir) {
    if (isShutDown_) {
        return;
    }
    const std::vector<fs::path> media = expandMediaURLs(urls);
    if (media.empty()) {
        showToast(text("No supported image, video, or audio files found.",
                       "Desteklenen görsel, video veya ses dosyası bulunamadı."),
                  true);
        return;
    }
    const bool queueWasEmpty = jobs_.empty();
    const std::size_t firstNewRow = jobs_.size();
    std::vector<std::pair<quilkit::Uuid, fs::path>> added;
    for (const fs::path& url : media) {
        const std::optional<MediaKind> kind = MediaKind::detect(url);
        if (!kind) {
            continue;
        }
        const quilkit::Uuid id = quilkit::Uuid::random();
        if (queueWasEmpty && added.empty()) {
            // A first guess from the name alone would show a film's queue a sound's target until
            // the inspection answers; such a name leaves the target as it is until then.
            kindAwaited_.reset();
            if (kindNeedsInspection(url, *kind)) {
                kindAwaited_ = KindAwaited{.job = id, .target = targetFormat_};
            } else {
                chooseTargetForFirstKind(*kind);
            }
        }
        MediaJob job(id, quilkit::QuilPaths::standardized(url), *kind, std::nullopt,
                     currentOptions(*kind, customOutputDir), JobStatus::queued(), std::chrono::system_clock::now());
        if (customOutputDir) {
            customOutputDirs_[job.id()] = *customOutputDir;
        }
        added.emplace_back(job.id(), job.sourceURL());
        jobs_.push_back(std::move(job));
    }
    if (added.empty()) {
        return;
    }
    Q_EMIT jobsInserted(static_cast<int>(firstNewRow), static_cast<int>(jobs_.size() - 1));
    Q_EMIT jobsChanged();
    if (!selectedJobID_) {
        setSelectedJobID(added.front().first);
    }

    // One thread per call inspects its files one after another; each result is applied as soon
    // as it is known.
    const std::uint64_t number = nextInspectionNumber_++;
    Inspection& inspection = inspections_.emplace_back();
    inspection.number = number;
    inspection.thread = std::jthread([mailbox = mailbox_, inspect = collaborators_.inspect, added, number,
                                      autoConvert](std::stop_token stop) {
        quilkit::QuilThreadPriority::makeCurrentThreadBackground();
        for (const auto& [id, url] : added) {
            if (stop.stop_requested()) {
                break;
            }
            if (!inspect) {
                continue;
            }
            try {
                auto [kind, metadata] = inspect(url, stop);
                mailbox->post([id = id, kind = kind, metadata = std::move(metadata)](ConverterViewModel& model) {
                    model.applyMetadata(id, kind, metadata);
                });
            } catch (...) {
                // The row says why; the job stays queued, and a batch inspects it again before
                // converting it and reports the failure then.
                mailbox->post([id = id, message = localizedDescription(std::current_exception())](
                                  ConverterViewModel& model) { model.applyInspectionFailure(id, message); });
            }
        }
        mailbox->post([number, autoConvert](ConverterViewModel& model) { model.finishInspection(number, autoConvert); });
    });

    if (!autoConvert) {
        const std::string n = std::to_string(added.size());
        showToast(text("Added " + n + " file(s) to queue.", "Kuyruğa " + n + " dosya eklendi."), false);
    }
}

void ConverterViewModel::applyMetadata(const quilkit::Uuid& id, MediaKind kind, const MediaMetadata& metadata) {
    if (const auto row = rowOf(id)) {
        MediaJob& job = jobs_[*row];
        job.metadata = metadata;
        // A film under a sound's name (Theora in .ogg) was queued as sound and given a sound's
        // target; it takes what a video takes from now on, unless a batch already has it.
        if (kind != job.mediaKind) {
            job.mediaKind = kind;
            if (job.status.kind() == JobStatus::Kind::queued && !isHeldByBatch(id)) {
                job.options = currentOptions(job);
            }
        }
        Q_EMIT jobChanged(static_cast<int>(*row));
        Q_EMIT jobsChanged();
        // The preset first: a film given a picture's target by a preset chosen for a sound
        // would otherwise have that target replaced, and the preset dropped, as if by hand.
        settleAwaitedPreset(id);
        settleAwaitedKind(id, kind);
    }
}

void ConverterViewModel::chooseTargetForFirstKind(MediaKind kind) {
    if (!targetFormat_.supportedInputKinds().contains(kind)) {
        setTargetFormat(TargetFormat::defaultTarget(kind));
        setSelectedPreset(std::nullopt);
    }
}

void ConverterViewModel::settleAwaitedKind(const quilkit::Uuid& id, MediaKind kind) {
    if (!kindAwaited_ || kindAwaited_->job != id) {
        return;
    }
    const TargetFormat shown = std::exchange(kindAwaited_, std::nullopt)->target;
    // A target picked meanwhile is the person's own choice and stays.
    if (targetFormat_ == shown && !targetFormat_.supportedInputKinds().contains(kind)) {
        chooseTargetForFirstKind(kind);
        syncQueuedJobsToCurrentSettings();
    }
}

void ConverterViewModel::applyInspectionFailure(const quilkit::Uuid& id, std::string message) {
    if (const auto row = rowOf(id)) {
        inspectionFailures_[id] = std::move(message);
        Q_EMIT jobChanged(static_cast<int>(*row));
        Q_EMIT jobsChanged();
        // Unreadable, the file keeps the kind its name gives.
        settleAwaitedPreset(id);
        settleAwaitedKind(id, jobs_[*row].mediaKind);
    }
}

std::optional<std::string> ConverterViewModel::inspectionFailure(const quilkit::Uuid& id) const {
    const auto found = inspectionFailures_.find(id);
    if (found == inspectionFailures_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool ConverterViewModel::isKindPending(const quilkit::Uuid& id) const {
    const auto row = rowOf(id);
    if (!row) {
        return false;
    }
    const MediaJob& job = jobs_[*row];
    // Unreadable, the file keeps the kind its name gives; that is then known too.
    return !job.metadata && !inspectionFailures_.contains(id) && kindNeedsInspection(job.sourceURL(), job.mediaKind);
}

void ConverterViewModel::finishInspection(std::uint64_t number, bool autoConvert) {
    // The thread's last act was posting this, so the join is immediate.
    inspections_.remove_if([number](const Inspection& inspection) { return inspection.number == number; });
    if (autoConvert && !isConverting_) {
        startConversion();
    }
    releaseMemoryIfIdle();
}

void ConverterViewModel::chooseFilesPanel() {
    if (!collaborators_.chooseMedia) {
        return;
    }
    const std::vector<fs::path> chosen = collaborators_.chooseMedia(text("Add Media", "Medya Ekle"));
    if (!chosen.empty()) {
        addFiles(chosen, false, std::nullopt);
    }
}

// --- Batches ----------------------------------------------------------------------------------

void ConverterViewModel::startConversion() {
    if (isConverting_ || isShutDown_) {
        return;
    }
    syncQueuedJobsToCurrentSettings();

    // A job an earlier batch was given stays with it until that batch has ended, even when the
    // batch was cancelled: it may still be converting.
    std::unordered_set<quilkit::Uuid> held;
    for (const Batch& batch : batches_) {
        held.insert(batch.jobIDs.begin(), batch.jobIDs.end());
    }
    std::vector<MediaJob> pending;
    for (const MediaJob& job : jobs_) {
        if (isPending(job.status) && !held.contains(job.id())) {
            pending.push_back(job);
        }
    }
    if (pending.empty()) {
        showToast(text("No pending jobs in the queue.", "Kuyrukta bekleyen işlem yok."), true);
        return;
    }
    for (MediaJob& job : pending) {
        job.status = JobStatus::queued();
        if (const auto row = rowOf(job.id()); row && jobs_[*row].status != job.status) {
            setJobStatus(*row, JobStatus::queued());
        }
    }
    setIsConverting(true);

    const std::uint64_t generation = nextBatchGeneration_++;
    Batch& batch = batches_.emplace_back();
    batch.generation = generation;
    Collaborators::JobStops jobStops;
    for (const MediaJob& job : pending) {
        batch.jobIDs.insert(job.id());
        jobStops.emplace(job.id(), batch.jobStops[job.id()].get_token());
    }
    currentBatch_ = generation;
    batch.thread = std::jthread([mailbox = mailbox_, convertBatch = collaborators_.convertBatch,
                                 jobs = std::move(pending), jobStops = std::move(jobStops),
                                 generation](std::stop_token stop) {
        // The window stays responsive during a batch: the engines' threads and ffmpeg children
        // started from here inherit a lower priority than the GUI thread's.
        quilkit::QuilThreadPriority::makeCurrentThreadBackground();
        // Every event as it came: a job stopped by a cancel reports Cancelled itself, and one
        // that fails for a reason of its own (a full disk, a broken file) must show that reason
        // even when it fails just after the click.
        const auto onEvent = [&mailbox](const ConversionEvent& event) {
            mailbox->post([event](ConverterViewModel& model) { model.handleConversionEvent(event); });
        };
        BatchConversionSummary summary;
        if (convertBatch) {
            summary =
                convertBatch(jobs, ConversionCoordinatorService::recommendedConcurrency(), onEvent, stop, jobStops);
        }
        mailbox->post([generation, summary = std::move(summary)](ConverterViewModel& model) {
            model.finishBatch(generation, summary);
        });
    });
}

void ConverterViewModel::handleConversionEvent(const ConversionEvent& event) {
    const bool ends = !std::holds_alternative<ConversionEvent::Started>(event.value) &&
                      !std::holds_alternative<ConversionEvent::Progress>(event.value);
    if (ends) {
        // The engine has ended: the row shows what it says from here on.
        const quilkit::Uuid id = event.jobID();
        for (Batch& batch : batches_) {
            batch.windingDownIDs.erase(id);
        }
    }
    std::visit(
        [this](const auto& step) {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, ConversionEvent::Completed>) {
                if (collaborators_.markIgnoredOutput) {
                    collaborators_.markIgnoredOutput(step.result.outputURL);
                }
                if (const auto row = rowOf(step.result.jobID)) {
                    setJobStatus(*row, JobStatus::completed(step.result));
                }
            } else if (const auto row = rowOf(step.jobID)) {
                if constexpr (std::is_same_v<Step, ConversionEvent::Started> ||
                              std::is_same_v<Step, ConversionEvent::Progress>) {
                    // A cancelled batch's last ticks would turn a row that reads cancelled back
                    // into one nearly done.
                    if (isWindingDown(step.jobID)) {
                        return;
                    }
                }
                if constexpr (std::is_same_v<Step, ConversionEvent::Started>) {
                    setJobStatus(*row, JobStatus::converting(0.02));
                } else if constexpr (std::is_same_v<Step, ConversionEvent::Progress>) {
                    setJobStatus(*row, JobStatus::converting(step.progress));
                } else if constexpr (std::is_same_v<Step, ConversionEvent::Failed>) {
                    setJobStatus(*row, JobStatus::failed(step.message));
                } else {
                    setJobStatus(*row, JobStatus::cancelled());
                }
            }
        },
        event.value);
}

void ConverterViewModel::finishBatch(std::uint64_t generation, const BatchConversionSummary& reported) {
    BatchConversionSummary summary = reported;
    for (const Batch& batch : batches_) {
        if (batch.generation == generation) {
            std::erase_if(summary.results, [&batch](const ConversionResult& result) {
                return batch.removedIDs.contains(result.jobID);
            });
            std::erase_if(summary.failures,
                          [&batch](const auto& failure) { return batch.removedIDs.contains(failure.first); });
        }
    }
    // The thread's last act was posting this, so the join is immediate.
    batches_.remove_if([generation](const Batch& batch) { return batch.generation == generation; });
    // The jobs this batch never reached are free again, and follow the settings once more.
    syncQueuedJobsToCurrentSettings();
    // Only the current batch owns the running flag: a cancelled batch that drains while a newer
    // one runs must leave it set.
    if (currentBatch_ == generation) {
        currentBatch_.reset();
        setIsConverting(false);
    }

    releaseMemoryIfIdle();

    const int succeeded = summary.succeededCount();
    const int failed = summary.failedCount();
    if (failed > 0) {
        const std::string s = std::to_string(succeeded);
        const std::string f = std::to_string(failed);
        showToast(text("Completed " + s + ", failed " + f + ".", s + " tamamlandı, " + f + " başarısız."), true);
    } else if (succeeded >= 1) {
        const std::int64_t original = summary.totalOriginalBytes();
        const std::int64_t difference = original - summary.totalOutputBytes();
        const double percentValue =
            original < 1 ? 0.0 : static_cast<double>(difference) / static_cast<double>(original) * 100.0;
        const std::string s = std::to_string(succeeded);
        if (difference < 0) {
            // Nothing was saved: "Saved 0 B (-59%)" contradicts itself. The growth reads as the
            // status bar and the rows give it.
            const std::string growth = fmt::format("+{:.0f}%", std::fabs(percentValue));
            showToast(text("Converted " + s + " file(s) • " + growth, s + " dosya dönüştürüldü • " + growth), false);
            return;
        }
        const std::string bytes = quilkit::QuilByteFormatter::format(difference);
        const std::string percent = fmt::format("{:.0f}%", percentValue);
        showToast(text("Converted " + s + " file(s) • Saved " + bytes + " (" + percent + ")",
                       s + " dosya dönüştürüldü • " + bytes + " tasarruf (" + percent + ")"),
                  false);
    }
}

void ConverterViewModel::cancelConversion() {
    if (currentBatch_) {
        for (Batch& batch : batches_) {
            if (batch.generation != *currentBatch_) {
                continue;
            }
            batch.thread.request_stop();
            // The click is the end a person sees: a row left at its last percentage reads as
            // nearly done while its engine winds down. A result or a failure of the job's own
            // that still comes replaces this.
            for (std::size_t row = 0; row < jobs_.size(); ++row) {
                const quilkit::Uuid& id = jobs_[row].id();
                if (batch.jobIDs.contains(id) && jobs_[row].status.kind() == JobStatus::Kind::converting) {
                    batch.windingDownIDs.insert(id);
                    setJobStatus(row, JobStatus::cancelled());
                }
            }
        }
        currentBatch_.reset();
    }
    setIsConverting(false);
    // Shown as the error toast, but nothing went wrong: the log keeps it as information.
    presentToast(text("Conversion cancelled.", "Dönüştürme iptal edildi."), true, quilkit::QuilLogLevel::info);
}

// --- Removing and revealing -------------------------------------------------------------------

bool ConverterViewModel::isHeldByBatch(const quilkit::Uuid& id) const {
    return std::any_of(batches_.begin(), batches_.end(), [&id](const Batch& batch) { return batch.jobIDs.contains(id); });
}

bool ConverterViewModel::isWindingDown(const quilkit::Uuid& id) const {
    return std::any_of(batches_.begin(), batches_.end(),
                       [&id](const Batch& batch) { return batch.windingDownIDs.contains(id); });
}

void ConverterViewModel::stopRemovedJob(const MediaJob& job) {
    // A row that shows its end (completed, failed, cancelled) has nothing left to stop, unless
    // it reads cancelled only because its batch was, and its engine has yet to end.
    const JobStatus::Kind kind = job.status.kind();
    if (kind != JobStatus::Kind::queued && kind != JobStatus::Kind::converting && !isWindingDown(job.id())) {
        return;
    }
    for (Batch& batch : batches_) {
        if (const auto found = batch.jobStops.find(job.id()); found != batch.jobStops.end()) {
            found->second.request_stop();
            batch.removedIDs.insert(job.id());
        }
    }
}

void ConverterViewModel::removeRow(std::size_t row) {
    stopRemovedJob(jobs_[row]);
    customOutputDirs_.erase(jobs_[row].id());
    inspectionFailures_.erase(jobs_[row].id());
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(row));
    Q_EMIT jobRemoved(static_cast<int>(row));
}

void ConverterViewModel::removeJob(const quilkit::Uuid& id) {
    bool removed = false;
    for (std::size_t row = jobs_.size(); row-- > 0;) {
        if (jobs_[row].id() == id) {
            removeRow(row);
            removed = true;
        }
    }
    if (removed) {
        Q_EMIT jobsChanged();
    }
    if (selectedJobID_ == id) {
        setSelectedJobID(jobs_.empty() ? std::nullopt : std::optional(jobs_.front().id()));
    }
}

void ConverterViewModel::clearCompleted() {
    bool removed = false;
    for (std::size_t row = jobs_.size(); row-- > 0;) {
        if (jobs_[row].status.kind() == JobStatus::Kind::completed) {
            removeRow(row);
            removed = true;
        }
    }
    if (removed) {
        Q_EMIT jobsChanged();
    }
    if (selectedJobID_ && !rowOf(*selectedJobID_)) {
        setSelectedJobID(jobs_.empty() ? std::nullopt : std::optional(jobs_.front().id()));
    }
    if (removed) {
        releaseMemoryIfIdle();
    }
}

void ConverterViewModel::clearAll() {
    if (isConverting_) {
        cancelConversion();
    }
    for (const MediaJob& job : jobs_) {
        stopRemovedJob(job);
    }
    customOutputDirs_.clear();
    setJobs({});
    setSelectedJobID(std::nullopt);
    releaseMemoryIfIdle();
}

void ConverterViewModel::revealInFileManager(const fs::path& url) {
    if (collaborators_.reveal) {
        collaborators_.reveal(url);
    }
}

// --- Output and watched folders ---------------------------------------------------------------

void ConverterViewModel::saveBookmark(const fs::path& folder) {
    if (!collaborators_.saveBookmark) {
        return;
    }
    try {
        collaborators_.saveBookmark(folder);
    } catch (const std::exception& error) {
        // The folder is used all the same for this run; only the next launch would miss it.
        logger_->error(fmt::format("Cannot bookmark {}: {}", folder.string(), error.what()), "converter");
    }
}

void ConverterViewModel::chooseOutputFolderPanel() {
    if (!collaborators_.chooseFolder) {
        return;
    }
    const std::optional<fs::path> folder =
        collaborators_.chooseFolder(text("Choose Output Folder", "Çıktı Klasörü Seç"));
    if (!folder) {
        return;
    }
    setOutputDirectoryURL(*folder);
    saveBookmark(*folder);
    syncQueuedJobsToCurrentSettings();
    const std::string name = fileNameOf(*folder);
    showToast(text("Output folder: " + name, "Çıktı klasörü: " + name), false);
}

void ConverterViewModel::resetOutputFolderToSource() {
    setOutputDirectoryURL(std::nullopt);
    syncQueuedJobsToCurrentSettings();
}

void ConverterViewModel::chooseWatchFolderPanel() {
    if (!collaborators_.chooseFolder) {
        return;
    }
    const std::optional<fs::path> folder =
        collaborators_.chooseFolder(text("Select Watch Folder", "İzleme Klasörü Seç"));
    if (!folder) {
        return;
    }
    setWatchFolderURL(*folder);
    saveBookmark(*folder);
    startWatchingCurrentFolder();
}

void ConverterViewModel::startWatchingCurrentFolder() {
    if (!watchFolderURL_ || isShutDown_) {
        return;
    }
    const fs::path folder = *watchFolderURL_;
    // A folder removed since it was chosen (the usual failure) is told here in the interface
    // language: the watcher's own refusal reads, in English whatever the language, as though an
    // output file could not be written.
    const std::string path = folder.string();
    const auto refuse = [&](std::string_view why, std::string_view neden) {
        setIsWatchingFolder(false);
        showToast(text("Cannot watch " + path + ": " + std::string(why), path + " izlenemiyor: " + std::string(neden)),
                  true);
    };
    const auto missingFolder = [&] {
        std::error_code missing;
        return !fs::is_directory(folder, missing);
    };
    if (missingFolder()) {
        refuse("there is no such folder.", "böyle bir klasör yok.");
        return;
    }
    // The kernel watches only a folder its user may read, and the watcher would say no more than
    // that it could not: a folder shared without read access is the usual case.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
        refuse("you have no permission to read this folder.", "bu klasörü okuma izniniz yok.");
        return;
    }
    // Fixed now, for the life of this watch.
    const fs::path outputFolder = outputDirectoryURL_ ? *outputDirectoryURL_ : folder / "Converted";
    try {
        if (!collaborators_.startWatching) {
            throw std::runtime_error("No folder watcher");
        }
        collaborators_.startWatching(folder, [mailbox = mailbox_, outputFolder](const std::vector<fs::path>& files) {
            mailbox->post([files, outputFolder](ConverterViewModel& model) {
                const std::string n = std::to_string(files.size());
                model.showToast(model.text("Watch Folder detected " + n + " new file(s) — converting...",
                                           "İzleme klasörü " + n + " yeni dosya algıladı — dönüştürülüyor..."),
                                false);
                model.addFiles(files, true, outputFolder);
            });
        });
    } catch (const ConversionError&) {
        // The watcher's refusals are English and name no reason. A folder that is there and
        // readable was refused for a watch the system would not give: its limit on watches
        // (inotify's instances or watches per user) is the one left.
        if (missingFolder()) {
            refuse("there is no such folder.", "böyle bir klasör yok.");
        } else {
            refuse("the system would not watch it, most likely because too many folders are watched already.",
                   "sistem bu klasörü izlemedi; büyük olasılıkla zaten çok fazla klasör izleniyor.");
        }
        return;
    } catch (...) {
        setIsWatchingFolder(false);
        showToast(localizedDescription(std::current_exception()), true);
        return;
    }
    setIsWatchingFolder(true);
    const std::string name = fileNameOf(folder);
    showToast(text("Watching '" + name + "' for new media.", "'" + name + "' klasörü yeni medyalar için izleniyor."),
              false);
}

void ConverterViewModel::toggleWatchFolder() {
    if (isWatchingFolder_) {
        if (collaborators_.stopWatching) {
            collaborators_.stopWatching();
        }
        setIsWatchingFolder(false);
        showToast(text("Watch Folder paused.", "Klasör izleme durduruldu."), false);
    } else if (!watchFolderURL_) {
        chooseWatchFolderPanel();
    } else {
        startWatchingCurrentFolder();
    }
}

// --- Shutting down ----------------------------------------------------------------------------

void ConverterViewModel::shutdown() {
    if (isShutDown_) {
        return;
    }
    isShutDown_ = true;
    mailbox_->close();
    for (Batch& batch : batches_) {
        batch.thread.request_stop();
    }
    for (Inspection& inspection : inspections_) {
        inspection.thread.request_stop();
    }
    if (isWatchingFolder_ && collaborators_.stopWatching) {
        collaborators_.stopWatching();
    }
    // Joining waits for the engines to reach their cancellation points and for ffmpeg to exit,
    // which removes their temporary files.
    batches_.clear();
    inspections_.clear();
    currentBatch_.reset();
    toastTimer_.stop();
}

// --- Helpers ----------------------------------------------------------------------------------

void ConverterViewModel::releaseMemoryIfIdle() {
    if (batches_.empty() && inspections_.empty() && collaborators_.releaseIdleMemory) {
        collaborators_.releaseIdleMemory();
    }
}

std::optional<std::size_t> ConverterViewModel::rowOf(const quilkit::Uuid& id) const {
    for (std::size_t row = 0; row < jobs_.size(); ++row) {
        if (jobs_[row].id() == id) {
            return row;
        }
    }
    return std::nullopt;
}

void ConverterViewModel::setJobStatus(std::size_t row, JobStatus status) {
    if (jobs_[row].status == status) {
        return;
    }
    jobs_[row].status = std::move(status);
    Q_EMIT jobChanged(static_cast<int>(row));
    Q_EMIT jobsChanged();
}

} // namespace quilconvert
