/*
 * Checks that a release-log record decodes from one JSON line and that it falls back to defaults
 * for missing or null keys. It also checks that any wrongly typed value fails the whole line and
 * that localized texts are chosen through a fallback chain. The reader loads a JSON-lines file,
 * drops lines it cannot decode and returns the rest newest first, optionally keeping only one app,
 * matched without regard to case. The bundled loader reads the history file from the bundle's
 * resources folder, and the last test runs against the shipped history itself.
 */
#include "QuilKit/Localization/QuilReleaseLogReader.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using quilkit::QuilBundle;
using quilkit::QuilLanguage;
using quilkit::QuilReleaseLogReader;
using quilkit::QuilReleaseLogRecord;

namespace {

// Reduces records to their summaries so that an ordered result can be compared as one vector.
std::vector<std::string> summaries(const std::vector<QuilReleaseLogRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        out.push_back(r.summary);
    }
    return out;
}

} // namespace

// Both an empty object and an object whose known keys are all null decode to a default-constructed
// record, so null counts as absent and the unknown key "x" is ignored.
TEST(QuilReleaseLogRecord, MissingAndNullKeysTakeTheirDefaults) {
    const QuilReleaseLogRecord expected;
    for (const char* line : {"{}", R"({"timestamp":null,"toBuild":null,"details":null,"summary_i18n":null,"x":[1]})"}) {
        const auto record = QuilReleaseLogRecord::decode(line);
        ASSERT_TRUE(record) << line;
        EXPECT_EQ(*record, expected) << line;
        EXPECT_EQ(record->timestamp, "");
        EXPECT_EQ(record->app, "");
        // The defaults are not all empty: versions run from 0.0.0 to 1.0.0 and builds from 0 to
        // 100, with a patch bump in the Changed section.
        EXPECT_EQ(record->fromVersion, "0.0.0");
        EXPECT_EQ(record->toVersion, "1.0.0");
        EXPECT_EQ(record->fromBuild, 0);
        EXPECT_EQ(record->toBuild, 100);
        EXPECT_EQ(record->bumpKind, "patch");
        EXPECT_EQ(record->section, "Changed");
    }
}

TEST(QuilReleaseLogRecord, AValueOfTheWrongTypeFailsTheLine) {
    // Each line breaks one rule: a build given as a string, fraction, boolean or value too large
    // for the field; a non-string app; details that are not a string array or that hold null; i18n
    // maps with non-string, null or non-array values; a document that is not an object; text after
    // the object.
    for (const char* line : {
             R"({"toBuild":"101"})",
             R"({"toBuild":1.5})",
             R"({"fromBuild":true})",
             R"({"toBuild":99999999999})",
             R"({"app":7})",
             R"({"details":"one"})",
             R"({"details":["a",null]})",
             R"({"summary_i18n":{"en":1}})",
             R"({"summary_i18n":{"en":null}})",
             R"({"details_i18n":{"en":"a"}})",
             R"({"gitCommit":false})",
             R"([])",
             R"("text")",
             R"({"app":"a"} trailing)",
         }) {
        EXPECT_EQ(QuilReleaseLogRecord::decode(line), std::nullopt) << line;
    }
    // A number with a zero fraction is accepted as a build, unlike 1.5 above.
    EXPECT_EQ(QuilReleaseLogRecord::decode(R"({"toBuild":101.0})")->toBuild, 101) << "a whole number is an integer";
}

TEST(QuilReleaseLogRecord, RoundTripsThroughJsonAndDerivesItsIdAndDate) {
    QuilReleaseLogRecord record;
    record.timestamp = "2024-05-01T10:00:00Z";
    record.app = "QuilConvert";
    record.toVersion = "1.1.0";
    record.toBuild = 112;
    record.details = {"one", "two"};
    record.summaryI18n = {{"tr", "özet"}};
    record.detailsI18n = {{"en", {"a"}}};
    record.gitCommit = "abc123";
    // Serializing writes the two i18n maps under snake_case keys, although the struct fields are
    // camelCase.
    const nlohmann::json json = record;
    EXPECT_TRUE(json.contains("summary_i18n"));
    EXPECT_TRUE(json.contains("details_i18n"));
    EXPECT_EQ(json.get<QuilReleaseLogRecord>(), record);
    // The id joins timestamp, app, target version and target build with hyphens, in that order.
    EXPECT_EQ(record.id(), "2024-05-01T10:00:00Z-QuilConvert-1.1.0-112");
    // shortDate trims the timestamp to its date part; a timestamp shorter than that comes back
    // whole instead of being rejected.
    EXPECT_EQ(record.shortDate(), "2024-05-01");
    record.timestamp = "2024";
    EXPECT_EQ(record.shortDate(), "2024");
}

