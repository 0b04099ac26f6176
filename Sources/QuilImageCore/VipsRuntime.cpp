#include "QuilImageCore/VipsRuntime.hpp"

#include "QuilImageCore/CompiledCodeLock.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <thread>

#include <glib.h>
#include <vips/vips.h>

// Exported by libvips but declared only in a header it does not install.
extern "C" void vips_vector_set_enabled(gboolean enabled);

namespace quilimage {
namespace {

gboolean neverAFile(const char*) { return FALSE; }
gboolean neverABuffer(const void*, size_t) { return FALSE; }
gboolean neverASource(VipsSource*) { return FALSE; }

// libvips 8.14 still asks a blocked loader whether it reads a file while it looks for one that
// does, before every load and thumbnail: the slide reader walked all 10^6 directories of a crafted
// TIFF each time, half a minute for one conversion. Blocked, it cannot load anything, so it is told
// to claim nothing (a missing answer would have libvips judge it by its file name). The other
// blocked loaders answer cheaply and keep claiming their kinds, so that a file of one is refused
// rather than passed on to ImageMagick.
void* silenceIfBlocked(VipsObjectClass* objectClass, void*) {
    static const GType slides = g_type_from_name("VipsForeignLoadOpenslide");
    if (!slides || !g_type_is_a(G_OBJECT_CLASS_TYPE(objectClass), slides) ||
        !(VIPS_OPERATION_CLASS(objectClass)->flags & VIPS_OPERATION_BLOCKED)) {
        return nullptr;
    }
    VipsForeignLoadClass* loader = VIPS_FOREIGN_LOAD_CLASS(objectClass);
    if (loader->is_a) {
        loader->is_a = neverAFile;
    }
    if (loader->is_a_buffer) {
        loader->is_a_buffer = neverABuffer;
    }
    if (loader->is_a_source) {
        loader->is_a_source = neverASource;
    }
    return nullptr;
}

// Changed and applied under one lock, so the last setting libvips sees is the current count.
std::mutex& jobsLock() {
    static std::mutex lock;
    return lock;
}
int registeredJobs = 0;
// What was last handed to libvips, for readers on other threads: libvips keeps the setting in a
// plain int that it reads and writes without a lock, so only the writes go through it, under ours.
std::atomic<int> appliedThreadsPerJob{1};

void applyConcurrency() {
    const int threads = std::max(1, VipsRuntime::coreCount() / std::max(1, registeredJobs));
    vips_concurrency_set(threads);
    appliedThreadsPerJob.store(threads);
}

void registerJobs(int jobs) {
    std::lock_guard guard(jobsLock());
    registeredJobs += jobs;
    applyConcurrency();
}

struct SinkState {
    std::mutex lock;
    std::shared_ptr<const VipsRuntime::MessageSink> sink;
};

SinkState& sinkState() {
    static SinkState state;
    return state;
}

void logToApplicationLog(VipsRuntime::MessageLevel level, std::string_view category, std::string_view message) {
    if (level < VipsRuntime::MessageLevel::warning) {
        return;
    }
    quilkit::QuilAppLogger::shared("QuilImageCore")
        .log(level == VipsRuntime::MessageLevel::error ? quilkit::QuilLogLevel::error : quilkit::QuilLogLevel::warn,
             category, message);
}

std::atomic<VipsRuntime::FailedAllocationHandler> failedAllocationHandler{nullptr};

void glibHandler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    using Level = VipsRuntime::MessageLevel;
    // g_malloc's words when it cannot have the memory; GLib aborts the process once this returns.
    if ((flags & G_LOG_LEVEL_ERROR) && message && std::string_view(message).find("failed to allocate") !=
                                                      std::string_view::npos) {
        if (const VipsRuntime::FailedAllocationHandler handler = failedAllocationHandler.load()) {
            handler(message);
        }
    }
    Level level = Level::debug;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        level = Level::error;
    } else if (flags & G_LOG_LEVEL_WARNING) {
        level = Level::warning;
    } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        level = Level::info;
    }
    const std::string_view domainText = domain ? domain : "";
    std::string_view category = "glib";
    std::string text;
    if (domainText == "VIPS") {
        category = "vips";
        text = message ? message : "";
    } else {
        text = domainText.empty() ? std::string() : std::string(domainText) + ": ";
        text += message ? message : "";
    }
    VipsRuntime::report(level, category, text);
}

} // namespace

