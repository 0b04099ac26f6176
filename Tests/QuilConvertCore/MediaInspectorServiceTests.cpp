/*
 * Drives MediaInspectorService::inspect over tables of picture and clip fixtures, all built in one
 * temporary folder, and compares the returned kind and every MediaMetadata field against each row.
 * Further tests cover inspectImage with a given size and with a missing file, and a track-less
 * Matroska file. They also cover the errors raised for unknown, fake and missing inputs and for a
 * stop already requested, and fourCCString's names for packed codec codes.
 */
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>

using quilconvert::ConversionError;
using quilconvert::MediaInspectorService;
using quilconvert::MediaKind;
using quilconvert::MediaMetadata;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One picture row: the file name, how to write it, the displayed width and height (empty when
// unreadable), whether alpha is expected, whether identifying EXIF/GPS is expected, and the codec
// summary.
struct ImageCase {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<int> width, height;
    bool alpha;
    bool exif;
    std::optional<std::string> codec;
};

} // namespace

TEST(MediaInspectorService, ReportsImagesAsDisplayed) {
    using quiltest::ImageSpec;
    // Wraps an ImageSpec into a maker that captures it by value, so each row keeps its own spec
    // after the lambda returns.
    auto image = [](ImageSpec spec) {
        return [spec](const std::filesystem::path& path) { quiltest::makeImage(path, spec); };
    };
    // Pixel dimensions and colour space alone do not count as identifying: neutral.jpg expects
    // hasExifOrGPS false.
    const Pairs onlyNeutralExif = {{"Exif.Photo.PixelXDimension", "40"},
                                   {"Exif.Photo.PixelYDimension", "30"},
                                   {"Exif.Photo.ColorSpace", "1"}};
    Pairs withCaptureDate = onlyNeutralExif;
    // Adding a capture date to the neutral tags is enough to flip the flag, as dated.jpg expects.
    withCaptureDate.emplace_back("Exif.Photo.DateTimeOriginal", "2024:05:01 12:00:00");
    // Orientation 1 alone stays neutral, while Make, Model, any GPS tag, a capture date or camera
    // EXIF each count. notes.jpg is text: it is still an image by its name, but it has no size and
    // no codec.
    const std::vector<ImageCase> cases = {
        // Stored 40x30 and turned a quarter by its tag: shown 30x40.
        {"turned.jpg", image({.width = 30, .height = 40, .orientation = 6, .exifTags = {{"Exif.Image.Orientation", "6"}}}),
         30, 40, false, false, "JPEG"},
        {"upside-down.jpg",
         image({.width = 40, .height = 30, .orientation = 3, .exifTags = {{"Exif.Image.Orientation", "3"}}}), 40, 30,
         false, false, "JPEG"},
        {"plain.png", image({.width = 40, .height = 30}), 40, 30, false, false, "PNG"},
        {"clear.png", image({.width = 40, .height = 30, .alpha = true}), 40, 30, true, false, "PNG"},
        {"neutral.jpg", image({.exifTags = onlyNeutralExif}), 64, 48, false, false, "JPEG"},
        {"dated.jpg", image({.exifTags = withCaptureDate}), 64, 48, false, true, "JPEG"},
        {"oriented.tiff", image({.exifTags = {{"Exif.Image.Orientation", "1"}}}), 64, 48, false, false, "TIFF"},
        {"camera.tiff", image({.exifTags = {{"Exif.Image.Make", "QuilCam"}}}), 64, 48, false, true, "TIFF"},
        {"camera.jpg", image({.exifTags = {{"Exif.Image.Model", "Q1"}}}), 64, 48, false, true, "JPEG"},
        {"located.jpg", image({.exifTags = {{"Exif.GPSInfo.GPSVersionID", "2 2 0 0"}}}), 64, 48, false, true, "JPEG"},
        {"located.png", image({.gps = true}), 64, 48, false, true, "PNG"},
        {"photo.webp", image({.cameraExif = true}), 64, 48, false, true, "WEBP"},
        {"frame.gif", image({}), 64, 48, false, false, "GIF"},
        {"cutout.gif", image({.alpha = true}), 64, 48, true, false, "GIF"},
        {"scan.bmp", image({}), 64, 48, false, false, "BMP"},
        {"phone.heic", [](const auto& path) { quiltest::makeHeicPhoto(path, 64, 48); }, 64, 48, false, true, "HEIC"},
        {"notes.jpg", [](const auto& path) { quiltest::writeFile(path, "not a picture\n"); }, {}, {}, false, false, {}},
        // Metadata wherever the container keeps it: JPEG 2000 boxes, XMP alone.
        {"located.jp2", image({.exifTags = {{"Exif.GPSInfo.GPSLatitudeRef", "N"}}}), 64, 48, false, true, "JP2"},
        {"plain.jp2", image({}), 64, 48, false, false, "JP2"},
        {"xmp-located.png", image({.xmpTags = {{"Xmp.exif.GPSLatitude", "41,1.0N"}}}), 64, 48, false, true, "PNG"},
        {"xmp-located.webp", image({.xmpTags = {{"Xmp.exif.GPSLongitude", "28,58.0E"}}}), 64, 48, false, true,
         "WEBP"},
        {"xmp-camera.tiff", image({.xmpTags = {{"Xmp.tiff.Model", "Q1"}}}), 64, 48, false, true, "TIFF"},
        {"xmp-dated.png", image({.xmpTags = {{"Xmp.exif.DateTimeOriginal", "2024-05-01T12:00:00"}}}), 64, 48, false,
         true, "PNG"},
        {"xmp-neutral.png", image({.xmpTags = {{"Xmp.exif.PixelXDimension", "64"}, {"Xmp.tiff.Orientation", "1"}}}),
         64, 48, false, false, "PNG"},
        // A camera raw file is measured as developed, not as its preview.
        {"camera.dng", [](const auto& path) { quiltest::makeDng(path, 96, 64, 6); }, 96, 64, false, true, "DNG"},
    };
    // One folder serves every row, since the file names are distinct.
    quiltest::TempDir dir;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(dir / c.name);
        // A fresh service per row, so no state carries from one case to the next.
        const auto [kind, metadata] = MediaInspectorService().inspect(dir / c.name);
        EXPECT_EQ(kind, MediaKind::image);
        // The size must match the file on disk, even for the unreadable notes.jpg.
        EXPECT_EQ(metadata.fileSizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(dir / c.name)));
        EXPECT_EQ(metadata.width, c.width);
        EXPECT_EQ(metadata.height, c.height);
        EXPECT_EQ(metadata.hasAlpha, c.alpha);
        EXPECT_EQ(metadata.hasExifOrGPS, c.exif);
        EXPECT_EQ(metadata.codecSummary, c.codec);
        // Pictures never report a duration or a frame rate.
        EXPECT_FALSE(metadata.durationSeconds.has_value());
        EXPECT_FALSE(metadata.frameRate.has_value());
    }
}

