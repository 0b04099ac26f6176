/*
 * Checks how QuilBinaryLocator builds and searches candidate paths for a tool. The order is the
 * bundle's resources "bin" folder, the resources folder itself, caller-supplied folders, six fixed
 * system and user folders, then the absolute entries of PATH. locate returns the first candidate
 * that is an executable regular file, following symlinks but returning the link's own path. It
 * rejects names that are not plain file names and never uses relative PATH entries.
 */
#include "QuilKit/System/Process/QuilBinaryLocator.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using quilkit::QuilBinaryLocator;
using quilkit::QuilBundle;
namespace fs = std::filesystem;

namespace {

// A name no system folder is expected to hold, so only the test's own files can match.
constexpr const char* toolName = "quil-locator-probe";

// A nullopt resources directory removes the two bundled candidates from the search.
QuilBundle bundleWithResources(std::optional<fs::path> resources) {
    QuilBundle bundle = QuilBundle::make("com.example.locator", "LocatorTests", "Locator Tests");
    bundle.resourcesDirectory = std::move(resources);
    return bundle;
}

// The default owner_all permissions make the script executable; narrower permissions produce a
// file that locate must skip.
void writeTool(const fs::path& path, fs::perms permissions = fs::perms::owner_all) {
    quiltest::writeFile(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, permissions);
}

} // namespace

TEST(QuilBinaryLocator, CandidatesFollowTheSearchOrder) {
    // The empty and relative entries are dropped, "/p2/../p3" becomes "/p3", and the repeated
    // "/p1" is kept in its place.
    quiltest::ScopedEnv path("PATH", "/p1::relative/bin:/p2/../p3:.:/p1");
    const fs::path home = quilkit::QuilPaths::home();
    const std::vector<fs::path> expected{
        "/res/bin/ffmpeg", "/res/ffmpeg", "/extra/one/ffmpeg", "/extra/two/ffmpeg",
        "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "/bin/ffmpeg", "/snap/bin/ffmpeg",
        "/home/linuxbrew/.linuxbrew/bin/ffmpeg", home / ".local/bin/ffmpeg",
        "/p1/ffmpeg", "/p3/ffmpeg", "/p1/ffmpeg"};
    // The trailing slash on "/extra/two/" does not produce a doubled separator.
    EXPECT_EQ(QuilBinaryLocator::candidates("ffmpeg", bundleWithResources("/res"), {"/extra/one", "/extra/two/"}),
              expected);
}

TEST(QuilBinaryLocator, WithoutResourcesOrPathOnlyTheFixedFoldersRemain) {
    // Unset, empty, separators only, and relative entries only all leave just the six fixed
    // folders.
    for (const char* path : {static_cast<const char*>(nullptr), "", "::", "relative:./bin"}) {
        SCOPED_TRACE(path ? path : "unset");
        quiltest::ScopedEnv scoped("PATH", path);
        const auto candidates = QuilBinaryLocator::candidates("ffmpeg", bundleWithResources(std::nullopt), {});
        ASSERT_EQ(candidates.size(), 6u);
        EXPECT_EQ(candidates.front(), fs::path("/usr/local/bin/ffmpeg"));
        EXPECT_EQ(candidates.back(), quilkit::QuilPaths::home() / ".local/bin/ffmpeg");
    }
}

TEST(QuilBinaryLocator, EarlierFoldersWin) {
    quiltest::TempDir dir;
    // Every folder holds the tool; each case disables the earlier sources. "flat" has no bin
    // subfolder, "empty" does not exist, and in the last case the only source left is PATH.
    for (const char* folder : {"bundled/bin", "bundled", "flat", "extra", "onpath"}) {
        writeTool(dir / folder / toolName);
    }
    quiltest::ScopedEnv path("PATH", (dir / "onpath").c_str());
    struct Case {
        std::optional<fs::path> resources;
        std::vector<std::string> extra;
        fs::path expected;
    };
    for (const Case& c : std::vector<Case>{
             {dir / "bundled", {(dir / "extra").string()}, dir / "bundled/bin" / toolName},
             {dir / "flat", {(dir / "extra").string()}, dir / "flat" / toolName},
             {dir / "empty", {(dir / "extra").string()}, dir / "extra" / toolName},
             {std::nullopt, {(dir / "empty").string()}, dir / "onpath" / toolName}}) {
        SCOPED_TRACE(c.expected.string());
        EXPECT_EQ(QuilBinaryLocator::locate(toolName, bundleWithResources(c.resources), c.extra), c.expected);
    }
}

