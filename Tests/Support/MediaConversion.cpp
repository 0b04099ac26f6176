/*
 * Runs the conversion engines with fixed quick settings. convertMedia picks the ffmpeg adapter or
 * the native audio-video engine by what the target needs, and turns any thrown error into text.
 * convertTimingTheWrite runs the image engine and marks the moment of one progress report.
 */
#include "Support/MediaConversion.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"

namespace quiltest {

quilconvert::ConversionOptions quickMediaOptions(quilconvert::TargetFormat target) {
    // No maximum dimension, so outputs keep the source's size.
    return quilconvert::ConversionOptions{.targetFormat = target,
                                          .quality = 0.3,
                                          .maxDimension = std::nullopt,
                                          .stripMetadata = true,
                                          .audioBitrateKbps = 64,
                                          .gifFPS = 10,
                                          .gifMaxDurationSeconds = 30.0,
                                          .overwriteExisting = true};
}

std::string convertMedia(const std::filesystem::path& source, const std::filesystem::path& output,
                         quilconvert::TargetFormat target) {
    try {
        if (target.requiresFFmpeg()) {
            quilconvert::FFmpegEngineAdapter().convert(source, output, quickMediaOptions(target), std::nullopt);
        } else {
            quilconvert::NativeAVEngine().convert(source, output, quickMediaOptions(target));
        }
        return {};
    } catch (const quilconvert::ConversionError& error) {
        // A ConversionError with empty text still answers "failed", so an empty answer comes only
        // from success.
        return error.text().empty() ? "failed" : error.text();
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
}

std::chrono::steady_clock::duration convertTimingTheWrite(const std::filesystem::path& source,
                                                          const std::filesystem::path& output,
                                                          const quilconvert::ConversionOptions& options,
                                                          const std::stop_token& stop,
                                                          const std::function<void()>& atWrite) {
    using Clock = std::chrono::steady_clock;
    // Stays at the clock's epoch until a report of exactly 0.85 arrives; the answer is measured
    // from whatever value it holds at the end.
    Clock::time_point writing;
    // The last report before the write; 1.0 comes after it.
    const auto atProgress = [&](double fraction) {
        // The comparison is exact, so only a report of exactly 0.85 marks the write; atWrite runs
        // there, on the thread that reports progress.
        if (fraction == 0.85) {
            writing = Clock::now();
            if (atWrite) {
                atWrite();
            }
        }
    };
    quilconvert::NativeImageEngine().convert(source, output, options, atProgress, stop);
    return Clock::now() - writing;
}

} // namespace quiltest
