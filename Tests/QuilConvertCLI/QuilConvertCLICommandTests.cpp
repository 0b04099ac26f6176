// Runs the built quilconvert program on generated media and checks what it prints, which files it
// writes and how it exits.

#include "QuilConvertCLI/CLIRun.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::MediaInspectorService;
using quilconvert::QuilConvertCLI;
using namespace clitest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Runs the built quilconvert program through runCLI on fixtures made in a fresh TempDir and checks
// its exit status, the exact text or single JSON line it prints, and which files it leaves behind.
// The two helpers read written files back through MediaInspectorService, so a test can check what
// the program produced without relying on its own report. In text mode a failure is one "Error:
// ...\n" line on stderr with nothing on stdout; in JSON mode the same message comes as one object
// on stdout with stderr empty. Tests that reuse an output name within a loop either remove it or
// rely on the program replacing it.
bool hasIdentifyingMetadata(const fs::path& path) { return MediaInspectorService{}.inspect(path).second.hasExifOrGPS; }

// Missing dimensions become -1, so a file the inspector cannot size never equals a real size such
// as {64, 48}.
std::pair<int, int> sizeOf(const fs::path& path) {
    const auto metadata = MediaInspectorService{}.inspect(path).second;
    return {metadata.width.value_or(-1), metadata.height.value_or(-1)};
}

} // namespace

// The two commands word the same fault differently: convert quotes the name, inspect puts it after
// a colon. The last check shows that a failed run leaves the source's bytes as they were.
TEST(QuilConvertProgram, UnsupportedFilesFailDifferentlyInConvertAndInspect) {
    quiltest::TempDir folder;
    quiltest::writeFile(folder / "notes.txt", "hello");
    const CLIRun converted = runCLI({"convert", "notes.txt", "--to", "png"}, folder.path());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, errorLine("Unsupported media file 'notes.txt'."));

    const CLIRun inspected = runCLI({"inspect", "notes.txt"}, folder.path());
    EXPECT_EQ(inspected.status, 1);
    EXPECT_EQ(inspected.out, "");
    EXPECT_EQ(inspected.err, errorLine("Unsupported media file: notes.txt."));

    const CLIRun json = runCLI({"inspect", "notes.txt", "--json"}, folder.path());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, errObject("Unsupported media file: notes.txt."));
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(quiltest::readFile(folder / "notes.txt"), "hello");
}

// The image has alpha so that hasAlpha is true in the payload; the audio clip has width 0, so it
// has no picture.
TEST(QuilConvertProgram, InspectPrintsTheSummaryLineOrTheSortedPayload) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.png", {.width = 64, .height = 48, .alpha = true});
    quiltest::makeClip(folder / "song.m4a", {.width = 0});
    const std::string photoBytes = std::to_string(fs::file_size(folder / "photo.png"));

    // The command word is lower-cased; --JSON is neither the JSON switch nor a path.
    const CLIRun text = runCLI({"INSPECT", "--JSON", "photo.png"}, folder.path());
    EXPECT_EQ(text.status, 0);
    // The summary puts the multiplication sign between width and height, then the file's byte
    // count as fs::file_size reports it.
    EXPECT_EQ(text.out, "photo.png [image]: 64\u00D748, " + photoBytes + " bytes, codec=PNG\n");
    EXPECT_EQ(text.err, "");

    // "--json" counts in any position, and inspect takes the value of any option as a path.
    const CLIRun json = runCLI({"info", "--json", "--out", "photo.png", "song.m4a"}, folder.path());
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    // keysOf keeps the printed order, so this list shows that the payload's keys come out in
    // alphabetical order, not in the order the values were gathered.
    const nlohmann::ordered_json payload = jsonOf(json);
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"codec", "fileSizeBytes", "hasAlpha", "hasExifOrGPS",
                                                         "height", "kind", "ok", "path", "summary", "width"}));
    // The payload names only photo.png: "info" runs as inspect, and the value after --out is the
    // path it reports on, while jsonOf has already checked that only one line was printed.
    EXPECT_EQ(payload["path"], (folder / "photo.png").string());
    // The raw line writes each slash as "\/", which the parsed value hides; regex_replace builds
    // that escaped form of the path so the raw text can be matched.
    EXPECT_THAT(json.out, HasSubstr("\"path\":\"" + std::regex_replace((folder / "photo.png").string(),
                                                                       std::regex("/"), "\\/") + "\""));
    EXPECT_EQ(payload["kind"], "image");
    EXPECT_EQ(payload["width"], 64);
    EXPECT_EQ(payload["height"], 48);
    EXPECT_EQ(payload["hasAlpha"], true);
    EXPECT_EQ(payload["summary"], "photo.png [image]: 64\u00D748, " + photoBytes + " bytes, codec=PNG");
}

