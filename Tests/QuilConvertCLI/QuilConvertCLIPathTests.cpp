// Paths given to the built quilconvert program that pass through a linked folder: the program
// reads and writes the files the system opens for those paths, and still never writes over its
// input.

#include "QuilConvertCLI/CLIRun.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace clitest;
using ::testing::MatchesRegex;

TEST(QuilConvertPaths, APathThroughALinkedFolderIsThePathTheSystemOpens) {
    // link is real/sub under another name, so "link/.." is real, not the folder holding link.
    quiltest::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    quiltest::makeImage(root / "real/photo.png", {.width = 64, .height = 48});
    quiltest::makeImage(root / "photo.png", {.width = 32, .height = 32});
    quiltest::makeImage(root / "other.png", {.width = 40, .height = 30});
    fs::create_directories(root / "real/sub");
    fs::create_directory_symlink(root / "real/sub", root / "link");
    const std::string source = quiltest::readFile(root / "real/photo.png");
    const std::string bystander = quiltest::readFile(root / "photo.png");

    // Inspect reads real/photo.png, not ./photo.png.
    const CLIRun inspected = runCLI({"inspect", "link/../photo.png", "--json"}, root);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const auto payload = jsonOf(inspected);
    EXPECT_EQ(payload["path"], (root / "real/photo.png").string());
    EXPECT_EQ(payload["width"], 64);
    EXPECT_EQ(payload["height"], 48);

    // Writing there is writing real/photo.png: the input itself, refused.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"convert", "real/photo.png", "--to", "png", "--out", "link/../photo.png"},
             {"convert", "link/../photo.png", "--to", "png", "--out", "real/photo.png"},
             {"strip-exif", "real/photo.png", "--out", "link/../photo.png"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CLIRun run = runCLI(arguments, root);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, MatchesRegex("Error: The output path '.*/real/photo.png' is the input file itself\\. .*\n"));
        EXPECT_EQ(quiltest::readFile(root / "real/photo.png"), source);
        EXPECT_EQ(quiltest::readFile(root / "photo.png"), bystander);
    }

    // Another input is written to real/, and ./photo.png is left alone.
    const CLIRun converted = runCLI({"convert", "other.png", "--to", "png", "--out", "link/../photo.png", "--json"}, root);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(jsonOf(converted)["outputPath"], (root / "real/photo.png").string());
    EXPECT_EQ(quiltest::readFile(root / "photo.png"), bystander);
    const CLIRun written = runCLI({"inspect", "real/photo.png", "--json"}, root);
    EXPECT_EQ(jsonOf(written)["width"], 40);
}
