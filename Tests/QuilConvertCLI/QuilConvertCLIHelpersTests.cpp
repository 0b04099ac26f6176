/*
 * Checks the static helpers of QuilConvertCLI one at a time, with no child process, by feeding
 * table cases to each helper and comparing its exact output. The helpers covered are the usage
 * text, the argument scanners (positionals, option values and the JSON flag), the target-format
 * and number parsers, path resolution and the JSON encoder with its payload records. Only the path
 * test touches process state: it sets HOME and the current folder, and puts the folder back at its
 * end.
 */
#include "QuilConvertCLI/QuilConvertCLI.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <pwd.h>
#include <unistd.h>

using quilconvert::MediaKind;
using quilconvert::QuilConvertCLI;
using quilconvert::TargetFormat;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The exact size and line count fix the usage text in place: 378 bytes, with 6 newlines and none
// at the end, make 7 lines. The program adds the final newline when it prints the text.
TEST(QuilConvertCLIUsage, IsSevenLinesOf378Bytes) {
    const std::string& text = QuilConvertCLI::usageText();
    EXPECT_EQ(text.size(), 378u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_FALSE(text.ends_with('\n'));
    EXPECT_TRUE(text.starts_with("QuilConvert CLI (quilconvert) \xE2\x80\x94 Headless"));
    EXPECT_NE(text.find("\n\nUSAGE:\n  quilconvert inspect <file> [--json]\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n  quilconvert --version"));
}

// Each case gives the argument list and the set of options that take a value. Every word that
// starts with a dash counts as an option. A word in the set also swallows the word after it, even
// one that looks like an option. For example, "--to png a.mov --out b.png" leaves only "a.mov".
TEST(QuilConvertCLIArguments, CollectPositionalsSkipsOptionsAndTheirValues) {
    struct Case {
        std::string what;
        Args arguments;
        std::set<std::string> withValues;
        Args expected;
    };
    // The same set is used for every case but the last, where an empty set shows that without it
    // "--out" no longer swallows "x.jpg".
    const std::set<std::string> convertOptions{"--to", "-t", "--out", "-o", "--quality", "--max-dim"};
    for (const Case& c : std::vector<Case>{
             {"empty", {}, convertOptions, {}},
             {"values are not paths", {"--to", "png", "a.mov", "--out", "b.png"}, convertOptions, {"a.mov"}},
             {"order kept, later ones too", {"a.mov", "b.mov", "-x", "c.mov"}, convertOptions, {"a.mov", "b.mov", "c.mov"}},
             {"lone dash and negative numbers are options", {"-", "-5", "a.mov"}, convertOptions, {"a.mov"}},
             {"option without value at the end", {"a.mov", "--to"}, convertOptions, {"a.mov"}},
             {"value taken even when it looks like an option", {"--out", "--json", "a.mov"}, convertOptions, {"a.mov"}},
             {"capitals are another option", {"--JSON", "a.mov"}, convertOptions, {"a.mov"}},
             {"inspect takes no values", {"--out", "x.jpg", "a.mov"}, {}, {"x.jpg", "a.mov"}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QuilConvertCLI::collectPositionals(c.arguments, c.withValues), c.expected);
    }
}

// The match is exact and case-sensitive, and only the first occurrence counts: "--to png --to gif"
// gives "png". An option with nothing after it gives nullopt.
TEST(QuilConvertCLIArguments, OptionValueIsTheArgumentAfterTheFirstOccurrence) {
    struct Case {
        std::string what;
        std::string option;
        Args arguments;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"missing", "--to", {"a.mov"}, std::nullopt},
             {"given last", "--to", {"a.mov", "--to"}, std::nullopt},
             {"plain", "--to", {"a.mov", "--to", "png"}, "png"},
             {"first occurrence wins", "--to", {"--to", "png", "--to", "gif"}, "png"},
             {"value may start with a dash", "--out", {"--out", "-x"}, "-x"},
             {"exact and case-sensitive", "--to", {"--TO", "png"}, std::nullopt},
             {"first occurrence given last has no value", "--to", {"a", "--to"}, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QuilConvertCLI::optionValue(c.option, c.arguments), c.expected);
    }
}

// The flag counts at any position, but only as the whole word "--json". "--JSON" and "--json=1" do
// not turn JSON mode on, and neither does an empty argument list.
TEST(QuilConvertCLIArguments, JsonModeNeedsTheExactFlagAnywhere) {
    EXPECT_TRUE(QuilConvertCLI::isJSONMode({"--json"}));
    EXPECT_TRUE(QuilConvertCLI::isJSONMode({"inspect", "--json", "a.png"}));
    EXPECT_TRUE(QuilConvertCLI::isJSONMode({"convert", "a.png", "--to", "jpg", "--json"}));
    EXPECT_FALSE(QuilConvertCLI::isJSONMode({"inspect", "a.png", "--JSON"}));
    EXPECT_FALSE(QuilConvertCLI::isJSONMode({"inspect", "a.png", "--json=1"}));
    EXPECT_FALSE(QuilConvertCLI::isJSONMode({}));
}

// Every known name maps to its format whatever the media kind, so the inner loop goes over all
// kinds for each name. Several aliases share one format, for example "jpeg" and "jpg", or "h265"
// and "hevc".
TEST(QuilConvertCLIArguments, ParseTargetFormatKnowsEveryNameAndFallsBackPerKind) {
    const std::vector<std::pair<std::string, TargetFormat>> names{
        {"jpg", TargetFormat::jpg},         {"jpeg", TargetFormat::jpg},         {"png", TargetFormat::png},
        {"heic", TargetFormat::heic},       {"heif", TargetFormat::heic},        {"tif", TargetFormat::tiff},
        {"tiff", TargetFormat::tiff},       {"gif", TargetFormat::gif},          {"mp4", TargetFormat::mp4H264},
        {"h264", TargetFormat::mp4H264},    {"mp4h264", TargetFormat::mp4H264},  {"hevc", TargetFormat::mp4HEVC},
        {"h265", TargetFormat::mp4HEVC},    {"mp4hevc", TargetFormat::mp4HEVC},  {"mov", TargetFormat::movProRes},
        {"prores", TargetFormat::movProRes}, {"m4a", TargetFormat::m4aAAC},      {"aac", TargetFormat::m4aAAC},
        {"wav", TargetFormat::wav},         {"mkv", TargetFormat::mkvFFmpeg},    {"webm", TargetFormat::webmFFmpeg},
        {"mp3", TargetFormat::mp3FFmpeg},   {"webp", TargetFormat::webpFFmpeg},
    };
    for (const auto& [name, format] : names) {
        SCOPED_TRACE(name);
        for (const MediaKind kind : MediaKind::allCases()) {
            EXPECT_EQ(QuilConvertCLI::parseTargetFormat(name, kind), format);
        }
    }
    // If the text is absent, unknown, empty or not in lower case, the parser falls back to the
    // default of the kind: HEIC for an image, H.264 MP4 for a video and AAC M4A for audio. The
    // enum's own spelling "mp4H264" is not one of the names.
    struct Fallback {
        std::optional<std::string> text;
        MediaKind kind;
        TargetFormat expected;
    };
    for (const Fallback& c : std::vector<Fallback>{
             {std::nullopt, MediaKind::image, TargetFormat::heic},
             {std::nullopt, MediaKind::video, TargetFormat::mp4H264},
             {std::nullopt, MediaKind::audio, TargetFormat::m4aAAC},
             {"xyz", MediaKind::image, TargetFormat::heic},
             {"", MediaKind::video, TargetFormat::mp4H264},
             {"JPEG", MediaKind::audio, TargetFormat::m4aAAC}, // the caller lower-cases first
             {"mp4H264", MediaKind::image, TargetFormat::heic},
         }) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        EXPECT_EQ(QuilConvertCLI::parseTargetFormat(c.text, c.kind), c.expected);
    }
}

