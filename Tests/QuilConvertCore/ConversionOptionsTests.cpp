/*
 * Tests the conversion options and the target-size wish. The make factories clamp each field into
 * a range, while direct field writes and JSON decoding keep values as given. maxBytes turns
 * decimal megabytes into bytes, truncating and saturating. JSON encoding uses the field names,
 * leaves out absent optionals and reads null as absent. Decoding failures are told apart by
 * nlohmann exception id, and equality and hashing depend on every field. A shared sample with
 * every optional set is the base most tests vary.
 */
#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using quilconvert::ConversionOptions;
using quilconvert::TargetFormat;
using quilconvert::TargetSizeSpec;

namespace {

// Used to show which fields make clamps a NaN into range and which it passes through.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Every optional member is set, so encoding, round trips and variants exercise each key.
ConversionOptions sampleOptions() {
    return ConversionOptions{
        .targetFormat = TargetFormat::mp4HEVC,
        .quality = 0.75,
        .maxDimension = 1280,
        .targetSize = TargetSizeSpec{.maxMegabytes = 15.5, .audioBitrateKbps = 96, .overheadMargin = 0.94},
        .stripMetadata = true,
        .audioBitrateKbps = 128,
        .gifFPS = 12,
        .gifMaxDurationSeconds = 15,
        .outputDirectory = "/out/converted",
        .overwriteExisting = false,
    };
}

} // namespace

