/*
 * Tests TemporaryOutputFile, which for a final path creates an empty hidden sibling named from the
 * final stem, ".quilpart-" and a unique part, with the final extension kept last. commit() renames
 * that sibling onto the final path in one step. discard(), or destruction without a commit,
 * removes it. The static helpers isTemporaryName, isSameFile and removeStale are tested too, as is
 * the sweep of old leftovers when an output is constructed. Each test works in its own
 * quiltest::TempDir.
 */
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>
#include <system_error>

namespace fs = std::filesystem;
using quilconvert::TemporaryOutputFile;

TEST(TemporaryOutputFile, IsAHiddenSiblingWithTheFinalExtensionLast) {
    quiltest::TempDir dir;
    TemporaryOutputFile temporary(dir / "holiday photo.jpg");
    const std::string name = temporary.path().filename().string();
    EXPECT_EQ(temporary.path().parent_path(), dir.path());
    // rfind(prefix, 0) == 0 is a starts-with test: a leading dot, the final stem, then
    // ".quilpart-".
    EXPECT_EQ(name.rfind(".holiday photo.quilpart-", 0), 0u) << name;
    EXPECT_EQ(temporary.path().extension(), ".jpg");
    EXPECT_TRUE(TemporaryOutputFile::isTemporaryName(name));
    EXPECT_FALSE(TemporaryOutputFile::isTemporaryName("holiday photo.jpg"));
    // Construction already creates the temporary file, empty, while the final name stays absent
    // until commit.
    EXPECT_TRUE(fs::is_regular_file(temporary.path()));
    EXPECT_EQ(fs::file_size(temporary.path()), 0u);
    EXPECT_FALSE(fs::exists(dir / "holiday photo.jpg"));
}

TEST(TemporaryOutputFile, HoldsNoFrameNumberPatternInItsName) {
    quiltest::TempDir dir;
    TemporaryOutputFile temporary(dir / "frame%03d 100%.webp");
    const std::string name = temporary.path().filename().string();
    EXPECT_EQ(name.find('%'), std::string::npos) << name;
    // Each '%' in the stem becomes '_', so the temporary name holds no %03d-style frame-number
    // pattern, while finalPath keeps the name exactly as given.
    EXPECT_EQ(name.rfind(".frame_03d 100_.quilpart-", 0), 0u) << name;
    EXPECT_EQ(temporary.finalPath(), dir / "frame%03d 100%.webp");
}

TEST(TemporaryOutputFile, AFinalNameAtTheFileSystemLimitStillGetsATemporaryTwin) {
    quiltest::TempDir dir;
    // 250 bytes of stem made of two-byte letters plus ".jpg": 254 bytes, a valid name.
    std::string stem;
    // Appends the two-byte sequence 125 times, giving 250 bytes.
    while (stem.size() < 250) {
        stem += "\xC3\xA9";
    }
    const fs::path final = dir / (stem + ".jpg");
    TemporaryOutputFile temporary(final);
    const std::string name = temporary.path().filename().string();
    // A hidden name built from the whole stem would pass 255 bytes, so the stem is shortened to
    // fit.
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(temporary.path().extension(), ".jpg");
    EXPECT_TRUE(TemporaryOutputFile::isTemporaryName(name));
    // The shortened stem ends on a whole character.
    const std::string kept = name.substr(1, name.find(".quilpart-") - 1);
    EXPECT_EQ(kept.size() % 2, 0u) << kept.size();
    std::ofstream(temporary.path()) << "done";
    // The rename still lands on the full-length final name.
    temporary.commit();
    EXPECT_EQ(quiltest::readFile(final), "done");
}

// Its hidden twin would fit (its stem gives way), but the rename at the end could not: refused
// before anything is made, so no conversion runs to its end for nothing.
TEST(TemporaryOutputFile, AFinalNameLongerThanTheFolderTakesIsRefusedBeforeAnythingIsMade) {
    quiltest::TempDir dir;
    // 252 or 296 'a's plus ".jpg" make names of 256 and 300 bytes, one past and well past 255.
    for (const std::size_t bytes : {256u, 300u}) {
        SCOPED_TRACE(bytes);
        try {
            TemporaryOutputFile temporary(dir / (std::string(bytes - 4, 'a') + ".jpg"));
            // Reached only if construction did not throw.
            ADD_FAILURE() << "made " << temporary.path();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::filename_too_long) << error.what();
        }
        // The folder must stay empty, so the refusal came before any temporary file was created.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(TemporaryOutputFile, TwoWritersNeverShareATemporaryFile) {
    quiltest::TempDir dir;
    TemporaryOutputFile first(dir / "out.png");
    TemporaryOutputFile second(dir / "out.png");
    // Two writers of the same final path each get their own hidden file.
    EXPECT_NE(first.path(), second.path());
}