// Five bytes that no decoder reads still give exit status 0: the file is judged an image, its size
// shows as "-" and its codec as unknown.
TEST(QuilConvertProgram, InspectingAnUnreadableImageShowsPlaceholders) {
    quiltest::TempDir folder;
    quiltest::writeFile(folder / "broken.png", "12345");
    const CLIRun text = runCLI({"inspect", "broken.png"}, folder.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "broken.png [image]: -, 5 bytes, codec=unknown\n");

    const CLIRun json = runCLI({"inspect", "broken.png", "--json"}, folder.path());
    EXPECT_EQ(json.status, 0);
    // With nothing decoded, codec, width and height are left out of the JSON rather than printed
    // empty; the remaining keys stay alphabetical.
    EXPECT_EQ(keysOf(jsonOf(json)),
              (std::vector<std::string>{"fileSizeBytes", "hasAlpha", "hasExifOrGPS", "kind", "ok", "path", "summary"}));
}

// A clip made with width 0 has no video, so the payload omits width and height and reports only
// the duration, within 0.1 s of the half second made.
TEST(QuilConvertProgram, InspectingAudioLeavesTheMissingValuesOut) {
    quiltest::TempDir folder;
    quiltest::makeClip(folder / "song.m4a", {.seconds = 0.5, .width = 0});
    const CLIRun run = runCLI({"inspect", "song.m4a", "--json"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const nlohmann::ordered_json payload = jsonOf(run);
    EXPECT_FALSE(payload.contains("width"));
    EXPECT_FALSE(payload.contains("height"));
    EXPECT_EQ(payload["kind"], "audio");
    EXPECT_NEAR(payload["durationSeconds"].get<double>(), 0.5, 0.1);
    // The summary still has the "-" placeholder for the missing size; the byte count and codec
    // name are matched loosely.
    EXPECT_THAT(payload["summary"].get<std::string>(), MatchesRegex("song\\.m4a \\[audio\\]: -, [0-9]+ bytes, codec=.+"));
}

// HOME is set in the test process for this scope only; runCLI gets no folder, so the path resolves
// through the tilde alone.
TEST(QuilConvertProgram, InspectingReachesTheHomeFolderThroughTheTilde) {
    const fs::path home = quiltest::sandboxRoot() / "tilde-home";
    quiltest::makeImage(home / "pics/photo.jpg");
    quiltest::ScopedEnv homeVariable("HOME", home.c_str());
    const CLIRun run = runCLI({"inspect", "~/pics/./photo.jpg", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The reported path has the "~" expanded and the "./" segment removed.
    EXPECT_EQ(jsonOf(run)["path"], (home / "pics/photo.jpg").string());
}

// Each case converts the same 64×48 PNG and checks both the name printed and the size actually
// written.
TEST(QuilConvertProgram, ConvertReadsTargetQualityAndSizeOptions) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.png", {.width = 64, .height = 48});
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::string output;
        std::pair<int, int> size;
    };
    // Worked sizes: --max-dim 8 is raised to 16, so 64×48 scales by 16/64 to 16×12; 32 gives
    // 32×24. When both --to and -t are given the --to value wins, and an unknown target name falls
    // back to the default HEIC.
    for (const Case& c : std::vector<Case>{
             {"--to in capitals", {"--to", "JPEG"}, "photo-converted.jpg", {64, 48}},
             {"-t", {"-t", "jpeg"}, "photo-converted.jpg", {64, 48}},
             {"--to before -t", {"--to", "tif", "-t", "gif"}, "photo-converted.tiff", {64, 48}},
             {"unknown name falls back", {"--to", "xyz"}, "photo-converted.heic", {64, 48}},
             {"longest side at least 16", {"--to", "png", "--max-dim", "8"}, "photo-converted.png", {16, 12}},
             {"longest side scaled", {"--to", "png", "--max-dim", "32"}, "photo-converted.png", {32, 24}},
             {"not an integer: no limit", {"--to", "png", "--max-dim", "1920px"}, "photo-converted.png", {64, 48}},
             {"explicit output", {"--to", "png", "--out", "sub/../named.png"}, "named.png", {64, 48}},
             {"-o", {"-t", "png", "-o", "short.png"}, "short.png", {64, 48}},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"convert", "photo.png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const CLIRun run = runCLI(arguments, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // Only the short output name is matched, as printed between "-> " and the opening
        // parenthesis, whatever follows.
        EXPECT_THAT(run.out, HasSubstr("-> " + c.output + " ("));
        EXPECT_EQ(sizeOf(folder / c.output), c.size);
        // Removing the output keeps a later case from passing on a file an earlier case wrote.
        fs::remove(folder / c.output);
    }
}

// Relies on the encoder giving identical bytes for identical settings: quality 5 and 1.0 agree, so
// values above 1 act as 1, while the default differs from 1.0 and a non-numeric "high" is ignored
// like no option.
TEST(QuilConvertProgram, QualityAboveOneIsBest) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.png", {.width = 64, .height = 48});
    const auto jpegWith = [&](const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> arguments{"convert", "photo.png", "--to", "jpg", "--out", name};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(runCLI(arguments, folder.path()).status, 0);
        return quiltest::readFile(folder / name);
    };
    const std::string five = jpegWith({"--quality", "5"}, "five.jpg");
    EXPECT_EQ(five, jpegWith({"--quality", "1.0"}, "one.jpg"));
    EXPECT_NE(five, jpegWith({}, "default.jpg"));
    EXPECT_EQ(jpegWith({"--quality", "high"}, "word.jpg"), jpegWith({}, "default2.jpg"));
}

// The fixture must carry EXIF and GPS first, or a stripped output would pass every case trivially.
TEST(QuilConvertProgram, KeepExifKeepsTheLocationOnlyWhenSpelledExactly) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.jpg", {.cameraExif = true, .gps = true});
    ASSERT_TRUE(hasIdentifyingMetadata(folder / "photo.jpg"));
    struct Case {
        std::vector<std::string> flags;
        bool kept;
    };
    // Only the exact lower-case flag keeps the metadata; the upper-case spelling behaves like no
    // flag, so the output is stripped. Each case overwrites the same photo-converted.jpg.
    for (const Case& c : std::vector<Case>{{{}, false}, {{"--keep-exif"}, true}, {{"--KEEP-EXIF"}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        arguments.insert(arguments.end(), {"photo.jpg", "--to", "jpg"});
        const CLIRun run = runCLI(arguments, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(hasIdentifyingMetadata(folder / "photo-converted.jpg"), c.kept);
    }
}

// "scan" holds JPEG bytes under no extension, so its clean copy takes ".jpg" from the content; the
// HEIC keeps its upper-case extension. Both sources must stay byte for byte unchanged.
TEST(QuilConvertProgram, StripExifNamesTheCleanCopyAfterTheInput) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "scan.jpg", {.cameraExif = true, .gps = true});
    fs::rename(folder / "scan.jpg", folder / "scan");
    quiltest::makeHeicPhoto(folder / "IMG.HEIC", 64, 48);
    struct Case {
        std::string input;
        std::string output;
    };
    for (const Case& c : std::vector<Case>{{"scan", "scan-clean.jpg"}, {"IMG.HEIC", "IMG-clean.HEIC"}}) {
        SCOPED_TRACE(c.input);
        const std::string before = quiltest::readFile(folder / c.input);
        const CLIRun run = runCLI({"strip-exif", c.input}, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = std::to_string(fs::file_size(folder / c.output));
        EXPECT_EQ(run.out, "Stripped EXIF/GPS metadata: " + c.input + " -> " + c.output + " (" + bytes + " bytes).\n");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(hasIdentifyingMetadata(folder / c.output));
        EXPECT_EQ(quiltest::readFile(folder / c.input), before);
    }

    // The -o path lies in an "out" folder that does not exist yet, so the run must create it;
    // --quality is accepted by strip-exif too.
    const CLIRun json = runCLI({"strip-exif", "--json", "IMG.HEIC", "-o", "out/clean.heic", "--quality", "0.5"},
                            folder.path());
    ASSERT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(json.err, "");
    const nlohmann::ordered_json payload = jsonOf(json);
    // The strip-exif payload has its own key set, again in alphabetical order.
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"inputPath", "ok", "outputBytes", "outputPath", "summary"}));
    EXPECT_EQ(payload["outputPath"], (folder / "out/clean.heic").string());
    EXPECT_EQ(payload["outputBytes"], static_cast<std::int64_t>(fs::file_size(folder / "out/clean.heic")));
}