void VipsRuntime::report(MessageLevel level, std::string_view category, std::string_view message) {
    std::shared_ptr<const MessageSink> sink;
    {
        std::lock_guard guard(sinkState().lock);
        sink = sinkState().sink;
    }
    if (sink && *sink) {
        (*sink)(level, category, message);
    } else {
        logToApplicationLog(level, category, message);
    }
}

int VipsRuntime::coreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

void VipsRuntime::installMessageRouting() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_default_handler(glibHandler, nullptr); });
}

void VipsRuntime::setFailedAllocationHandler(FailedAllocationHandler handler) {
    failedAllocationHandler.store(handler);
}

void VipsRuntime::setMessageSink(MessageSink sink) {
    auto shared = sink ? std::make_shared<const MessageSink>(std::move(sink)) : nullptr;
    std::lock_guard guard(sinkState().lock);
    sinkState().sink = std::move(shared);
}

const std::vector<std::string>& VipsRuntime::allowedLoaderClasses() {
    // JPEG, PNG, HEIC/HEIF, TIFF (DNG is a TIFF too), GIF, WebP and JPEG 2000 have their own
    // loaders; BMP and ICO only have ImageMagick's, which is otherwise kept away from input.
    static const std::vector<std::string> classes = {
        "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadHeif", "VipsForeignLoadTiff",
        "VipsForeignLoadNsgif", "VipsForeignLoadWebp", "VipsForeignLoadJp2k", "VipsForeignLoadMagick",
    };
    return classes;
}

void VipsRuntime::ensureStarted() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        installMessageRouting();
        if (VIPS_INIT("quilconvert") != 0) {
            return;
        }
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        vips_leak_set(FALSE);
        // liborc's compiled loops are safe only while liborc is reached through our lock (see
        // CompiledCodeLock.hpp). Without it libvips' plain C paths do the same work, more slowly.
        if (!compiledCodeIsSerialised()) {
            vips_vector_set_enabled(FALSE);
        }
        // Everything that reads files is closed first, then the loaders our formats need are
        // reopened: a loader added by a future libvips or module stays closed by default.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const std::string& name : allowedLoaderClasses()) {
            vips_operation_block_set(name.c_str(), FALSE);
        }
        vips_class_map_all(g_type_from_name("VipsForeignLoad"), silenceIfBlocked, nullptr);
        {
            std::lock_guard guard(jobsLock());
            applyConcurrency();
        }
        started = true;
    });
    if (!started) {
        throw std::runtime_error("libvips could not be started");
    }
}

bool VipsRuntime::startBeforeThreads() noexcept {
    try {
        ensureStarted();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

VipsRuntime::ParallelJobs::ParallelJobs(int jobs) noexcept : jobs_(0) {
    try {
        ensureStarted();
    } catch (const std::exception&) {
        return;
    }
    jobs_ = std::max(1, jobs);
    registerJobs(jobs_);
}

VipsRuntime::ParallelJobs::~ParallelJobs() {
    if (jobs_ > 0) {
        registerJobs(-jobs_);
    }
}

int VipsRuntime::threadsPerJob() {
    ensureStarted();
    return appliedThreadsPerJob.load();
}

bool VipsRuntime::isLoaderAllowed(std::string_view nickname) {
    ensureStarted();
    const std::string name(nickname);
    const GType type = vips_type_find("VipsOperation", name.c_str());
    if (type == 0) {
        return false;
    }
    return std::any_of(allowedLoaderClasses().begin(), allowedLoaderClasses().end(),
                       [type](const std::string& allowed) {
                           const GType base = g_type_from_name(allowed.c_str());
                           return base != 0 && g_type_is_a(type, base);
                       });
}

bool VipsRuntime::isMagickLoader(std::string_view nickname) {
    return nickname.rfind("magickload", 0) == 0 || nickname.rfind("VipsForeignLoadMagick", 0) == 0;
}

bool VipsRuntime::magickSignatureAllowed(std::string_view header) {
    const bool bmp = header.size() >= 2 && header[0] == 'B' && header[1] == 'M';
    // An icon file counts at least one picture; an uncompressed Targa picture starts with the
    // same four bytes, then the first entry of a colour map it mostly lacks (zero).
    const bool ico = header.size() >= 6 && header[0] == 0 && header[1] == 0 &&
                     (header[2] == 1 || header[2] == 2) && header[3] == 0 && (header[4] != 0 || header[5] != 0);
    return bmp || ico;
}

} // namespace quilimage
