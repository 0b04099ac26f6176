/*
 * Checks the plain model records: how MediaMetadata formats its dimensions and round-trips through
 * JSON, how ConversionResult computes its savings and names its JSON fields, which JobStatus kinds
 * count as terminal or running and what payload each carries, and how MediaJob derives its file
 * name and badge and compares copies. Two local builders supply fixed records: sampleResult gives
 * a result with a known ID and adjustable byte counts, and sampleJob gives a queued job with a
 * fresh random ID. Each test builds its records itself, so the tests share no state and can run in
 * any order.
 */
#include "QuilConvertCore/Models/ConversionResult.hpp"
#include "QuilConvertCore/Models/JobStatus.hpp"
#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilConvertCore/Models/MediaMetadata.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using namespace quilconvert;

namespace {

// With the default sizes the result saved 750,000 bytes, which is 75 percent. Every other field is
// fixed, so two calls with the same byte counts compare equal.
ConversionResult sampleResult(std::int64_t originalBytes = 1'000'000, std::int64_t outputBytes = 250'000) {
    return ConversionResult{
        .jobID = *quilkit::Uuid::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
        .sourceURL = "/in/clip.mov",
        .outputURL = "/out/clip.mp4",
        .targetFormat = TargetFormat::mp4H264,
        .originalBytes = originalBytes,
        .outputBytes = outputBytes,
        .durationElapsedSeconds = 2.5,
        .engineName = std::string(ConversionResult::videoEngineName),
        .metadataStripped = true,
    };
}

// Each call draws a new random ID, so two jobs built here never share an identity. Only copies of
// one job can compare equal.
MediaJob sampleJob(const std::filesystem::path& source, MediaKind kind) {
    return MediaJob(quilkit::Uuid::random(), source, kind, std::nullopt,
                    ConversionOptions::make(TargetFormat::jpg, 0.8, 1920, std::nullopt, true, 192, 12, 15,
                                            std::nullopt, false),
                    JobStatus::queued(), std::chrono::system_clock::now());
}

} // namespace

// The text exists only when both sides are present and greater than zero. A zero, a negative or a
// missing side gives nullopt instead of a partial string.
TEST(MediaMetadata, DimensionsTextNeedsBothPositiveSides) {
    struct Case {
        std::optional<int> width, height;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {1920, 1080, "1920\u00D71080"},
             {1, 1, "1\u00D71"},
             {0, 1080, std::nullopt},
             {1920, std::nullopt, std::nullopt},
             {std::nullopt, std::nullopt, std::nullopt},
             {-4, 3, std::nullopt},
         }) {
        // A fresh record for each case ensures that no width or height carries over from the
        // previous row.
        MediaMetadata metadata;
        metadata.width = c.width;
        metadata.height = c.height;
        EXPECT_EQ(metadata.dimensionsText(), c.expected);
    }
}

TEST(MediaMetadata, JsonRoundTripLeavesOutAbsentFields) {
    // The file size is above the 32-bit range, so the round trip also shows that the count
    // survives as a 64-bit integer.
    const MediaMetadata full{.fileSizeBytes = 5'000'000'000,
                             .width = 3840,
                             .height = 2160,
                             .durationSeconds = 12.5,
                             .hasAlpha = false,
                             .hasExifOrGPS = true,
                             .codecSummary = "H.264 / AAC",
                             .frameRate = 29.97};
    EXPECT_EQ(nlohmann::json(full).get<MediaMetadata>(), full);

    const MediaMetadata sparse{.fileSizeBytes = 10, .hasAlpha = true};
    const nlohmann::json json = sparse;
    // Absent optionals leave no key at all, but hasExifOrGPS is written even when false. That key
    // is required on reading.
    EXPECT_EQ(json, (nlohmann::json{{"fileSizeBytes", 10}, {"hasAlpha", true}, {"hasExifOrGPS", false}}));
    EXPECT_EQ(json.get<MediaMetadata>(), sparse);
    // Leaving out the required hasExifOrGPS key fails with out_of_range. A number sent as a string
    // fails with type_error instead.
    EXPECT_THROW((nlohmann::json{{"fileSizeBytes", 10}, {"hasAlpha", true}}.get<MediaMetadata>()),
                 nlohmann::json::out_of_range);
    EXPECT_THROW((nlohmann::json{{"fileSizeBytes", "10"}, {"hasAlpha", true}, {"hasExifOrGPS", false}}
                      .get<MediaMetadata>()),
                 nlohmann::json::type_error);
}

// savingsBytes is original minus output, so it is negative when the output grew. savingsPercent is
// that difference over the original times 100, and it is 0 whenever the original is zero or
// negative. For example, 1000 to 2000 gives -1000 bytes, which is -100 percent.
TEST(ConversionResult, SavingsInBytesAndPercent) {
    struct Case {
        std::int64_t original, output, bytes;
        double percent;
    };
    for (const Case& c : std::vector<Case>{
             {1'000'000, 250'000, 750'000, 75},
             {1000, 2000, -1000, -100},
             {0, 500, -500, 0},
             {-10, 5, -15, 0},
             {400, 400, 0, 0},
         }) {
        SCOPED_TRACE(::testing::Message() << c.original << " -> " << c.output);
        const auto result = sampleResult(c.original, c.output);
        EXPECT_EQ(result.savingsBytes(), c.bytes);
        EXPECT_DOUBLE_EQ(result.savingsPercent(), c.percent);
    }
}