// The output keeps the source's type where it can be written (AVIF, JPEG 2000, BMP); a DNG gets a
// JPEG copy named ".jpg", and a file with no extension is named after the PNG it contains.
TEST(QuilConvertProgram, StripExifWritesTheSourcesOwnTypeOrNamesTheCopyAfterTheTypeWritten) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "base.png", {.width = 64, .height = 48, .cameraExif = true, .gps = true});
    {
        // An AVIF with camera data and GPS, as phones write them.
        vips::VImage picture = vips::VImage::new_from_file((folder / "base.png").c_str());
        picture.heifsave((folder / "photo.avif").c_str(),
                         vips::VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
    }
    // This JPEG 2000 carries only a GPS latitude reference tag, which is enough to count as
    // identifying metadata.
    quiltest::makeImage(folder / "scan.jp2", {.exifTags = {{"Exif.GPSInfo.GPSLatitudeRef", "N"}}});
    quiltest::makeImage(folder / "scan.bmp");
    quiltest::makeDng(folder / "raw.DNG", 64, 48);
    quiltest::makeImage(folder / "noname.png");
    fs::rename(folder / "noname.png", folder / "noname");
    struct Case {
        std::string input;
        std::string output;
        // Checking the loader confirms the real encoding of the output, not just its extension.
        std::string loader; // the libvips loader that reads the output
    };
    for (const Case& c : std::vector<Case>{{"photo.avif", "photo-clean.avif", "heifload"},
                                           {"scan.jp2", "scan-clean.jp2", "jp2kload"},
                                           {"scan.bmp", "scan-clean.bmp", "magickload"},
                                           {"raw.DNG", "raw-clean.jpg", "jpegload"},
                                           {"noname", "noname-clean.png", "pngload"}}) {
        SCOPED_TRACE(c.input);
        const CLIRun run = runCLI({"strip-exif", c.input}, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(fs::exists(folder / c.output)) << run.out;
        const vips::VImage written = vips::VImage::new_from_file((folder / c.output).c_str());
        EXPECT_EQ(written.get_string("vips-loader"), c.loader);
        // The expected width of 64 shows the image itself came through intact.
        EXPECT_EQ(written.width(), 64);
        EXPECT_FALSE(hasIdentifyingMetadata(folder / c.output));
    }
    // The AVIF copy must stay AV1-compressed rather than being rewritten with another HEIF
    // compression.
    const vips::VImage avif = vips::VImage::new_from_file((folder / "photo-clean.avif").c_str());
    EXPECT_EQ(std::string(avif.get_string("heif-compression")), "av1");
}

// Three ways to name the input as the output: the same path, a path that normalises to it, and a
// symlink to it. Each is refused before anything is written.
TEST(QuilConvertProgram, AnOutputThatIsTheInputIsRefused) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.jpg", {.gps = true});
    fs::create_symlink(folder / "photo.jpg", folder / "link.png");
    const std::string before = quiltest::readFile(folder / "photo.jpg");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"convert", "photo.jpg", "--to", "jpg", "--out", "photo.jpg"},
             {"convert", "photo.jpg", "--to", "png", "-o", "./sub/../photo.jpg"},
             {"convert", "photo.jpg", "--to", "png", "-o", "link.png"},
             {"strip-exif", "photo.jpg", "--out", "photo.jpg"},
             {"strip-exif", "photo.jpg", "--out", "link.png"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CLIRun run = runCLI(arguments, folder.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, MatchesRegex("Error: The output path '.*' is the input file itself\\. .*\n"));
        // The source keeps its bytes and the link stays a link, so nothing was written through it.
        EXPECT_EQ(quiltest::readFile(folder / "photo.jpg"), before);
        EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    }
}

