/*
 * Checks TargetFormat against fixed expectations: every format's codes, names, kinds and option
 * flags; exact, case-sensitive parsing of raw codes; the per-kind format lists and defaults; and
 * the split between FFmpeg and native formats. The capability test walks allCases() in step with a
 * table, so row i must describe the format at position i. Each row is also round-tripped through
 * fromRawValue and through nlohmann JSON conversion.
 */
#include "QuilConvertCore/Models/TargetFormat.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

using quilconvert::MediaKind;
using quilconvert::TargetFormat;

namespace {

// Sets of accepted input kinds, shared by the table rows; std::set compares without regard to the
// order the kinds are listed in.
const std::set<MediaKind> imageOnly{MediaKind::image};
const std::set<MediaKind> videoOnly{MediaKind::video};
const std::set<MediaKind> videoOrImage{MediaKind::video, MediaKind::image};
const std::set<MediaKind> audioOrVideo{MediaKind::audio, MediaKind::video};

} // namespace

TEST(TargetFormat, CapabilityTable) {
    struct Case {
        TargetFormat format;
        std::string code, extension, badge, name;
        MediaKind output;
        std::set<MediaKind> inputs;
        bool ffmpeg, quality, maxDimension, targetSize, audioBitrate;
    };
    // Rows follow declaration order. A new format needs a row at its own position, or the size
    // check and the per-index order check both fail.
    const std::vector<Case> table{
        {TargetFormat::jpg, "jpg", "jpg", "JPG", "JPEG (.jpg)", MediaKind::image, imageOnly, false, true, true, false, false},
        {TargetFormat::png, "png", "png", "PNG", "PNG (.png)", MediaKind::image, imageOnly, false, false, true, false, false},
        {TargetFormat::heic, "heic", "heic", "HEIC", "HEIC (.heic)", MediaKind::image, imageOnly, false, true, true, false, false},
        {TargetFormat::tiff, "tiff", "tiff", "TIFF", "TIFF (.tiff)", MediaKind::image, imageOnly, false, false, true, false, false},
        {TargetFormat::gif, "gif", "gif", "GIF", "Animated GIF (.gif)", MediaKind::image, videoOrImage, false, false, true, false, false},
        {TargetFormat::mp4H264, "mp4H264", "mp4", "H.264", "MP4 H.264 (.mp4)", MediaKind::video, videoOnly, false, true, true, true, true},
        {TargetFormat::mp4HEVC, "mp4HEVC", "mp4", "HEVC", "MP4 HEVC / H.265 (.mp4)", MediaKind::video, videoOnly, false, true, true, true, true},
        {TargetFormat::movProRes, "movProRes", "mov", "ProRes", "MOV ProRes 422 (.mov)", MediaKind::video, videoOnly, false, false, true, false, false},
        {TargetFormat::m4aAAC, "m4aAAC", "m4a", "M4A", "M4A AAC Audio (.m4a)", MediaKind::audio, audioOrVideo, false, false, false, false, true},
        {TargetFormat::wav, "wav", "wav", "WAV", "WAV PCM Audio (.wav)", MediaKind::audio, audioOrVideo, false, false, false, false, false},
        {TargetFormat::mkvFFmpeg, "mkvFFmpeg", "mkv", "MKV", "MKV Video (.mkv)", MediaKind::video, videoOnly, true, true, true, true, true},
        {TargetFormat::webmFFmpeg, "webmFFmpeg", "webm", "WebM", "WebM VP9 (.webm)", MediaKind::video, videoOnly, true, true, true, true, true},
        {TargetFormat::mp3FFmpeg, "mp3FFmpeg", "mp3", "MP3", "MP3 Audio (.mp3)", MediaKind::audio, audioOrVideo, true, false, false, false, true},
        {TargetFormat::webpFFmpeg, "webpFFmpeg", "webp", "WebP", "WebP Image (.webp)", MediaKind::image, imageOnly, true, true, true, false, false},
    };
    // ASSERT rather than EXPECT, so a size mismatch stops the test before allCases()[i] is indexed
    // past its end.
    ASSERT_EQ(TargetFormat::allCases().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        // Labels every failure inside the loop with the row's code, since fourteen rows run the
        // same checks.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TargetFormat::allCases()[i], c.format) << "declaration order";
        EXPECT_EQ(c.format.rawValue(), c.code);
        EXPECT_EQ(c.format.id(), c.code);
        EXPECT_EQ(c.format.fileExtension(), c.extension);
        EXPECT_EQ(c.format.shortBadge(), c.badge);
        EXPECT_EQ(c.format.displayName(), c.name);
        EXPECT_EQ(c.format.outputKind(), c.output);
        EXPECT_EQ(c.format.supportedInputKinds(), c.inputs);
        EXPECT_EQ(c.format.requiresFFmpeg(), c.ffmpeg);
        // isNative is checked as the exact opposite of requiresFFmpeg for every row, so no format
        // can be both or neither.
        EXPECT_EQ(c.format.isNative(), !c.ffmpeg);
        EXPECT_EQ(c.format.supportsQuality(), c.quality);
        EXPECT_EQ(c.format.supportsMaxDimension(), c.maxDimension);
        EXPECT_EQ(c.format.supportsTargetSize(), c.targetSize);
        EXPECT_EQ(c.format.supportsAudioBitrate(), c.audioBitrate);
        // Every format in the table is expected to support EXIF stripping; there is no column for
        // it.
        EXPECT_TRUE(c.format.supportsExifStripping());
        EXPECT_EQ(TargetFormat::fromRawValue(c.code), c.format);
        // The JSON form is the bare raw code string, and reading that string back gives the same
        // format.
        EXPECT_EQ(nlohmann::json(c.format), c.code);
        EXPECT_EQ(nlohmann::json(c.code).get<TargetFormat>(), c.format);
    }
}