// The ID is written as its uppercase text and the format as its raw value. The nine keys are one
// for each field sampleResult sets.
TEST(ConversionResult, JsonRoundTripWithFieldNames) {
    const auto result = sampleResult();
    const nlohmann::json json = result;
    EXPECT_EQ(json.at("jobID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(json.at("targetFormat"), "mp4H264");
    EXPECT_EQ(json.at("engineName"), "libavcodec video");
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(json.get<ConversionResult>(), result);

    // An unparsable ID surfaces as other_error, which is distinct from the type errors raised for
    // mistyped fields.
    auto badId = json;
    badId["jobID"] = "not-a-uuid";
    EXPECT_THROW(badId.get<ConversionResult>(), nlohmann::json::other_error);
}

// completed, failed and cancelled are terminal, while inspecting and converting are running.
// queued is neither. A failure whose message mentions cancellation stays a failure, because the
// kind is never inferred from the text.
TEST(JobStatus, KindsPayloadsAndFlags) {
    struct Case {
        JobStatus status;
        bool terminal, running;
    };
    for (const Case& c : std::vector<Case>{
             {JobStatus::queued(), false, false},
             {JobStatus::inspecting(), false, true},
             {JobStatus::converting(0.5), false, true},
             {JobStatus::completed(sampleResult()), true, false},
             {JobStatus::failed("Conversion cancelled."), true, false},
             {JobStatus::cancelled(), true, false},
         }) {
        SCOPED_TRACE(static_cast<int>(c.status.kind()));
        EXPECT_EQ(c.status.isTerminal(), c.terminal);
        EXPECT_EQ(c.status.isRunning(), c.running);
    }
    // Each payload is reachable only from its own kind: progress from converting, the result from
    // completed, and the message from failed. Other kinds give nullopt or null.
    EXPECT_EQ(JobStatus::converting(0.25).progress(), 0.25);
    EXPECT_EQ(JobStatus::queued().progress(), std::nullopt);
    ASSERT_NE(JobStatus::completed(sampleResult()).result(), nullptr);
    EXPECT_EQ(*JobStatus::completed(sampleResult()).result(), sampleResult());
    EXPECT_EQ(JobStatus::failed("x").message(), "x");
    EXPECT_EQ(JobStatus::cancelled().message(), std::nullopt);
}

// Two statuses are equal only when the kind and then the payload match. Equal values hash alike.
TEST(JobStatus, EqualityAndHashFollowKindThenPayload) {
    EXPECT_EQ(JobStatus::converting(0.5), JobStatus::converting(0.5));
    EXPECT_NE(JobStatus::converting(0.5), JobStatus::converting(0.6));
    EXPECT_NE(JobStatus::failed("a"), JobStatus::failed("b"));
    EXPECT_NE(JobStatus::queued(), JobStatus::cancelled());
    EXPECT_EQ(std::hash<JobStatus>()(JobStatus::failed("a")), std::hash<JobStatus>()(JobStatus::failed("a")));
    EXPECT_NE(std::hash<JobStatus>()(JobStatus::queued()), std::hash<JobStatus>()(JobStatus::inspecting()));
}

// The badge is the last extension in upper case, and non-ASCII letters are upper-cased too. A name
// with no extension gets the upper-case kind instead. A leading-dot name like .hidden counts as
// having no extension.
TEST(MediaJob, NameAndBadge) {
    struct Case {
        std::filesystem::path source;
        MediaKind kind;
        std::string fileName, badge;
    };
    for (const Case& c : std::vector<Case>{
             {"/in/IMG_0001.heic", MediaKind::image, "IMG_0001.heic", "HEIC"},
             {"/in/archive.tar.Mp4", MediaKind::video, "archive.tar.Mp4", "MP4"},
             {"/in/README", MediaKind::audio, "README", "AUDIO"},
             {"/in/.hidden", MediaKind::image, ".hidden", "IMAGE"},
             {"/in/photo.jpeğ", MediaKind::image, "photo.jpeğ", "JPEĞ"},
         }) {
        SCOPED_TRACE(c.source.string());
        const auto job = sampleJob(c.source, c.kind);
        EXPECT_EQ(job.fileName(), c.fileName);
        EXPECT_EQ(job.sourceExtensionBadge(), c.badge);
    }
}

// Equality and hashing look at the mutable status and metadata, not only the ID. A job and its
// edited copy therefore differ while sharing one id().
TEST(MediaJob, EqualityCoversTheMutableState) {
    const auto job = sampleJob("/in/a.jpg", MediaKind::image);
    auto copy = job;
    EXPECT_EQ(copy, job);
    EXPECT_EQ(std::hash<MediaJob>()(copy), std::hash<MediaJob>()(job));
    copy.status = JobStatus::converting(0.1);
    EXPECT_NE(copy, job) << "same id, different status";
    EXPECT_EQ(copy.id(), job.id());
    auto other = job;
    other.metadata = MediaMetadata{.fileSizeBytes = 1};
    EXPECT_NE(other, job);
}