// A folder given to --out is refused before the source is read, in the same words whichever
// engine the target would have used; the folder and the source's own folder stay as they were.
TEST(QuilConvertProgram, AFolderGivenAsTheOutputIsRefusedAtOnce) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.jpg", {.gps = true});
    quiltest::makeClip(folder / "clip.mp4");
    quiltest::writeFile(folder / "broken.jpg", "this is no picture");
    fs::create_directories(folder / "out");
    struct Case {
        std::vector<std::string> arguments;
        std::string folder;  // as the message names it
        std::string example; // the file name it suggests
    };
    // The example name follows each target's default naming; "--out ." names the working folder
    // itself, which is why its folder text is empty.
    for (const Case& c : std::vector<Case>{
             {{"convert", "photo.jpg", "--to", "png", "--out", "out"}, "out", "photo-converted.png"},
             {{"convert", "clip.mp4", "--to", "mp4", "-o", "out"}, "out", "clip-converted.mp4"},
             {{"convert", "clip.mp4", "--to", "gif", "--out", "./out/"}, "out", "clip-converted.gif"},
             {{"convert", "clip.mp4", "--to", "webm", "--out", "out"}, "out", "clip-converted.webm"},
             {{"convert", "clip.mp4", "--to", "m4a", "--out", "."}, "", "clip-converted.m4a"},
             // read before anything else, the source's own fault would have been named first
             {{"convert", "broken.jpg", "--to", "png", "--out", "out"}, "out", "broken-converted.png"},
             {{"strip-exif", "photo.jpg", "--out", "out"}, "out", "photo-clean.jpg"},
             // a folder that is not there yet, written as one, is no file name either
             {{"convert", "photo.jpg", "--to", "png", "--out", "new/"}, "new", "photo-converted.png"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // An empty folder text means the TempDir itself, as the message names it when --out is
        // ".".
        const fs::path named = c.folder.empty() ? folder.path() : folder / c.folder;
        const std::string message = "The output path '" + named.string() + "' is a folder. --out takes the path of "
                                    "the file to write, such as '" + (named / c.example).string() +
                                    "'; nothing was converted.";
        const CLIRun text = runCLI(c.arguments, folder.path());
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, errorLine(message));
        // The same arguments plus --json must fail with the same words, now as one JSON object on
        // stdout.
        std::vector<std::string> withJson = c.arguments;
        withJson.push_back("--json");
        const CLIRun json = runCLI(withJson, folder.path());
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out, errObject(message));
        // Nothing may appear inside "out", and the working folder must list exactly the four
        // fixtures, so "new" was not created either.
        EXPECT_TRUE(quiltest::folderEntries(folder / "out").empty());
        EXPECT_EQ(quiltest::folderEntries(folder.path()),
                  (std::vector<std::string>{"broken.jpg", "clip.mp4", "out", "photo.jpg"}));
    }
}

