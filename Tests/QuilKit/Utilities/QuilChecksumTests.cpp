/*
 * Tests the QuilChecksum helpers against files written into a temporary directory. sha256 must
 * give the same digest for every chunk size, and file errors must surface as filesystem_error.
 * partialFingerprint must hash an 8-byte little-endian size followed by the first and last N
 * bytes. The expected fingerprint is built by writing exactly those bytes to a second file and
 * hashing that file with sha256, so the fingerprint tests rely on sha256 being right first.
 */
#include "QuilKit/Utilities/QuilChecksum.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <limits>

using quilkit::QuilChecksum;
namespace fs = std::filesystem;

namespace {

// Expected SHA-256 digests of the empty file and of "abc", which every chunk size in the first
// test must reproduce.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Encodes size as 8 bytes, lowest byte first; for 16 the first byte is 0x10 and the other seven
// are zero.
std::string littleEndian(std::uint64_t size) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// The fingerprint worked out by hand: a file holding exactly what should be hashed.
std::string expectedFingerprint(const quiltest::TempDir& dir, const std::string& content, std::size_t n) {
    std::string fed = littleEndian(content.size()) + content.substr(0, n);
    // The tail is added only when the file is longer than n. For "abcd" with n = 4 only the head
    // is fed. For "abcdefg" the head "abcd" and the tail "defg" overlap on "d". For sixteen
    // letters the tail is "mnop".
    if (n < content.size()) {
        fed += content.substr(content.size() - std::min(n, content.size()));
    }
    quiltest::writeFile(dir / "expected.bin", fed);
    return QuilChecksum::sha256(dir / "expected.bin", 4096);
}

} // namespace

TEST(QuilChecksum, Sha256MatchesKnownDigestsForEveryChunkSize) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "empty", "");
    quiltest::writeFile(dir / "abc", "abc");
    std::string large;
    for (int i = 0; i < 300000; ++i) {
        large += static_cast<char>(i * 31 % 251);
    }
    quiltest::writeFile(dir / "large", large);
    // The large file has no fixed digest; the result with a 1 MiB chunk is the reference that
    // other chunk sizes must match.
    const std::string largeDigest = QuilChecksum::sha256(dir / "large", 1 << 20);

    // A chunk size of 0 or less must still hash the whole file, never pass it off as empty.
    for (std::int64_t chunk : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{64}, std::int64_t{65536},
                               std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(QuilChecksum::sha256(dir / "empty", chunk), emptyDigest);
        EXPECT_EQ(QuilChecksum::sha256(dir / "abc", chunk), abcDigest);
        // The large file is compared only for chunk 0 and chunks of 64 or more, including the
        // maximum; chunks 1 to 3 and -5 are checked on the small files alone.
        if (chunk == 0 || chunk >= 64) {
            EXPECT_EQ(QuilChecksum::sha256(dir / "large", chunk), largeDigest);
        }
    }
}

TEST(QuilChecksum, FileErrorsArePassedOn) {
    quiltest::TempDir dir;
    // Both a missing file and a directory must make sha256 throw; partialFingerprint is tried only
    // on the missing file.
    for (const fs::path& path : {dir / "missing", dir.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(QuilChecksum::sha256(path, 4096), fs::filesystem_error);
        if (path != dir.path()) {
            EXPECT_THROW(QuilChecksum::partialFingerprint(path, 16), fs::filesystem_error);
        }
    }
    // If this call did not throw, the catch checks are skipped and only the EXPECT_THROW above
    // reports the problem.
    try {
        QuilChecksum::sha256(dir / "missing", 4096);
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), dir / "missing");
    }
}

TEST(QuilChecksum, FingerprintHashesSizeHeadAndTail) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        std::size_t n;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", "", 4},
             {"smaller than N", "abc", 4},
             {"exactly N", "abcd", 4},
             {"overlapping samples", "abcdefg", 4},
             {"separate samples", "abcdefghijklmnop", 4},
         }) {
        SCOPED_TRACE(c.name);
        quiltest::writeFile(dir / "file", c.content);
        EXPECT_EQ(QuilChecksum::partialFingerprint(dir / "file", static_cast<std::int64_t>(c.n)),
                  expectedFingerprint(dir, c.content, c.n));
    }
}

TEST(QuilChecksum, FingerprintIgnoresTheMiddleButNotTheEnds) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "a", "HEAD" + std::string(100, 'x') + "TAIL");
    quiltest::writeFile(dir / "b", "HEAD" + std::string(100, 'y') + "TAIL");
    quiltest::writeFile(dir / "c", "HEAD" + std::string(100, 'x') + "TAIX");
    EXPECT_EQ(QuilChecksum::partialFingerprint(dir / "a", 4), QuilChecksum::partialFingerprint(dir / "b", 4));
    EXPECT_NE(QuilChecksum::partialFingerprint(dir / "a", 4), QuilChecksum::partialFingerprint(dir / "c", 4));
    EXPECT_NE(QuilChecksum::partialFingerprint(dir / "a", 4), QuilChecksum::sha256(dir / "a", 4));
    // A sample larger than the 108-byte file makes the head cover the whole file with no tail
    // added, which is also what n = 1000 produces in expectedFingerprint.
    EXPECT_EQ(QuilChecksum::partialFingerprint(dir / "a", std::numeric_limits<std::int64_t>::max()),
              expectedFingerprint(dir, quiltest::readFile(dir / "a"), 1000)) << "a huge sample reads the file once";
}

// sha256 accepts chunk sizes of 0 or less, but partialFingerprint must reject any sample size of
// zero or below.
TEST(QuilChecksum, FingerprintNeedsAPositiveSampleSize) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "a", "abc");
    EXPECT_THROW(QuilChecksum::partialFingerprint(dir / "a", 0), std::invalid_argument);
    EXPECT_THROW(QuilChecksum::partialFingerprint(dir / "a", -1), std::invalid_argument);
}