// A missing file yields a default MediaMetadata instead of an exception. A size passed in, such as
// 12345, is reported as given rather than measured.
TEST(MediaInspectorService, ImageInspectionTakesAGivenSizeAndNeverFails) {
    quiltest::TempDir dir;
    EXPECT_EQ(MediaInspectorService().inspectImage(dir / "missing.png"), MediaMetadata{});
    quiltest::makeImage(dir / "photo.png");
    EXPECT_EQ(MediaInspectorService().inspectImage(dir / "photo.png", 12345).fileSizeBytes, 12345);
}

namespace {

// One clip row: the spec to build, the expected kind, the displayed size and frame rate (empty for
// audio), whether tags or cover art count as identifying, and the codec summary.
struct ClipCase {
    std::string name;
    quiltest::ClipSpec spec;
    MediaKind kind;
    std::optional<int> width, height;
    std::optional<double> frameRate;
    bool identifying;
    std::string codec;
};

} // namespace

TEST(MediaInspectorService, ReportsAudioAndVideoTracks) {
    using quiltest::ClipSpec;
    // The default spec gives 64x48 at 10 fps, H.264 with AAC. A 90-degree turn swaps the reported
    // size to 48x64, while 180 degrees keeps it. Video and audio codecs are joined with " / ", and
    // the video name stands alone when there is no audio.
    const std::vector<ClipCase> cases = {
        {"clip.mp4", ClipSpec{}, MediaKind::video, 64, 48, 10.0, false, "H.264 / AAC"},
        {"clip.mov", ClipSpec{.fps = 25}, MediaKind::video, 64, 48, 25.0, false, "H.264 / AAC"},
        {"portrait.mp4", ClipSpec{.rotation = 90}, MediaKind::video, 48, 64, 10.0, false, "H.264 / AAC"},
        {"flipped.mp4", ClipSpec{.rotation = 180}, MediaKind::video, 64, 48, 10.0, false, "H.264 / AAC"},
        {"silent.mp4", ClipSpec{.videoCodec = "libx265", .audioChannels = 0}, MediaKind::video, 64, 48, 10.0, false,
         "HEVC"},
        {"old.avi", ClipSpec{.videoCodec = "mpeg4", .audioChannels = 0}, MediaKind::video, 64, 48, 10.0, false, "FMP4"},
        {"web.webm", ClipSpec{.videoCodec = "libvpx-vp9", .audioCodec = "libopus"}, MediaKind::video, 64, 48, 10.0,
         false, "VP9 / OPUS"},
        {"tagged.mp4", ClipSpec{.tags = {{"title", "Holiday"}, {"creation_time", "2024-05-01T12:00:00Z"}}},
         MediaKind::video, 64, 48, 10.0, true, "H.264 / AAC"},
        {"voice.m4a", ClipSpec{.width = 0, .audioChannels = 1}, MediaKind::audio, {}, {}, {}, false, "AAC"},
        {"song.m4a", ClipSpec{.width = 0, .coverArt = true}, MediaKind::audio, {}, {}, {}, true, "AAC"},
        {"surround.wav", ClipSpec{.width = 0, .audioChannels = 6, .audioCodec = "pcm_s16le"}, MediaKind::audio, {},
         {}, {}, false, "PCM"},
        {"song.mp3", ClipSpec{.width = 0, .audioCodec = "libmp3lame"}, MediaKind::audio, {}, {}, {}, false, "MP3"},
        // Ogg takes a sound's name; a film kept in it is video all the same.
        {"film.ogg", ClipSpec{.videoCodec = "libtheora", .audioCodec = "libvorbis"}, MediaKind::video, 64, 48, 10.0,
         false, "THEORA / VORBIS"},
        {"song.ogg", ClipSpec{.width = 0, .audioCodec = "libvorbis"}, MediaKind::audio, {}, {}, {}, false, "VORBIS"},
    };
    // One folder for every clip; the names differ.
    quiltest::TempDir dir;
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        quiltest::makeClip(dir / c.name, c.spec);
        const auto [kind, metadata] = MediaInspectorService().inspect(dir / c.name);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(metadata.fileSizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(dir / c.name)));
        EXPECT_EQ(metadata.width, c.width);
        EXPECT_EQ(metadata.height, c.height);
        EXPECT_EQ(metadata.frameRate, c.frameRate);
        // Tags such as title and creation_time, or cover art, set the identifying flag; plain
        // clips leave it clear.
        EXPECT_EQ(metadata.hasExifOrGPS, c.identifying);
        EXPECT_EQ(metadata.codecSummary, c.codec);
        EXPECT_FALSE(metadata.hasAlpha);
        // ASSERT stops the row before the dereference when no duration came back.
        ASSERT_TRUE(metadata.durationSeconds.has_value());
        // Within 0.15 s of the requested length.
        EXPECT_NEAR(*metadata.durationSeconds, c.spec.seconds, 0.15);
    }
}

