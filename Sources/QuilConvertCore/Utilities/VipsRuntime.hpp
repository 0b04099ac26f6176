#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// The process-wide libvips set-up every image component relies on: started once, its operation
// cache off (each conversion reads a different file once, so caching only holds memory), only the
// loaders our supported image formats need left open, and its worker threads shared out so that
// parallel jobs together use about as many threads as the machine has cores.
// All functions are thread-safe.
class VipsRuntime {
public:
    // Starts libvips the first time and does nothing afterwards. Also routes libvips and GLib
    // messages into MediaDiagnostics. Throws std::runtime_error when libvips cannot start.
    static void ensureStarted();

    // Tells libvips how many image jobs run at once; each then gets cores / jobs threads (at least
    // one). Starts libvips when needed.
    static void setParallelJobs(int jobs);
    static int threadsPerJob();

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

} // namespace quilconvert