TEST(TemporaryOutputFile, CommitReplacesTheFinalFileInOneStep) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "out.txt", "old");
    TemporaryOutputFile temporary(dir / "out.txt");
    quiltest::writeFile(temporary.path(), "new");
    // Until commit, the final file still holds its old contents.
    EXPECT_EQ(quiltest::readFile(dir / "out.txt"), "old");
    temporary.commit();
    EXPECT_TRUE(temporary.isCommitted());
    EXPECT_EQ(quiltest::readFile(dir / "out.txt"), "new");
    // Only one entry remains, because the temporary was renamed rather than copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TemporaryOutputFile, AnAbandonedWriteLeavesTheFolderAsItWas) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "out.txt", "old");
    {
        // Leaving scope without commit removes the half-written temporary and leaves out.txt
        // untouched.
        TemporaryOutputFile temporary(dir / "out.txt");
        quiltest::writeFile(temporary.path(), "half written");
    }
    {
        TemporaryOutputFile temporary(dir / "other.txt");
        // discard() removes the file at once, before destruction.
        temporary.discard();
        EXPECT_FALSE(fs::exists(temporary.path()));
    }
    EXPECT_EQ(quiltest::readFile(dir / "out.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TemporaryOutputFile, MissingFolderIsASystemError) {
    quiltest::TempDir dir;
    // A missing parent folder makes construction throw rather than create the folder.
    EXPECT_THROW(TemporaryOutputFile(dir / "missing" / "out.jpg"), std::system_error);
}

TEST(TemporaryOutputFile, RecognisesEveryNameOfTheSameFile) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "a.jpg", "a");
    quiltest::writeFile(dir / "b.jpg", "b");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "a.jpg", dir / "hard.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "soft.jpg");
    fs::create_directory_symlink(dir.path(), dir / "loop");
    struct Case {
        fs::path output;
        bool same;
    };
    // isSameFile goes by the file reached, not by spelling: "..", a hard link, a symbolic link and
    // a looping folder link all name a.jpg. A different file, or one that does not exist, does
    // not.
    for (const Case& c : std::vector<Case>{
             {dir / "a.jpg", true},
             {dir / "sub" / ".." / "a.jpg", true},
             {dir / "hard.jpg", true},
             {dir / "soft.jpg", true},
             {dir / "loop" / "a.jpg", true},
             {dir / "b.jpg", false},
             {dir / "new.jpg", false},
             {dir / "loop" / "new.jpg", false},
         }) {
        SCOPED_TRACE(c.output.string());
        EXPECT_EQ(TemporaryOutputFile::isSameFile(dir / "a.jpg", c.output), c.same);
    }
    // Two names of a file that does not exist still match when both lead to the same place through
    // the looping link.
    EXPECT_TRUE(TemporaryOutputFile::isSameFile(dir / "loop" / "missing.jpg", dir / "missing.jpg"));
}

TEST(TemporaryOutputFile, AFinalNameThroughALinkedFolderIsWhereTheSystemWrites) {
    // out/link is out/real/sub under another name: "link/../x.png" is real/x.png, not out/x.png.
    quiltest::TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_directory_symlink(dir / "real/sub", dir / "link");
    // The link is resolved before "..", so the final path is real/x.png. The temporary file sits
    // in real, beside that path.
    TemporaryOutputFile temporary(dir / "link/../x.png");
    EXPECT_EQ(temporary.finalPath(), dir / "real/x.png");
    EXPECT_EQ(temporary.path().parent_path(), dir / "real");
    temporary.commit();
    EXPECT_TRUE(fs::exists(dir / "real/x.png"));
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(TemporaryOutputFile, AFolderLosesTheTemporaryFilesNoOneWritesAnyMoreAndKeepsTheRest) {
    quiltest::TempDir dir;
    // Sets a file's modification time five minutes back, beyond the one-minute age passed to
    // removeStale.
    const auto aged = [](const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    };
    // a conversion still writing, its file untouched for a while (an encoder gathering frames)
    TemporaryOutputFile live(dir / "live.mp4");
    // Old by its timestamp, yet it must survive, because its TemporaryOutputFile still exists.
    aged(live.path());
    struct Case {
        std::string name;
        bool old, link, removed;
    };
    // Only the first row is old, hidden, a regular file and named with ".quilpart-"; each other
    // row fails one of these conditions.
    const std::vector<Case> cases{
        {".crashed.quilpart-Ab12Cd.gif", true, false, true}, // left by a process that ended outright
        {".fresh.quilpart-Ab12Cd.png", false, false, false}, // just made: its maker may not hold it yet
        {".holiday.jpg", true, false, false},                // not one of ours
        {"notes.quilpart-Ab12Cd.txt", true, false, false},   // not hidden: not one of ours
        {".linked.quilpart-Ab12Cd.png", true, true, false},  // a link is never followed or removed
    };
    quiltest::writeFile(dir / "target.txt", "keep");
    for (const Case& c : cases) {
        if (c.link) {
            fs::create_symlink(dir / "target.txt", dir / c.name);
        } else {
            quiltest::writeFile(dir / c.name, "pixels");
            if (c.old) aged(dir / c.name);
        }
    }
    // removeStale returns how many files it removed; exactly one is expected here.
    EXPECT_EQ(TemporaryOutputFile::removeStale(dir.path(), std::chrono::minutes(1)), 1);
    for (const Case& c : cases) {
        // symlink_status checks the link itself rather than its target, so a dangling or followed
        // link cannot hide whether it was removed.
        EXPECT_NE(fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(live.path())) << "a live conversion's file was taken";
    EXPECT_EQ(quiltest::readFile(dir / "target.txt"), "keep");
    // Commit of the live writer still succeeds after the sweep.
    live.commit();
    EXPECT_TRUE(fs::exists(dir / "live.mp4"));
}

TEST(TemporaryOutputFile, TheFirstOutputIntoAFolderRemovesWhatACrashedRunLeftThere) {
    quiltest::TempDir dir;
    const fs::path leftover = dir / ".photo.quilpart-Zx9Yw8.gif";
    quiltest::writeFile(leftover, "half a picture");
    // Aged five minutes, so constructing an output into this folder removes it before the test
    // looks.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    TemporaryOutputFile output(dir / "photo.gif");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(output.path()));
}