// Every engine names a destination folder it cannot make in the same words, the system's
// reason after them.
TEST(QuilConvertProgram, AnOutputFolderThatCannotBeMadeIsNamedInWords) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.jpg", {.gps = true});
    quiltest::makeClip(folder / "clip.mp4");
    // "blocker" is a regular file, so making blocker/sub fails with "Not a directory", the
    // system's reason the message ends with.
    quiltest::writeFile(folder / "blocker", "keep");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"convert", "photo.jpg", "--to", "png", "--out", "blocker/sub/photo.png"},
             {"convert", "clip.mp4", "--to", "mp4", "--out", "blocker/sub/clip.mp4"},
             {"convert", "clip.mp4", "--to", "gif", "--out", "blocker/sub/clip.gif"},
             {"convert", "clip.mp4", "--to", "webm", "--out", "blocker/sub/clip.webm"},
             {"strip-exif", "photo.jpg", "--out", "blocker/sub/photo.jpg"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CLIRun run = runCLI(arguments, folder.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, errorLine("Could not create the destination folder " + (folder / "blocker/sub").string() +
                                     ": Not a directory."));
        EXPECT_EQ(quiltest::readFile(folder / "blocker"), "keep");
        // No partial output or half-made folder may be left beside the fixtures.
        EXPECT_EQ(quiltest::folderEntries(folder.path()), (std::vector<std::string>{"blocker", "clip.mp4", "photo.jpg"}));
    }
}