// A Matroska file holding only subtitles is video by its name, yet it has no picture size, and its
// codec summary falls back to "VIDEO".
TEST(MediaInspectorService, AFileWithoutTracksNamesItsKind) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    // ffmpeg writes the subtitle track into words.mkv; a nonzero exit stops the test before
    // inspection.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", (dir / "words.srt").string(),
                                    (dir / "words.mkv").string()}),
              0);
    const auto [kind, metadata] = MediaInspectorService().inspect(dir / "words.mkv");
    EXPECT_EQ(kind, MediaKind::video);
    EXPECT_EQ(metadata.codecSummary, "VIDEO");
    EXPECT_FALSE(metadata.width.has_value());
    EXPECT_FALSE(metadata.height.has_value());
}

TEST(MediaInspectorService, UnknownKindsAndUnreadableMediaFail) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "notes.xyz", "text");
    quiltest::writeFile(dir / "README", "text");
    quiltest::writeFile(dir / "fake.mp4", "not a movie at all");
    // An unknown extension and no extension at all are both unsupportedInput, named by the bare
    // file name.
    for (const char* name : {"notes.xyz", "README"}) {
        SCOPED_TRACE(name);
        try {
            MediaInspectorService().inspect(dir / name);
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::unsupportedInput(name));
        }
    }
    try {
        // A known extension over content that is not media gives notMediaFile instead.
        MediaInspectorService().inspect(dir / "fake.mp4");
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::notMediaFile("fake.mp4"));
    }
    // A missing file surfaces as the LibavError from opening it, not as a ConversionError.
    EXPECT_THROW(MediaInspectorService().inspect(dir / "missing.mov"), quilconvert::LibavError);
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call. CancellationError wins even over an unsupported name,
    // so the token is checked before the kind is judged.
    EXPECT_THROW(MediaInspectorService().inspect(dir / "notes.xyz", stop.get_token()), quilkit::CancellationError);
}

TEST(MediaInspectorService, FourCharacterCodesNameCodecs) {
    // Packs four characters with the first in the top byte: "avc1" gives 0x61766331.
    auto code = [](const char (&text)[5]) {
        return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
               std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
    };
    // Matching ignores letter case ("AVC1" is H.264). Unlisted printable codes such as mp4v come
    // back upper-cased, and zero, all spaces and the last unlisted value give "MEDIA".
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {code("avc1"), "H.264"}, {code("hvc1"), "HEVC"},  {code("hev1"), "HEVC"}, {code("apcn"), "ProRes"},
        {code("apch"), "ProRes"}, {code("apcs"), "ProRes"}, {code("apco"), "ProRes"}, {code("ap4h"), "ProRes"},
        {code("lpcm"), "PCM"},   {code("aac "), "AAC"},    {code("mp4v"), "MP4V"},  {code("mp4a"), "MP4A"},
        {code("AVC1"), "H.264"}, {code("    "), "MEDIA"},  {0, "MEDIA"},            {0x61ff6331u, "MEDIA"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(MediaInspectorService::fourCCString(value), expected);
    }
}
