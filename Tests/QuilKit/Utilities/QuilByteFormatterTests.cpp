#include "QuilKit/Utilities/QuilByteFormatter.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <spawn.h>
#include <sys/wait.h>

using quilkit::QuilByteFormatter;

extern char** environ;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expectFormatterOutputs() {
    struct ByteCase {
        std::int64_t bytes;
        std::string text;
    };
    for (const ByteCase& c : std::vector<ByteCase>{{-5, "0 B"},
                                                    {0, "0 B"},
                                                    {999, "999 B"},
                                                    {1000, "1.0 KB"},
                                                    {1049, "1.0 KB"},
                                                    {999999, "1000.0 KB"},
                                                    {1500000, "1.5 MB"},
                                                    {999999999, "1000.0 MB"},
                                                    {2500000000, "2.50 GB"},
                                                    {1000000000000, "1.00 TB"},
                                                    {INT64_MAX, "9223372.04 TB"},
                                                    {INT64_MIN, "0 B"}}) {
        EXPECT_EQ(QuilByteFormatter::format(c.bytes), c.text) << c.bytes;
    }

    struct DurationCase {
        double seconds;
        std::string text;
    };
    for (const DurationCase& c : std::vector<DurationCase>{{0, "00:00"},
                                                            {59.4, "00:59"},
                                                            {-20, "00:00"},
                                                            {59.5, "01:00"},
                                                            {3599.4, "59:59"},
                                                            {3599.5, "1:00:00"},
                                                            {3600, "1:00:00"},
                                                            {25 * 3600 + 61, "25:01:01"},
                                                            {nan, "00:00"},
                                                            {inf, "00:00"},
                                                            {-inf, "00:00"},
                                                            {1e19, "00:00"},
                                                            {-1e19, "00:00"}}) {
        EXPECT_EQ(QuilByteFormatter::formatDuration(c.seconds), c.text) << c.seconds;
    }

    struct RateCase {
        double rate;
        std::string text;
    };
    for (const RateCase& c : std::vector<RateCase>{{999.4, "999 B/s"},
                                                    {999.6, "1000 B/s"},
                                                    {0.5, "1 B/s"},
                                                    {1500, "1.5 KB/s"},
                                                    {2500000, "2.5 MB/s"},
                                                    {3210000000, "3.21 GB/s"},
                                                    {-1, "0 B/s"},
                                                    {nan, "0 B/s"},
                                                    {inf, "0 B/s"},
                                                    {-inf, "0 B/s"}}) {
        EXPECT_EQ(QuilByteFormatter::formatRate(c.rate), c.text) << c.rate;
    }
}

// A German numeric locale, where printf would write "1,5": the system's when installed, else one
// compiled into `folder` for this process. False when neither is possible.
bool useGermanNumbers(const std::filesystem::path& folder, std::optional<quiltest::ScopedEnv>& locpath) {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        return true;
    }
    const std::string output = (folder / "de_DE.UTF-8").string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", output.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    locpath.emplace("LOCPATH", folder.c_str());
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

} // namespace

TEST(QuilByteFormatter, FormatsCountsDurationsAndRates) { expectFormatterOutputs(); }

TEST(QuilByteFormatter, NumbersKeepTheFullStopUnderADecimalCommaLocale) {
    quiltest::TempDir dir;
    std::optional<quiltest::ScopedEnv> locpath;
    if (!useGermanNumbers(dir.path(), locpath)) {
        GTEST_SKIP() << "no German locale available";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale is really in force";
    expectFormatterOutputs();
    std::setlocale(LC_NUMERIC, "C");
}

TEST(QuilByteFormatter, SavingsArePercentOfTheOriginal) {
    EXPECT_DOUBLE_EQ(QuilByteFormatter::savingsPercent(200, 50), 75.0);
    EXPECT_DOUBLE_EQ(QuilByteFormatter::savingsPercent(100, 150), -50.0);
    EXPECT_DOUBLE_EQ(QuilByteFormatter::savingsPercent(0, 10), 0.0);
    EXPECT_DOUBLE_EQ(QuilByteFormatter::savingsPercent(-1, 10), 0.0);
    EXPECT_DOUBLE_EQ(QuilByteFormatter::savingsPercent(100, 100), 0.0);
}

TEST(QuilByteFormatter, CsvFieldsAreQuotedAndDefusedAsFormulas) {
    struct Case {
        std::string text;
        std::string cell;
    };
    for (const Case& c : std::vector<Case>{
             {"=1+2", "\"'=1+2\""},
             {"+1", "\"'+1\""},
             {"-1", "\"'-1\""},
             {"@SUM(A1)", "\"'@SUM(A1)\""},
             {"\tx", "\"'\tx\""},
             {"\rx", "\"'\rx\""},
             {"say \"hi\"", "\"say \"\"hi\"\"\""},
             {"=\"x\"", "\"'=\"\"x\"\"\""},
             {"", "\"\""},
             {"a=1", "\"a=1\""},
             {"line\nbreak", "\"line\nbreak\""},
         }) {
        EXPECT_EQ(QuilByteFormatter::csvSafeField(c.text), c.cell) << c.text;
    }
}