// The parse must use up the whole text: a leading sign, a leading dot and an exponent are
// accepted, but a space, a comma or a trailing unit make the result nullopt.
TEST(QuilConvertCLIArguments, NumbersMustBeTheWholeText) {
    struct DecimalCase {
        std::string text;
        std::optional<double> expected;
    };
    for (const DecimalCase& c : std::vector<DecimalCase>{
             {"0.5", 0.5}, {"5", 5.0}, {"+0.25", 0.25}, {"-1", -1.0}, {".5", 0.5}, {"1e-1", 0.1},
             {"", std::nullopt}, {"0.5x", std::nullopt}, {" 0.5", std::nullopt}, {"0,5", std::nullopt},
             {"nan", std::nullopt}, {"+-1", std::nullopt}, {"high", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuilConvertCLI::parseDecimal(c.text), c.expected);
    }
    // "nan" is refused while "inf" parses to positive infinity, so a range check on the value must
    // reject it as well.
    EXPECT_EQ(QuilConvertCLI::parseDecimal("inf"), std::numeric_limits<double>::infinity());

    struct IntegerCase {
        std::string text;
        std::optional<int> expected;
    };
    // "99999999999" is out of int range and gives nullopt rather than a wrapped value. An exponent
    // or a decimal point is refused even when the value would be whole.
    for (const IntegerCase& c : std::vector<IntegerCase>{
             {"1920", 1920}, {"+8", 8}, {"-5", -5}, {"0", 0},
             {"1920px", std::nullopt}, {"19.5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
             {"99999999999", std::nullopt}, {" 8", std::nullopt}, {"1e3", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuilConvertCLI::parseInteger(c.text), c.expected);
    }
}

// HOME and the current folder both point into a fresh temp folder, so each expected path can be
// built from them.
TEST(QuilConvertCLIPaths, ResolvesAgainstTheCurrentFolderAndTheHomeFolder) {
    quiltest::TempDir folder;
    const fs::path home = folder / "home";
    fs::create_directories(home);
    quiltest::ScopedEnv homeVariable("HOME", home.c_str());
    const fs::path previous = fs::current_path();
    // The current folder is process-wide, so it is changed only after the old one is saved.
    fs::current_path(folder.path());

    struct Case {
        std::string argument;
        fs::path expected;
    };
    // Relative paths are joined to the current folder and normalized lexically, so "in" does not
    // need to exist, and a trailing slash is dropped. A tilde is expanded only at the start of the
    // argument, as HOME or as a known user's home. "~no-such-user-here" is kept literally as a
    // relative name.
    const std::vector<Case> table{
        {"clip.mov", folder / "clip.mov"},
        {"./in/../clip.mov", folder / "clip.mov"},
        {"sub/", folder / "sub"},
        {"/tmp/./a/../b.png", "/tmp/b.png"},
        {"~", home},
        {"~/", home},
        {"~/pics/a.png", home / "pics/a.png"},
        {"~no-such-user-here/a.png", folder / "~no-such-user-here/a.png"},
        {"a~/b.png", folder / "a~/b.png"},
        {"/", "/"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuilConvertCLI::resolvePath(c.argument), c.expected);
    }
    // A named user's home is taken from the password database, so the check runs only when uid 0
    // has an entry with a name.
    if (const passwd* root = ::getpwuid(0); root != nullptr && root->pw_name != nullptr) {
        EXPECT_EQ(QuilConvertCLI::resolvePath(std::string("~") + root->pw_name + "/x"), fs::path(root->pw_dir) / "x");
    }
    // This restores the folder saved before, so later tests do not run inside the temp folder.
    fs::current_path(previous);
}

// Keys come out sorted, with no spaces, and every '/' is written as "\/". A byte that is not valid
// UTF-8 is replaced instead of making the encoder fail or give empty output.
TEST(QuilConvertCLIJson, EncodesSortedCompactAndEscapesSlashes) {
    nlohmann::json value{{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"b", true}, {"a", nullptr}}}};
    EXPECT_EQ(QuilConvertCLI::encodeJSON(value), R"({"alpha":"a\/b","mid":{"a":null,"b":true},"zeta":1})");
    // Non-ASCII text stays as UTF-8; quotes, backslashes and control characters are escaped.
    EXPECT_EQ(QuilConvertCLI::encodeJSON(nlohmann::json{{"k", "1920\u00D7\"x\"\\\n"}}),
              "{\"k\":\"1920\u00D7\\\"x\\\"\\\\\\n\"}");
    // A file name that is not UTF-8 still gives valid JSON instead of nothing.
    EXPECT_EQ(QuilConvertCLI::encodeJSON(nlohmann::json{{"path", std::string("/a/\xFF.png")}}),
              "{\"path\":\"\\/a\\/\xEF\xBF\xBD.png\"}");
}

// The payloads go to JSON and back again. Optional fields that are unset, such as the width and
// height of a sound, are left out of the JSON. The two boolean flags are always written, and "ok"
// is added as true for a success.
TEST(QuilConvertCLIJson, RecordsLeaveAbsentValuesOutAndReadBack) {
    const QuilConvertCLI::Inspect::Payload audio{.path = "/m/song.flac",
                                                 .kind = "audio",
                                                 .fileSizeBytes = 1234,
                                                 .durationSeconds = 0.5,
                                                 .codec = "FLAC",
                                                 .summary = "song.flac [audio]: -, 1234 bytes, codec=FLAC"};
    const nlohmann::json json = audio;
    EXPECT_EQ(QuilConvertCLI::encodeJSON(json),
              R"({"codec":"FLAC","durationSeconds":0.5,"fileSizeBytes":1234,"hasAlpha":false,"hasExifOrGPS":false,)"
              R"("kind":"audio","ok":true,"path":"\/m\/song.flac",)"
              R"("summary":"song.flac [audio]: -, 1234 bytes, codec=FLAC"})");
    EXPECT_EQ(json.get<QuilConvertCLI::Inspect::Payload>(), audio);

    // This copy gains width and height and loses duration and codec, so it round-trips the
    // opposite set of optional fields.
    QuilConvertCLI::Inspect::Payload image = audio;
    image.width = 64;
    image.height = 48;
    image.durationSeconds.reset();
    image.codec.reset();
    EXPECT_EQ(nlohmann::json(image).get<QuilConvertCLI::Inspect::Payload>(), image);

    const QuilConvertCLI::Convert::Payload converted{.inputPath = "/a.mov",
                                                     .outputPath = "/a-converted.mp4",
                                                     .format = "mp4H264",
                                                     .outputBytes = 10,
                                                     .elapsedMs = 7,
                                                     .summary = "s"};
    EXPECT_EQ(QuilConvertCLI::encodeJSON(converted),
              R"({"elapsedMs":7,"format":"mp4H264","inputPath":"\/a.mov","ok":true,"outputBytes":10,)"
              R"("outputPath":"\/a-converted.mp4","summary":"s"})");
    EXPECT_EQ(nlohmann::json(converted).get<QuilConvertCLI::Convert::Payload>(), converted);

    const QuilConvertCLI::StripExif::Payload stripped{
        .inputPath = "/a.jpg", .outputPath = "/a-clean.jpg", .outputBytes = 3, .summary = "s"};
    EXPECT_EQ(QuilConvertCLI::encodeJSON(stripped),
              R"({"inputPath":"\/a.jpg","ok":true,"outputBytes":3,"outputPath":"\/a-clean.jpg","summary":"s"})");
    EXPECT_EQ(nlohmann::json(stripped).get<QuilConvertCLI::StripExif::Payload>(), stripped);

    // An error record writes "ok" as false and keeps both its message and its summary.
    const QuilConvertCLI::Err err{.error = "m", .summary = "m"};
    EXPECT_EQ(QuilConvertCLI::encodeJSON(err), R"({"error":"m","ok":false,"summary":"m"})");
    EXPECT_EQ(nlohmann::json(err).get<QuilConvertCLI::Err>(), err);
}