// With no --to the target follows the source's kind: video becomes MP4 H.264, audio M4A AAC, an
// image HEIC.
TEST(QuilConvertProgram, ConvertChoosesTheDefaultTargetAndName) {
    quiltest::TempDir folder;
    quiltest::makeClip(folder / "clip.mov");
    quiltest::makeClip(folder / "song.flac", {.width = 0, .audioCodec = "flac"});
    quiltest::makeImage(folder / "photo.png");
    struct Case {
        std::string input;
        std::string output;
        std::string badge;
        std::string format;
    };
    for (const Case& c : std::vector<Case>{
             {"clip.mov", "clip-converted.mp4", "H.264", "mp4H264"},
             {"song.flac", "song-converted.m4a", "M4A", "m4aAAC"},
             {"photo.png", "photo-converted.heic", "HEIC", "heic"},
         }) {
        SCOPED_TRACE(c.input);
        const CLIRun text = runCLI({"convert", c.input}, folder.path());
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        ASSERT_TRUE(fs::exists(folder / c.output));
        const std::string bytes = std::to_string(fs::file_size(folder / c.output));
        // Only the badge, byte count and file names are fixed; the elapsed milliseconds can be any
        // number of digits.
        EXPECT_THAT(text.out, MatchesRegex("Converted " + c.input + " -> " + c.output + " \\(" + c.badge + ", " +
                                           bytes + " bytes\\) in [0-9]+ ms\\.\n"));

        // Run again in JSON mode: the existing output is replaced.
        const CLIRun json = runCLI({"convert", c.input, "--json"}, folder.path());
        ASSERT_EQ(json.status, 0) << json.out;
        EXPECT_EQ(json.err, "");
        const nlohmann::ordered_json payload = jsonOf(json);
        // The convert payload's keys, alphabetical like the others; format is the internal target
        // name, not the badge.
        EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"elapsedMs", "format", "inputPath", "ok", "outputBytes",
                                                             "outputPath", "summary"}));
        EXPECT_EQ(payload["format"], c.format);
        EXPECT_EQ(payload["inputPath"], (folder / c.input).string());
        EXPECT_EQ(payload["outputPath"], (folder / c.output).string());
        EXPECT_EQ(payload["outputBytes"], static_cast<std::int64_t>(fs::file_size(folder / c.output)));
        EXPECT_EQ(payload["ok"], true);
    }
}