// Traced clamps: 0, negative or NaN megabytes rise to the floor of 0.1 MB, i.e. 100,000 bytes.
// Audio 8 rises to 32 and 500 falls to 320. Margin 1.2 falls to 0.99 and 0.5 rises to 0.7. A tiny
// 0.0000015 MB also lifts to 0.1.
TEST(TargetSizeSpec, InitialiserClamps) {
    struct Case {
        double megabytes;
        int audio;
        double margin;
        double expectedMegabytes;
        int expectedAudio;
        double expectedMargin;
        std::int64_t expectedBytes;
    };
    for (const Case& c : std::vector<Case>{
             {0, 8, 1.2, 0.1, 32, 0.99, 100'000},
             {notANumber, 500, 0.5, 0.1, 320, 0.7, 100'000},
             {-3, 32, 0.7, 0.1, 32, 0.7, 100'000},
             {15.5, 96, 0.94, 15.5, 96, 0.94, 15'500'000},
             {0.0000015, 320, 0.99, 0.1, 320, 0.99, 100'000},
         }) {
        SCOPED_TRACE(::testing::Message() << c.megabytes << " MB, " << c.audio << " kbps, margin " << c.margin);
        const auto size = TargetSizeSpec::make(c.megabytes, c.audio, c.margin);
        EXPECT_EQ(size.maxMegabytes, c.expectedMegabytes);
        EXPECT_EQ(size.audioBitrateKbps, c.expectedAudio);
        EXPECT_EQ(size.overheadMargin, c.expectedMargin);
        EXPECT_EQ(size.maxBytes(), c.expectedBytes);
    }
}

// One MB counts as 1,000,000 bytes: 1.0000019 MB is 1,000,001.9 bytes, truncated to 1,000,001. NaN
// gives 0, while 1e300 and infinity saturate at the int64 maximum. Building the struct directly
// skips make, so 0 MB stays 0.
TEST(TargetSizeSpec, MaxBytesTruncatesAndSaturates) {
    EXPECT_EQ((TargetSizeSpec{.maxMegabytes = 1.0000019}).maxBytes(), 1'000'001);
    EXPECT_EQ((TargetSizeSpec{.maxMegabytes = 0}).maxBytes(), 0) << "unclamped values are kept as written";
    EXPECT_EQ((TargetSizeSpec{.maxMegabytes = notANumber}).maxBytes(), 0);
    EXPECT_EQ((TargetSizeSpec{.maxMegabytes = 1e300}).maxBytes(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((TargetSizeSpec{.maxMegabytes = std::numeric_limits<double>::infinity()}).maxBytes(),
              std::numeric_limits<std::int64_t>::max());
}

// Traced ranges: quality 0.1 to 1.0, maxDimension at least 16 with 100000 still accepted, audio 32
// to 320, gifFPS 1 to 30. An absent maxDimension stays absent rather than taking the floor.
TEST(ConversionOptions, InitialiserClampsEachField) {
    struct Case {
        const char* what;
        double quality;
        std::optional<int> maxDimension;
        int audio;
        double gifFPS;
        double expectedQuality;
        std::optional<int> expectedMaxDimension;
        int expectedAudio;
        double expectedGifFPS;
    };
    for (const Case& c : std::vector<Case>{
             {"lower bounds", 0, 10, 8, 0, 0.1, 16, 32, 1},
             {"upper bounds", 1.5, 100000, 500, 60, 1.0, 100000, 320, 30},
             {"zero and negative size", -1, 0, -5, -2, 0.1, 16, 32, 1},
             {"in range", 0.8, 1920, 192, 12, 0.8, 1920, 192, 12},
             {"absent size stays absent", 0.1, std::nullopt, 32, 1, 0.1, std::nullopt, 32, 1},
         }) {
        SCOPED_TRACE(c.what);
        // Argument order: format, quality, maxDimension, target size, stripMetadata, audio kbps,
        // gifFPS, GIF length, output directory, overwrite.
        const auto options = ConversionOptions::make(TargetFormat::jpg, c.quality, c.maxDimension, std::nullopt, true,
                                                     c.audio, c.gifFPS, 0.1, std::nullopt, false);
        EXPECT_EQ(options.quality, c.expectedQuality);
        EXPECT_EQ(options.maxDimension, c.expectedMaxDimension);
        EXPECT_EQ(options.audioBitrateKbps, c.expectedAudio);
        EXPECT_EQ(options.gifFPS, c.expectedGifFPS);
        EXPECT_EQ(options.gifMaxDurationSeconds, 0.1) << "the GIF length is never clamped";
    }
}

// make keeps NaN quality and fps as NaN. It also stores the given TargetSizeSpec as is, even with
// values that TargetSizeSpec::make would have clamped.
TEST(ConversionOptions, InitialiserKeepsNotANumberAndTheUnclampedFields) {
    const TargetSizeSpec wildSize{.maxMegabytes = 0, .audioBitrateKbps = 1, .overheadMargin = 5};
    const auto options = ConversionOptions::make(TargetFormat::webmFFmpeg, notANumber, std::nullopt, wildSize, false, 192,
                                                 notANumber, std::nullopt, "/out", true);
    EXPECT_TRUE(std::isnan(options.quality));
    EXPECT_TRUE(std::isnan(options.gifFPS));
    EXPECT_EQ(options.targetFormat, TargetFormat::webmFFmpeg);
    EXPECT_EQ(options.targetSize, wildSize) << "the size wish is stored unchanged";
    EXPECT_FALSE(options.stripMetadata);
    EXPECT_EQ(options.gifMaxDurationSeconds, std::nullopt);
    EXPECT_EQ(options.outputDirectory, std::filesystem::path("/out"));
    EXPECT_TRUE(options.overwriteExisting);
}

// Fields are plain public members, so assigning 7 to quality keeps 7. Decoding keeps out-of-range
// values such as audio 999 or fps 120 as well.
TEST(ConversionOptions, FieldWritesAndDecodingDoNotClamp) {
    auto options = sampleOptions();
    options.quality = 7;
    options.gifFPS = 0;
    options.maxDimension = 2;
    EXPECT_EQ(options.quality, 7);

    // The optional keys are left out here and decode as absent.
    const auto decoded = nlohmann::json{{"targetFormat", "jpg"},   {"quality", 0},     {"maxDimension", 1},
                                        {"stripMetadata", false},  {"audioBitrateKbps", 999},
                                        {"gifFPS", 120},           {"overwriteExisting", false}}
                             .get<ConversionOptions>();
    EXPECT_EQ(decoded.quality, 0);
    EXPECT_EQ(decoded.maxDimension, 1);
    EXPECT_EQ(decoded.audioBitrateKbps, 999);
    EXPECT_EQ(decoded.gifFPS, 120);
}

// Encoding then decoding gives an equal value both for the sample with every optional set and for
// a copy with all four optionals cleared.
TEST(ConversionOptions, JsonRoundTripUsesFieldNamesAndLeavesOutAbsentValues) {
    const auto options = sampleOptions();
    const nlohmann::json json = options;
    EXPECT_EQ(json.at("targetFormat"), "mp4HEVC");
    EXPECT_EQ(json.at("outputDirectory"), "/out/converted");
    EXPECT_EQ(json.at("targetSize").at("overheadMargin"), 0.94);
    EXPECT_EQ(json.get<ConversionOptions>(), options);

    auto bare = options;
    bare.maxDimension.reset();
    bare.targetSize.reset();
    bare.gifMaxDurationSeconds.reset();
    bare.outputDirectory.reset();
    const nlohmann::json bareJson = bare;
    for (const char* key : {"maxDimension", "targetSize", "gifMaxDurationSeconds", "outputDirectory"}) {
        EXPECT_FALSE(bareJson.contains(key)) << key;
    }
    EXPECT_EQ(bareJson.get<ConversionOptions>(), bare);

    // An explicit null for an optional key decodes the same as leaving the key out.
    nlohmann::json withNulls = bareJson;
    withNulls["maxDimension"] = nullptr;
    withNulls["outputDirectory"] = nullptr;
    EXPECT_EQ(withNulls.get<ConversionOptions>(), bare) << "null reads as absent for optional fields";
}

// Ids are nlohmann::json exception ids. 403 (out_of_range) marks a missing key, nested ones
// included. 302 (type_error) marks a wrong type: null in a required field, text, a boolean, a
// fraction for an integer field, or a document that is not an object. 501 marks an unknown format
// name; "mp4h264" shows the names match case-sensitively.
TEST(ConversionOptions, DecodingTellsMissingNullAndWrongTypeApart) {
    const nlohmann::json good = sampleOptions();
    struct Case {
        const char* what;
        nlohmann::json json;
        int expectedId;
    };
    // Each helper copies the valid document and changes one key, so every case fails for a single
    // reason.
    auto without = [&](const char* key) {
        auto copy = good;
        copy.erase(key);
        return copy;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    for (const Case& c : std::vector<Case>{
             {"missing quality", without("quality"), 403},
             {"missing targetFormat", without("targetFormat"), 403},
             {"null quality", with("quality", nullptr), 302},
             {"quality as text", with("quality", "0.8"), 302},
             {"flag as number", with("stripMetadata", 1), 302},
             {"quality as boolean", with("quality", true), 302},
             {"audio as fraction", with("audioBitrateKbps", 128.5), 302},
             {"maxDimension as text", with("maxDimension", "1920"), 302},
             {"unknown format", with("targetFormat", "mp4h264"), 501},
             {"nested size missing a key", with("targetSize", nlohmann::json{{"maxMegabytes", 1.0}}), 403},
             {"not an object", nlohmann::json::array(), 302},
         }) {
        SCOPED_TRACE(c.what);
        try {
            (void)c.json.get<ConversionOptions>();
            ADD_FAILURE() << "decoded";
        } catch (const nlohmann::json::exception& error) {
            EXPECT_EQ(error.id, c.expectedId) << error.what();
        }
    }
}

// Each of the ten variants changes one field, so a field left out of equality or hashing fails its
// own case.
TEST(ConversionOptions, EqualityAndHashCoverEveryField) {
    const auto base = sampleOptions();
    std::vector<ConversionOptions> variants(10, base);
    variants[0].targetFormat = TargetFormat::mp4H264;
    variants[1].quality = 0.76;
    variants[2].maxDimension.reset();
    // The sample sets targetSize, so -> reaches a value, and this case shows that a nested field
    // counts too.
    variants[3].targetSize->audioBitrateKbps = 97;
    variants[4].stripMetadata = false;
    variants[5].audioBitrateKbps = 129;
    variants[6].gifFPS = 13;
    variants[7].gifMaxDurationSeconds = 16;
    variants[8].outputDirectory = "/out/other";
    variants[9].overwriteExisting = true;
    // Two separately built samples must hash alike, so the hash depends on the field values only.
    EXPECT_EQ(std::hash<ConversionOptions>()(base), std::hash<ConversionOptions>()(sampleOptions()));
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(variants[i], base);
        EXPECT_NE(std::hash<ConversionOptions>()(variants[i]), std::hash<ConversionOptions>()(base));
    }
}