TEST(QuilBinaryLocator, OnlyExecutableRegularFilesCount) {
    quiltest::TempDir dir;
    // A non-executable file, a directory and a dangling symlink sit in the first three folders;
    // none of them counts.
    writeTool(dir / "plain" / toolName, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "folder" / toolName);
    fs::create_directories(dir / "dangling");
    fs::create_symlink(dir / "nowhere", dir / "dangling" / toolName);
    writeTool(dir / "target" / "real-tool");
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "target" / "real-tool", dir / "linked" / toolName);
    writeTool(dir / "last" / toolName);
    // PATH is unset, so only the given folders and the fixed ones are searched.
    quiltest::ScopedEnv path("PATH", nullptr);

    const std::vector<std::string> skipped{(dir / "plain").string(), (dir / "folder").string(),
                                           (dir / "dangling").string()};
    EXPECT_EQ(QuilBinaryLocator::locate(toolName, bundleWithResources(std::nullopt), skipped), std::nullopt);

    std::vector<std::string> withLink = skipped;
    withLink.push_back((dir / "linked").string());
    withLink.push_back((dir / "last").string());
    // The link's own path comes back, the way the caller's folders spell it.
    EXPECT_EQ(QuilBinaryLocator::locate(toolName, bundleWithResources(std::nullopt), withLink),
              dir / "linked" / toolName);
}

TEST(QuilBinaryLocator, NeverPicksAToolFromTheCurrentFolderThroughPath) {
    quiltest::TempDir dir;
    writeTool(dir / toolName);
    writeTool(dir / "bin" / toolName);
    const fs::path saved = fs::current_path();
    // The working directory holds the tool both directly and under bin, yet every PATH entry here
    // is relative or empty, so nothing is found. The directory is restored before the check so
    // that a failure does not leave it changed.
    fs::current_path(dir.path());
    std::optional<fs::path> found;
    {
        quiltest::ScopedEnv path("PATH", ":.:bin:./bin");
        found = QuilBinaryLocator::locate(toolName, bundleWithResources(std::nullopt), {});
    }
    fs::current_path(saved);
    EXPECT_EQ(found, std::nullopt);
}

TEST(QuilBinaryLocator, FindsToolsInTheUsersLocalBin) {
    // This writes into the real home folder and relies on no earlier fixed folder holding a file
    // with this name; the file is removed afterwards.
    const fs::path tool = quilkit::QuilPaths::home() / ".local/bin" / toolName;
    writeTool(tool);
    quiltest::ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(QuilBinaryLocator::locate(toolName, bundleWithResources(std::nullopt), {}), tool);
    fs::remove(tool);
}

TEST(QuilBinaryLocator, NamesThatAreNotPlainFileNamesFindNothing) {
    quiltest::TempDir dir;
    writeTool(dir / "sub" / toolName);
    const std::vector<std::string> folders{dir.path().string()};
    // Empty names, names with a slash, absolute paths, "." and ".." all find nothing, even though
    // sub/quil-locator-probe exists under the given folder.
    for (const std::string& name : {std::string(""), "sub/" + std::string(toolName),
                                   (dir / "sub" / toolName).string(), std::string("."), std::string("..")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QuilBinaryLocator::locate(name, bundleWithResources(std::nullopt), folders), std::nullopt);
    }
}