TEST(TargetFormat, CodesAreExactAndCaseSensitive) {
    // Each string is close to a real code but is lower- or upper-cased, an alias, an extension,
    // empty, or has a trailing space. None of them may parse, and JSON reading throws other_error
    // instead of falling back to some format.
    for (const char* code : {"mp4h264", "MP4H264", "webpffmpeg", "JPG", "jpeg", "mp4", "", "jpg "}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TargetFormat::fromRawValue(code), std::nullopt);
        EXPECT_THROW(nlohmann::json(code).get<TargetFormat>(), nlohmann::json::other_error);
    }
    EXPECT_EQ(TargetFormat::fromRawValue("mp4H264"), TargetFormat::mp4H264);
    EXPECT_EQ(TargetFormat::fromRawValue("webpFFmpeg"), TargetFormat::webpFFmpeg);
}

TEST(TargetFormat, FormatListsPerKindAndGroup) {
    using F = TargetFormat;
    struct Case {
        MediaKind kind;
        std::vector<TargetFormat> formats;
        TargetFormat fallback;
    };
    // Each expected list holds exactly the formats whose input kinds contain that kind, in
    // declaration order. That is why video also lists gif and the audio targets.
    for (const Case& c : std::vector<Case>{
             {MediaKind::image, {F::jpg, F::png, F::heic, F::tiff, F::gif, F::webpFFmpeg}, F::heic},
             {MediaKind::video,
              {F::gif, F::mp4H264, F::mp4HEVC, F::movProRes, F::m4aAAC, F::wav, F::mkvFFmpeg, F::webmFFmpeg,
               F::mp3FFmpeg},
              F::mp4H264},
             {MediaKind::audio, {F::m4aAAC, F::wav, F::mp3FFmpeg}, F::m4aAAC},
         }) {
        SCOPED_TRACE(c.kind.rawValue());
        EXPECT_EQ(TargetFormat::formats(c.kind), c.formats);
        EXPECT_EQ(TargetFormat::defaultTarget(c.kind), c.fallback);
        // Ties each default to declaration order. For example, video's mp4H264 sits at index 5 = 3
        // × 1 + 2, and audio's m4aAAC at 8 = 3 × 2 + 2, given kind indices 1 and 2. Reordering
        // formats or kinds breaks this.
        EXPECT_EQ(TargetFormat::defaultTarget(c.kind).index(), 3 * c.kind.index() + 2);
    }
    // Both lists keep declaration order: the four rows with requiresFFmpeg set, then the other
    // ten.
    EXPECT_EQ(TargetFormat::ffmpegFormats(),
              (std::vector<TargetFormat>{F::mkvFFmpeg, F::webmFFmpeg, F::mp3FFmpeg, F::webpFFmpeg}));
    EXPECT_EQ(TargetFormat::nativeFormats(),
              (std::vector<TargetFormat>{F::jpg, F::png, F::heic, F::tiff, F::gif, F::mp4H264, F::mp4HEVC,
                                         F::movProRes, F::m4aAAC, F::wav}));
}
