#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// The process-wide libvips set-up every image component relies on, so that a process starts
// libvips one way whichever library reaches it first: started once, its operation cache off (each
// job reads a different file once, so caching only holds memory), only the loaders our supported
// image formats need left open, a pixel budget for every decode, GLib's and libvips' messages
// routed to one sink, and its worker threads shared out so that parallel jobs together use about
// as many threads as this process may run on.
//
// libvips sets an environment variable (VIPSHOME) as it starts, and setenv may move the process
// environment and free the old one while another thread reads it (Qt, GLib and the C library all
// call getenv). So every program starts it in main(), on the main thread, before any other thread
// exists (startBeforeThreads); started that way, every function below is thread-safe. A program
// that never called it still works, but starts libvips on whichever thread gets there first.
class VipsRuntime {
public:
    // The largest still image or video frame any component decodes: 16384 x 16383 pixels, about
    // 268 megapixels, well above any camera and still a bounded allocation.
    static constexpr std::int64_t maxPixels = 268'402'689;

    enum class MessageLevel { debug, info, warning, error };
    // Receives GLib, libvips and LibRaw messages: `category` is "vips", "glib" or "libraw". Runs on
    // the thread that produced the message and must not block for long.
    using MessageSink = std::function<void(MessageLevel level, std::string_view category, std::string_view message)>;

    // Starts libvips the first time and does nothing afterwards; installs the message routing.
    // Throws std::runtime_error when libvips cannot start.
    static void ensureStarted();
    // ensureStarted() for a program's main(): call it first, on the main thread, while no other
    // thread exists. Answers whether libvips runs; when it cannot start, the image calls throw
    // later as ensureStarted() does, so a program without pictures still works.
    static bool startBeforeThreads() noexcept;

    // Points GLib's default log handler at the sink (idempotent). Until setMessageSink is called,
    // warnings and errors go to the application log "QuilImageCore"; nothing reaches stderr.
    static void installMessageRouting();
    static void setMessageSink(MessageSink sink);
    // Called on the failing thread when an allocation inside GLib fails, before GLib ends the
    // process (it does, whatever the handler does); receives GLib's message. Installed with the
    // message routing. Null (the default) calls nothing.
    using FailedAllocationHandler = void (*)(std::string_view message);
    static void setFailedAllocationHandler(FailedAllocationHandler handler);
    // Hands one message of the image library's own (LibRaw's, as "libraw") to the sink, or without
    // one, warnings and errors to the application log "QuilImageCore", as GLib's messages go.
    static void report(MessageLevel level, std::string_view category, std::string_view message);

    // Registers `jobs` image jobs that run at once for as long as it lives: while any are
    // registered, each job gets cores / (all registered jobs) libvips threads (at least one);
    // overlapping batches add up, and when the last registration ends every job gets all the
    // cores again. libvips' thread setting is process-wide, so nothing may change it without
    // giving it back. A hint only: when libvips cannot start it does nothing.
    class ParallelJobs {
    public:
        explicit ParallelJobs(int jobs) noexcept;
        ~ParallelJobs();
        ParallelJobs(const ParallelJobs&) = delete;
        ParallelJobs& operator=(const ParallelJobs&) = delete;

    private:
        int jobs_;
    };
    // The libvips threads one job gets now. Starts libvips when needed.
    static int threadsPerJob();
    // The CPUs this process may run on (its affinity mask), at least 1.
    static int coreCount();

    // The loader base classes left open (libvips type names, e.g. "VipsForeignLoadJpeg").
    static const std::vector<std::string>& allowedLoaderClasses();

    // Whether a loader, by its operation nickname ("jpegload", "heifload_source", ...) or type name
    // ("VipsForeignLoadJpegFile", as vips_foreign_find_load answers), may read
    // untrusted files. ImageMagick's loader is open only for the formats nothing else reads (BMP
    // and ICO); callers check the file's signature with magickSignatureAllowed() before using it.
    static bool isLoaderAllowed(std::string_view nickname);
    static bool isMagickLoader(std::string_view nickname);
    // True when `header` (the file's first bytes) starts like a BMP or ICO file.
    static bool magickSignatureAllowed(std::string_view header);
};

} // namespace quilimage