TEST(QuilReleaseLogRecord, LocalizedTextsFallBackThroughParentEnglishAndPlain) {
    QuilReleaseLogRecord record;
    record.summary = "plain";
    record.summaryI18n = {{"en", "english"}, {"pt-BR", "brasil"}, {"tr", ""}, {"zh-Hans", "简体"}};
    record.details = {"plain"};
    record.detailsI18n = {{"en", {"english"}}, {"pt-BR", {"brasil"}}, {"tr", {}}};
    struct Case {
        QuilLanguage language;
        std::string summary;
        std::vector<std::string> details;
    };
    // ptPT has no entry of its own and borrows pt-BR. The tr entries are empty, so they count as
    // missing and English is used. zhHant takes the zh-Hans summary but English details, because
    // summary and details fall back independently.
    for (const Case& c : std::vector<Case>{
             {QuilLanguage::ptPT, "brasil", {"brasil"}},
             {QuilLanguage::ptBR, "brasil", {"brasil"}},
             {QuilLanguage::tr, "english", {"english"}},
             {QuilLanguage::de, "english", {"english"}},
             {QuilLanguage::zhHant, "简体", {"english"}},
         }) {
        EXPECT_EQ(record.localizedSummary(c.language), c.summary) << c.language.rawValue();
        EXPECT_EQ(record.localizedDetails(c.language), c.details) << c.language.rawValue();
    }
    // With no i18n maps at all, both lookups return the plain fields.
    QuilReleaseLogRecord bare;
    bare.summary = "plain";
    bare.details = {"d"};
    EXPECT_EQ(bare.localizedSummary(QuilLanguage::tr), "plain");
    EXPECT_EQ(bare.localizedDetails(QuilLanguage::tr), std::vector<std::string>{"d"});
}

TEST(QuilReleaseLogReader, ReturnsDecodableLinesNewestFirst) {
    quiltest::TempDir dir;
    // The file mixes blank lines, an undecodable line, a CRLF ending and a last line without a
    // newline, and the reader must take all of them in stride.
    quiltest::writeFile(dir / "log.jsonl", R"({"summary":"1","app":"QuilConvert"})"
                                           "\n\n"
                                           R"({"summary":"bad","toBuild":"x"})"
                                           "\n"
                                           R"({"summary":"2","app":"quilconvert"})"
                                           "\r\n"
                                           R"({"summary":"3","app":"Other"})"
                                           "\n\n"
                                           R"({})");
    // Unfiltered, blank and bad lines are dropped and the rest come back in reverse file order, so
    // the final empty object, whose summary is empty, comes first.
    EXPECT_EQ(summaries(QuilReleaseLogReader::load(dir / "log.jsonl", std::nullopt)),
              (std::vector<std::string>{"", "3", "2", "1"}));
    // The app filter ignores case, so the lowercase app name matches; the record with no app is
    // left out.
    EXPECT_EQ(summaries(QuilReleaseLogReader::load(dir / "log.jsonl", "QuilConvert")),
              (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(summaries(QuilReleaseLogReader::load(dir / "log.jsonl", "QUILCONVERT")),
              (std::vector<std::string>{"2", "1"}));
}

TEST(QuilReleaseLogReader, UnreadableFilesGiveNothing) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "empty.jsonl", "");
    quiltest::writeFile(dir / "latin1.jsonl", "{\"summary\":\"caf\xE9\"}\n");
    // A missing path, an empty file, a line that is not valid UTF-8 and a directory all give an
    // empty list rather than an error.
    for (const char* name : {"missing.jsonl", "empty.jsonl", "latin1.jsonl", "."}) {
        EXPECT_TRUE(QuilReleaseLogReader::load(dir / name, std::nullopt).empty()) << name;
    }
}

TEST(QuilReleaseLogReader, LoadsTheBundledHistoryFromTheResourcesFolder) {
    quiltest::TempDir dir;
    QuilBundle bundle;
    // A default bundle has no resources folder, so there is nowhere to look.
    EXPECT_TRUE(QuilReleaseLogReader::loadBundled(std::nullopt, bundle).empty()) << "no resources folder";
    bundle.resourcesDirectory = dir.path();
    EXPECT_TRUE(QuilReleaseLogReader::loadBundled(std::nullopt, bundle).empty()) << "no history file";
    quiltest::writeFile(dir / "release-log.jsonl", R"({"app":"A","summary":"a"})"
                                                   "\n"
                                                   R"({"app":"B","summary":"b"})"
                                                   "\n");
    // The lowercase filter "b" selects app B, so loadBundled applies the same case-insensitive
    // filter as load.
    EXPECT_EQ(summaries(QuilReleaseLogReader::loadBundled("b", bundle)), std::vector<std::string>{"b"});
}

TEST(QuilReleaseLogReader, ShippedHistoryDecodesCompletely) {
    const auto resources = QuilBundle::locateResources();
    ASSERT_TRUE(resources);
    const std::string text = quiltest::readFile(*resources / "release-log.jsonl");
    std::size_t lines = 0;
    // Counts newline characters, so the count only matches if every shipped line, the last one
    // included, ends in a newline.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) {
        ++lines;
    }
    const auto all = QuilReleaseLogReader::loadBundled(std::nullopt, QuilBundle::main());
    EXPECT_EQ(all.size(), lines) << "every line of the shipped file decodes";
    const auto ours = QuilReleaseLogReader::loadBundled("QuilConvert", QuilBundle::main());
    ASSERT_FALSE(ours.empty());
    // Records come newest first, so back() is this app's oldest entry, which is expected to be its
    // first release.
    const QuilReleaseLogRecord& first = ours.back();
    EXPECT_EQ(first.toVersion, "1.0.0");
    EXPECT_FALSE(first.localizedSummary(QuilLanguage::en).empty());
    // The Turkish texts must be real translations: the summary differs from the English one and
    // the details have the same count.
    EXPECT_NE(first.localizedSummary(QuilLanguage::tr), first.localizedSummary(QuilLanguage::en));
    EXPECT_EQ(first.localizedDetails(QuilLanguage::tr).size(), first.localizedDetails(QuilLanguage::en).size());
}
