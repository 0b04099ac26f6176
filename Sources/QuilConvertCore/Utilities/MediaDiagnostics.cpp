/*
 * Gathers the diagnostic messages of libav, of the image library (GLib and libvips) and of exiv2
 * into report(), which trims each one and drops it if empty. Each warning or error goes into a
 * bounded ring, and each message at or above the minimum level goes to the current handler unless
 * silent mode is on. One never-destroyed State, guarded by its mutex, holds the handler and the
 * ring. The minimum level and the silent flag are atomics read without that lock. install() must
 * run once before any library message is routed here; setHandler, setMinimumLevel and setSilent
 * may change things at any time.
 */
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"

#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include <exiv2/error.hpp>

extern "C" {
#include <libavutil/log.h>
}

namespace quilconvert {
namespace {

// The handler is held through a shared_ptr so report() can copy it under the lock and call it
// after releasing it. A setHandler in the meantime then cannot destroy the function while it runs.
struct State {
    std::mutex lock;
    std::shared_ptr<const MediaDiagnostics::Handler> handler =
        std::make_shared<const MediaDiagnostics::Handler>(MediaDiagnostics::appLogHandler());
    std::deque<MediaDiagnostics::Entry> ring;
};

State& state() {
    // Never destroyed: libav and libvips workers may still report while the process exits.
    static auto* instance = new State;
    return *instance;
}

// Relaxed ordering is enough here: readers need only a recent value, not ordering with any other
// data.
std::atomic<int> minimumLevelValue{static_cast<int>(MediaDiagnostics::Level::warning)};
std::atomic<bool> silentValue{false};

// Used only by the libav callback, to skip formatting unwanted messages. Warnings and errors
// always pass, because report() records them in the ring whatever the minimum is: with the minimum
// at error, a warning still passes.
bool wanted(MediaDiagnostics::Level level) {
    return static_cast<int>(level) >= minimumLevelValue.load(std::memory_order_relaxed) ||
           level >= MediaDiagnostics::Level::warning;
}

// "text \r\n" becomes "text", so each entry is one line.
std::string_view trimmedLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

// In libav, lower numbers are more severe. Panic and fatal fall under AV_LOG_ERROR and map to
// error. AV_LOG_INFO (32) is at most AV_LOG_VERBOSE (40) and maps to info.
MediaDiagnostics::Level levelForLibav(int level) {
    if (level <= AV_LOG_ERROR) return MediaDiagnostics::Level::error;
    if (level <= AV_LOG_WARNING) return MediaDiagnostics::Level::warning;
    if (level <= AV_LOG_VERBOSE) return MediaDiagnostics::Level::info;
    return MediaDiagnostics::Level::debug;
}

// libav hands over messages in pieces (a context prefix, then the text, sometimes a line in
// several calls), so each thread collects its pieces until a line is complete.
void libavCallback(void* context, int level, const char* format, va_list arguments) {
    // Drops trace output, the only libav level above debug.
    if (level > AV_LOG_DEBUG) {
        return;
    }
    const MediaDiagnostics::Level mapped = levelForLibav(level);
    if (!wanted(mapped)) {
        return;
    }
    // Kept per thread so that pieces from different threads never join. printPrefix tells
    // av_log_format_line2 whether the next piece starts a line and so needs the context prefix.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    va_copy(copy, arguments);
    // A piece longer than the 1024-byte buffer is cut short.
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    pending += line;
    // The 4096-character cap flushes text that never ends its line, so it cannot grow without
    // bound. The whole line takes the level of its last piece.
    if (!pending.empty() && (pending.back() == '\n' || pending.size() > 4096)) {
        MediaDiagnostics::report(mapped, "libav", pending);
        pending.clear();
    }
}

// GLib's and libvips' messages are routed by the image library's start-up; this maps them in.
void fromImageLibrary(quilimage::VipsRuntime::MessageLevel level, std::string_view category,
                      std::string_view message) {
    using ImageLevel = quilimage::VipsRuntime::MessageLevel;
    // Stays debug for any value outside the four enumerators.
    MediaDiagnostics::Level mapped = MediaDiagnostics::Level::debug;
    switch (level) {
    case ImageLevel::debug: mapped = MediaDiagnostics::Level::debug; break;
    case ImageLevel::info: mapped = MediaDiagnostics::Level::info; break;
    case ImageLevel::warning: mapped = MediaDiagnostics::Level::warning; break;
    case ImageLevel::error: mapped = MediaDiagnostics::Level::error; break;
    }
    MediaDiagnostics::report(mapped, category, message);
}

void exiv2Handler(int level, const char* message) {
    MediaDiagnostics::Level mapped = MediaDiagnostics::Level::debug;
    switch (level) {
    case Exiv2::LogMsg::error: mapped = MediaDiagnostics::Level::error; break;
    case Exiv2::LogMsg::warn: mapped = MediaDiagnostics::Level::warning; break;
    case Exiv2::LogMsg::info: mapped = MediaDiagnostics::Level::info; break;
    default: break;
    }
    // A null message becomes empty, and report() then discards it.
    MediaDiagnostics::report(mapped, "exiv2", message ? message : "");
}

} // namespace

void MediaDiagnostics::install() {
    static std::once_flag once;
    // The routers are set only once, however often install() is called. The sink is set before
    // routing starts, so the first routed message has somewhere to go.
    std::call_once(once, [] {
        av_log_set_callback(libavCallback);
        quilimage::VipsRuntime::setMessageSink(fromImageLibrary);
        quilimage::VipsRuntime::installMessageRouting();
        Exiv2::LogMsg::setHandler(exiv2Handler);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    });
}

void MediaDiagnostics::setHandler(Handler handler) {
    // An empty function is stored as null, so report() can skip the call.
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard guard(state().lock);
    state().handler = std::move(shared);
}

MediaDiagnostics::Handler MediaDiagnostics::appLogHandler(std::string appName) {
    return [appName = std::move(appName)](Level level, std::string_view category, std::string_view message) {
        quilkit::QuilLogLevel logLevel = quilkit::QuilLogLevel::debug;
        switch (level) {
        case Level::debug: logLevel = quilkit::QuilLogLevel::debug; break;
        case Level::info: logLevel = quilkit::QuilLogLevel::info; break;
        case Level::warning: logLevel = quilkit::QuilLogLevel::warn; break;
        case Level::error: logLevel = quilkit::QuilLogLevel::error; break;
        }
        quilkit::QuilAppLogger::shared(appName).log(logLevel, category, message);
    };
}

void MediaDiagnostics::setMinimumLevel(Level level) {
    minimumLevelValue.store(static_cast<int>(level), std::memory_order_relaxed);
}

MediaDiagnostics::Level MediaDiagnostics::minimumLevel() {
    return static_cast<Level>(minimumLevelValue.load(std::memory_order_relaxed));
}

void MediaDiagnostics::setSilent(bool silent) { silentValue.store(silent, std::memory_order_relaxed); }

bool MediaDiagnostics::isSilent() { return silentValue.load(std::memory_order_relaxed); }

std::vector<MediaDiagnostics::Entry> MediaDiagnostics::recentWarnings() {
    std::lock_guard guard(state().lock);
    // A copy taken under the lock, oldest first.
    return {state().ring.begin(), state().ring.end()};
}

void MediaDiagnostics::clearRecentWarnings() {
    std::lock_guard guard(state().lock);
    state().ring.clear();
}

void MediaDiagnostics::report(Level level, std::string_view category, std::string_view message) {
    message = trimmedLine(message);
    // libvips follows "read gave N warnings" with its error buffer, which is empty when those
    // warnings were reported one by one already: a blank entry would only show an empty log row.
    if (message.empty()) {
        return;
    }
    // Silent mode and the minimum level gate only the handler; warnings still reach the ring.
    const bool forward = static_cast<int>(level) >= minimumLevelValue.load(std::memory_order_relaxed) &&
                         !silentValue.load(std::memory_order_relaxed);
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard guard(state().lock);
        if (level >= Level::warning) {
            // At 64 entries the oldest is dropped, so the 65th warning evicts the first.
            if (state().ring.size() == ringCapacity) {
                state().ring.pop_front();
            }
            state().ring.push_back(Entry{level, std::string(category), std::string(message)});
        }
        if (forward) {
            handler = state().handler;
        }
    }
    // Called after the lock is released, so a handler that calls report() or setHandler() does not
    // deadlock.
    if (handler && *handler) {
        (*handler)(level, category, message);
    }
}

std::string_view MediaDiagnostics::levelName(Level level) {
    switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

} // namespace quilconvert
