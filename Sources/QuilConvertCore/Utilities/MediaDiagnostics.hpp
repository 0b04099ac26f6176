#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// Where the media libraries' own messages go. libavformat/libavcodec, GLib and libvips (with the
// codecs it drives) and exiv2 would otherwise print straight to standard error, which would mix
// into the command line's output and break its JSON mode. install() points all of them here.
//
// Every message is kept in a small ring when it is a warning or worse, and handed to the handler
// when its level reaches the minimum level (warning by default). The handler a process starts
// with writes to the application log (QuilAppLogger "QuilConvert", the library as category).
// Nothing is ever written to standard error by this facility. Internally locked; any thread. The
// handler runs on the thread that produced the message, never under the facility's lock, and
// must not block for long.
class MediaDiagnostics {
public:
    enum class Level { debug, info, warning, error };

    struct Entry {
        Level level;
        std::string category; // "libav", "vips", "glib", "exiv2", "heif"
        std::string message;  // one line, without the trailing line break
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    using Handler = std::function<void(Level level, std::string_view category, std::string_view message)>;

    static constexpr std::size_t ringCapacity = 64;

    // Routes libav, GLib/libvips and exiv2 messages into report(). Idempotent and thread-safe;
    // VipsRuntime and LibavRuntime call it when they start, so callers rarely need to.
    static void install();

    // Replaces the handler; an empty function removes it.
    static void setHandler(Handler handler);
    // A handler that writes each message to the application log of `appName`.
    static Handler appLogHandler(std::string appName = "QuilConvert");
    // Messages below `level` are dropped before they reach the handler (and the ring).
    static void setMinimumLevel(Level level);
    static Level minimumLevel();
    // When set, no message reaches the handler at all; the ring still records warnings so that a
    // failure can still be explained. The command line's JSON mode turns this on.
    static void setSilent(bool silent);
    static bool isSilent();

    // The most recent warnings and errors, oldest first, at most ringCapacity.
    static std::vector<Entry> recentWarnings();
    static void clearRecentWarnings();

    // Feeds one message in, as the library routers do.
    static void report(Level level, std::string_view category, std::string_view message);

    static std::string_view levelName(Level level);
};

} // namespace quilconvert