// The tool fixes the settings it has no option for: 192 kbps audio, metadata removed unless
// asked to keep it, and GIFs of at most 15 seconds at 12 frames per second.
TEST(QuilConvertProgram, ConvertUsesTheToolsFixedSettings) {
    quiltest::TempDir folder;
    // The tags are set on the source so their absence afterwards shows the metadata was removed
    // without --keep-exif.
    quiltest::makeClip(folder / "clip.mov", {.seconds = 1.0, .tags = {{"artist", "Ada"}, {"title", "Walk"}}});
    ASSERT_EQ(runCLI({"convert", "clip.mov"}, folder.path()).status, 0);
    const quiltest::MediaProbe video = quiltest::probeMedia(folder / "clip-converted.mp4");
    ASSERT_TRUE(video.video && video.audio);
    EXPECT_EQ(video.video->codec, "h264");
    EXPECT_EQ(video.audio->codec, "aac");
    // The window 160 000 to 224 000 bits per second surrounds the fixed 192 kbps and allows for
    // encoder variation.
    EXPECT_GT(video.audio->bitRate, 160'000);
    EXPECT_LT(video.audio->bitRate, 224'000);
    EXPECT_FALSE(video.tags.contains("artist"));
    EXPECT_FALSE(video.tags.contains("title"));

    // A 16-second source at 4 frames per second: the GIF is cut at 15 seconds and resampled.
    quiltest::makeClip(folder / "long.mov", {.seconds = 16, .width = 32, .height = 24, .fps = 4, .audioChannels = 0});
    ASSERT_EQ(runCLI({"convert", "long.mov", "--to", "gif"}, folder.path()).status, 0);
    const quiltest::GifStructure gif = quiltest::parseGif(folder / "long-converted.gif");
    // Fifteen seconds at 12 frames per second is 180 frames; the range allows for rounding at the
    // cut.
    EXPECT_GE(gif.frames, 170);
    EXPECT_LE(gif.frames, 181);
    for (const int delay : gif.delays) {
        // GIF delays count hundredths of a second: 100/12 ≈ 8.33, so frames alternate between 8
        // and 9.
        EXPECT_TRUE(delay == 8 || delay == 9) << delay;
    }
}

// An empty message in a case only requires some "Error: " line; the JSON run must then carry
// exactly that text.
TEST(QuilConvertProgram, FailedConversionsReportInTheModeAskedFor) {
    quiltest::TempDir folder;
    quiltest::makeImage(folder / "photo.png");
    quiltest::makeClip(folder / "clip.mp4");
    quiltest::makeClip(folder / "song.m4a", {.width = 0});
    quiltest::writeFile(folder / "broken.jpg", "this is no picture");
    quiltest::writeFile(folder / "existing.png", "old");
    struct Case {
        std::vector<std::string> arguments;
        std::string message; // empty: any message
    };
    for (const Case& c : std::vector<Case>{
             {{"convert", "photo.png", "--to", "mp4"}, "Cannot convert Image to MP4 H.264 (.mp4)."},
             {{"convert", "clip.mp4", "--to", "jpg"}, "Cannot convert Video to JPEG (.jpg)."},
             {{"convert", "song.m4a", "--to", "png"}, "Cannot convert Audio to PNG (.png)."},
             {{"convert", "song.m4a", "--to", "gif"}, ""},
             {{"convert", "broken.jpg", "--to", "png", "--out", "existing.png"}, ""},
             {{"strip-exif", "clip.mp4"}, ""},
             {{"strip-exif", "gone.jpg"}, "Could not read image data: gone.jpg is not there; it may have been moved or deleted."},
             {{"inspect", "missing.mov"}, ""},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CLIRun text = runCLI(c.arguments, folder.path());
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_THAT(text.err, MatchesRegex("Error: .+\n"));
        if (!c.message.empty()) {
            EXPECT_EQ(text.err, errorLine(c.message));
        }

        std::vector<std::string> withJson = c.arguments;
        withJson.push_back("--json");
        const CLIRun json = runCLI(withJson, folder.path());
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.err, "");
        const nlohmann::ordered_json err = jsonOf(json);
        EXPECT_EQ(err["ok"], false);
        // substr(7, size - 8) drops the seven characters of "Error: " and the final newline,
        // leaving the bare message to compare with the JSON error.
        EXPECT_EQ(err["error"], text.err.substr(7, text.err.size() - 8));
        EXPECT_EQ(err["summary"], err["error"]);
    }
    // The failed conversion onto existing.png kept its old content, and the refused audio-to-GIF
    // run wrote no file.
    EXPECT_EQ(quiltest::readFile(folder / "existing.png"), "old");
    EXPECT_FALSE(fs::exists(folder / "song-converted.gif"));
}


// Video to GIF reports the format "gif"; WebM is written by the FFmpeg engine, reported as
// "webmFFmpeg".
TEST(QuilConvertProgram, VideoBecomesAnAnimatedGifAndAnFFmpegTarget) {
    quiltest::TempDir folder;
    quiltest::makeClip(folder / "clip.mov", {.seconds = 0.5});
    const CLIRun gif = runCLI({"convert", "clip.mov", "--to", "gif", "--json"}, folder.path());
    ASSERT_EQ(gif.status, 0) << gif.out;
    EXPECT_EQ(gif.err, "");
    EXPECT_EQ(jsonOf(gif)["format"], "gif");
    EXPECT_TRUE(fs::file_size(folder / "clip-converted.gif") > 0);

    const CLIRun webm = runCLI({"convert", "clip.mov", "--to", "webm", "--json"}, folder.path());
    ASSERT_EQ(webm.status, 0) << webm.out;
    EXPECT_EQ(webm.err, "");
    EXPECT_EQ(jsonOf(webm)["format"], "webmFFmpeg");
    // Inspecting the WebM as video confirms a playable video was written, not only a non-empty
    // file.
    EXPECT_EQ(MediaInspectorService{}.inspect(folder / "clip-converted.webm").first, quilconvert::MediaKind::video);
}
