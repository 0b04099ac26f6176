/*
 * These tests pin down how OutputPathResolver chooses where a conversion writes. The output goes
 * beside the source or in a given folder, with only the last extension swapped for the format's.
 * "-converted" is added when the name would land on the source itself, then "-1", "-2" and so on
 * until a name is free. Further tests check that the output folder is created or refused with a
 * two-language ConversionError, and that overwriting reuses an old output but never the source,
 * even through links. fileSize falls back to zero. OutputReservations keeps names held across jobs
 * until each holder releases them or is destroyed.
 */
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using quilconvert::ConversionError;
using quilconvert::OutputPathResolver;
using quilconvert::OutputReservations;
using quilconvert::TargetFormat;
namespace fs = std::filesystem;

namespace {

// The default contents make a touched file non-empty; tests that later read a file back pass their
// own contents.
void touch(const fs::path& path, const std::string& contents = "x") { quiltest::writeFile(path, contents); }

} // namespace

TEST(OutputPathResolver, ChoosesNamesNextToTheSourceOrInTheFolder) {
    // Paths in a case are relative to a fresh temporary root. An empty folder means the output
    // goes next to the source, and each existing name is created as a file before resolving.
    struct Case {
        std::string what;
        std::string source;
        TargetFormat format;
        std::optional<std::string> folder;
        std::vector<std::string> existing;
        std::string expected;
    };
    // "gap in the counters" shows the counter search restarting from 1 on each call. With
    // photo.png and photo-2.png taken, photo-1.png is still chosen rather than photo-3.png. "a
    // folder in the way" shows that a directory at the candidate name counts as taken, just as a
    // file does.
    const std::vector<Case> table{
        {"plain", "in/photo.jpg", TargetFormat::png, std::nullopt, {}, "in/photo.png"},
        {"own output gets -converted", "in/photo.png", TargetFormat::png, std::nullopt, {}, "in/photo-converted.png"},
        {"-converted taken", "in/photo.png", TargetFormat::png, std::nullopt, {"in/photo-converted.png"},
         "in/photo-converted-1.png"},
        {"-converted and -1 taken", "in/photo.png", TargetFormat::png, std::nullopt,
         {"in/photo-converted.png", "in/photo-converted-1.png"}, "in/photo-converted-2.png"},
        {"name and -1 taken", "in/photo.jpg", TargetFormat::png, std::nullopt, {"in/photo.png", "in/photo-1.png"},
         "in/photo-2.png"},
        {"gap in the counters", "in/photo.jpg", TargetFormat::png, std::nullopt, {"in/photo.png", "in/photo-2.png"},
         "in/photo-1.png"},
        {"only the last extension goes", "in/archive.tar.gz", TargetFormat::mp4HEVC, std::nullopt, {},
         "in/archive.tar.mp4"},
        {"no extension", "in/README", TargetFormat::m4aAAC, std::nullopt, {}, "in/README.m4a"},
        {"extension letter case kept out", "in/CLIP.MOV", TargetFormat::movProRes, std::nullopt, {},
         "in/CLIP.mov"},
        {"other folder", "in/photo.png", TargetFormat::png, "out", {}, "out/photo.png"},
        {"other folder, name taken", "in/photo.png", TargetFormat::png, "out", {"out/photo.png"}, "out/photo-1.png"},
        {"dot segments name the source", "in/./sub/../photo.png", TargetFormat::png, std::nullopt, {},
         "in/photo-converted.png"},
        {"folder with a trailing separator", "in/photo.jpg", TargetFormat::jpg, "out/", {}, "out/photo.jpg"},
        {"a folder in the way is taken", "in/photo.jpg", TargetFormat::png, std::nullopt, {"in/photo.png/inner"},
         "in/photo-1.png"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        quiltest::TempDir root;
        // Only in/photo.jpg is ever created as a source. Sources such as in/README or in/CLIP.MOV
        // do not exist, so these cases show names being chosen from the paths alone.
        touch(root / "in/photo.jpg");
        for (const auto& name : c.existing) {
            touch(root / name);
        }
        // A given folder is made absolute under the root, so it never depends on the working
        // directory.
        const auto folder = c.folder ? std::optional<fs::path>(root.path() / *c.folder) : std::nullopt;
        // The last argument is false, so no overwriting happens: any existing file at a candidate
        // name moves the choice on to the next counter.
        const auto output = OutputPathResolver::resolveOutputURL(root.path() / c.source, c.format, folder, false);
        EXPECT_EQ(output, root.path() / c.expected);
    }
}

TEST(OutputPathResolver, CreatesTheOutputFolderWithItsParents) {
    quiltest::TempDir root;
    const auto output =
        OutputPathResolver::resolveOutputURL(root / "in/photo.jpg", TargetFormat::heic, root / "out/a/b", false);
    EXPECT_EQ(output, root.path() / "out/a/b/photo.heic");
    EXPECT_TRUE(fs::is_directory(root / "out/a/b"));
    EXPECT_FALSE(fs::exists(output)) << "the resolver chooses a name, it writes nothing";
}

// The refusal is in our words, which name the folder asked for, with the system's reason after
// them: "filesystem error: cannot create directories" is no sentence for a job's row.
TEST(OutputPathResolver, FolderThatCannotBeCreatedFailsInWordsAndTouchesNothing) {
    quiltest::TempDir root;
    // blocker is a plain file, so the system cannot make a folder at its path or anywhere beneath
    // it.
    touch(root / "blocker", "keep");
    struct Case {
        fs::path folder;
        std::string reason;
    };
    // Both cases cover a folder path that is itself a file and one that passes through a file.
    // Each reports the same reason.
    for (const Case& c : std::vector<Case>{{root / "blocker/sub", "Not a directory"},
                                           {root / "blocker", "Not a directory"}}) {
        SCOPED_TRACE(c.folder);
        try {
            OutputPathResolver::resolveOutputURL(root / "in/photo.jpg", TargetFormat::png, c.folder, false);
            ADD_FAILURE() << "resolved";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::outputWriteFailed);
            // The expected text is built from the folder exactly as given, so the message must
            // quote the requested path, not a resolved one.
            EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
                      "Could not create the destination folder " + c.folder.string() + ": " + c.reason + ".");
            EXPECT_EQ(error.description(quilkit::QuilLanguage::tr),
                      "Hedef klasör " + c.folder.string() + " oluşturulamadı: " + c.reason + ".");
        }
    }
    // The file in the way still holds its contents after both refusals.
    EXPECT_EQ(quiltest::readFile(root / "blocker"), "keep");
}

TEST(OutputPathResolver, OverwritingKeepsTheNameAndDeletesNothing) {
    quiltest::TempDir root;
    touch(root / "in/photo.jpg", "source");
    touch(root / "in/photo.png", "older output");
    // The last argument is true: the existing photo.png is chosen as it stands, with no counter
    // added.
    const auto output = OutputPathResolver::resolveOutputURL(root / "in/photo.jpg", TargetFormat::png, std::nullopt, true);
    EXPECT_EQ(output, root.path() / "in/photo.png");
    // The writer replaces it on success; until then, a failed conversion must not have lost it.
    EXPECT_EQ(quiltest::readFile(output), "older output");
}

TEST(OutputPathResolver, OverwritingNeverChoosesTheSource) {
    quiltest::TempDir root;
    touch(root / "in/photo.png", "source");
    touch(root / "in/photo-converted.png", "older output");
    // A png source converted to png would be its own output. Even when overwriting, the name moves
    // to -converted, and the older -converted file found there is reused.
    const auto output = OutputPathResolver::resolveOutputURL(root / "in/photo.png", TargetFormat::png, std::nullopt, true);
    EXPECT_EQ(output, root.path() / "in/photo-converted.png");
    EXPECT_EQ(quiltest::readFile(root / "in/photo.png"), "source");
    EXPECT_EQ(quiltest::readFile(output), "older output");
}

TEST(OutputPathResolver, SourceReachedThroughALinkCountsAsTheSource) {
    // in/link is the out folder under another name: out/photo.jpg is the source itself.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "free name");
        quiltest::TempDir root;
        touch(root / "out/photo.jpg", "source");
        fs::create_directories(root / "in");
        // in/link points at out, so the source path in/link/photo.jpg and the candidate
        // out/photo.jpg are one file. The resolver must compare where paths lead, not how they are
        // spelled.
        fs::create_directory_symlink(root / "out", root / "in/link");
        const auto output =
            OutputPathResolver::resolveOutputURL(root / "in/link/photo.jpg", TargetFormat::jpg, root / "out", overwrite);
        EXPECT_EQ(output, root.path() / "out/photo-converted.jpg");
        EXPECT_EQ(quiltest::readFile(root / "out/photo.jpg"), "source");
    }
}

TEST(OutputPathResolver, AFolderGivenThroughALinkAndDotDotIsWhereTheSystemGoes) {
    // link is real/sub under another name: "link/.." is real, where the source itself lies.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "free name");
        quiltest::TempDir root;
        touch(root / "real/photo.png", "source");
        touch(root / "photo.png", "another file");
        fs::create_directories(root / "real/sub");
        // link stands for real/sub. The system resolves "link/.." to real, while simply removing
        // the last path part would give the root, where a different photo.png lies.
        fs::create_directory_symlink(root / "real/sub", root / "link");
        const auto output =
            OutputPathResolver::resolveOutputURL(root / "real/photo.png", TargetFormat::png, root / "link/..", overwrite);
        EXPECT_EQ(output, root.path() / "real/photo-converted.png");
        const auto other =
            OutputPathResolver::resolveOutputURL(root / "link/../photo.png", TargetFormat::jpg, std::nullopt, overwrite);
        EXPECT_EQ(other, root.path() / "real/photo.jpg");
    }
}

TEST(OutputPathResolver, FileSizeNeverFails) {
    quiltest::TempDir root;
    touch(root / "five.bin", "12345");
    // A symbolic link measured through its name must report the size of its target.
    fs::create_symlink(root / "five.bin", root / "link.bin");
    EXPECT_EQ(OutputPathResolver::fileSize(root / "five.bin"), 5);
    EXPECT_EQ(OutputPathResolver::fileSize(root / "link.bin"), 5) << "a link measures what it points at";
    EXPECT_EQ(OutputPathResolver::fileSize(root / "missing.bin"), 0);
    // An empty path is measured as 0 instead of raising an error.
    EXPECT_EQ(OutputPathResolver::fileSize(""), 0);
    touch(root / "empty.bin", "");
    EXPECT_EQ(OutputPathResolver::fileSize(root / "empty.bin"), 0);
}

TEST(OutputPathResolver, FileSizeOfAnUnreadableItemIsZero) {
    // The superuser can read past removed permissions, so the unreadable case cannot be staged.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop the superuser";
    }
    quiltest::TempDir root;
    touch(root / "locked/five.bin", "12345");
    // With no rights on the folder, the file inside cannot be reached, and its size is reported as
    // 0.
    fs::permissions(root / "locked", fs::perms::none);
    EXPECT_EQ(OutputPathResolver::fileSize(root / "locked/five.bin"), 0);
    // Rights are restored so the temporary root can be removed afterwards.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(OutputReservations, HeldNameIsTakenUntilReleased) {
    quiltest::TempDir root;
    OutputReservations reservations;
    // The two sources lie in different folders, but both map to a.jpg in the same output folder.
    // The second reservation sees the first one's hold and takes a-1.jpg, although no file exists
    // yet.
    auto first = OutputPathResolver::reserveOutputURL("/x/a.jpg", TargetFormat::jpg, root.path(), false, reservations);
    auto second = OutputPathResolver::reserveOutputURL("/y/a.jpg", TargetFormat::jpg, root.path(), false, reservations);
    EXPECT_EQ(first.path(), root.path() / "a.jpg");
    EXPECT_EQ(second.path(), root.path() / "a-1.jpg");
    EXPECT_EQ(reservations.count(), 2u);

    first.release();
    EXPECT_FALSE(first.isHeld());
    EXPECT_FALSE(reservations.isReserved(root / "a.jpg"));
    auto third = OutputPathResolver::reserveOutputURL("/z/a.jpg", TargetFormat::jpg, root.path(), false, reservations);
    EXPECT_EQ(third.path(), root.path() / "a.jpg") << "a released name that was never written is free again";

    {
        // Moving hands the hold to the new object: the moved-from one no longer holds the name,
        // and the name stays reserved until the new holder is destroyed at the end of the block.
        auto moved = std::move(third);
        EXPECT_FALSE(third.isHeld());
        EXPECT_TRUE(reservations.isReserved(root / "a.jpg"));
    }
    EXPECT_FALSE(reservations.isReserved(root / "a.jpg")) << "released when the holder goes away";
}

TEST(OutputReservations, OverwritingYieldsToANameAnotherJobHolds) {
    quiltest::TempDir root;
    touch(root / "a.jpg", "older output");
    touch(root / "a-1.jpg", "unrelated");
    OutputReservations reservations;
    // Both jobs overwrite. The first reuses the existing a.jpg; the second cannot share a held
    // name.
    auto first = OutputPathResolver::reserveOutputURL("/x/a.jpg", TargetFormat::jpg, root.path(), true, reservations);
    auto second = OutputPathResolver::reserveOutputURL("/y/a.jpg", TargetFormat::jpg, root.path(), true, reservations);
    EXPECT_EQ(first.path(), root.path() / "a.jpg");
    // The fallback search skips a-1.jpg because it exists as a file, even though the job asked to
    // overwrite.
    EXPECT_EQ(second.path(), root.path() / "a-2.jpg") << "falls back to a free name, leaving a-1.jpg alone";
    EXPECT_EQ(quiltest::readFile(root / "a.jpg"), "older output");
}

TEST(OutputReservations, SameFolderUnderTwoNamesIsOneName) {
    quiltest::TempDir root;
    fs::create_directories(root / "out");
    fs::create_directory_symlink(root / "out", root / "alias");
    OutputReservations reservations;
    auto first = OutputPathResolver::reserveOutputURL("/x/a.jpg", TargetFormat::png, root / "out", false, reservations);
    // alias is a link to out. Reservations compare where the folders lead, yet the returned path
    // keeps the folder as the caller spelled it.
    auto second =
        OutputPathResolver::reserveOutputURL("/y/a.jpg", TargetFormat::png, root / "alias", false, reservations);
    EXPECT_EQ(first.path(), root.path() / "out/a.png");
    EXPECT_EQ(second.path(), root.path() / "alias/a-1.png");
}

TEST(OutputReservations, ConcurrentJobsNeverShareAnOutput) {
    // The jobs alternate between overwriting (even indices) and not, so both kinds of request race
    // for the same folder, where clip.mp4 already exists.
    constexpr int jobs = 16;
    quiltest::TempDir root;
    touch(root / "out/clip.mp4", "already there");
    OutputReservations reservations;
    // Each thread writes only its own slot of this vector, so filling it needs no lock.
    std::vector<OutputReservations::Reservation> held(jobs);
    // The latch holds every thread until all sixteen have arrived, so their reservations contend
    // at the same moment.
    std::latch start(jobs);
    {
        // Each jthread joins when this block ends, so every slot of held is filled before the
        // checks below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < jobs; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const fs::path source = root.path() / ("in" + std::to_string(i)) / "clip.mov";
                held[static_cast<std::size_t>(i)] = OutputPathResolver::reserveOutputURL(
                    source, TargetFormat::mp4H264, root.path() / "out", i % 2 == 0, reservations);
            });
        }
    }
    std::set<fs::path> outputs;
    for (const auto& reservation : held) {
        ASSERT_TRUE(reservation.isHeld());
        outputs.insert(reservation.path());
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(jobs));
    EXPECT_EQ(reservations.count(), static_cast<std::size_t>(jobs));
    EXPECT_EQ(quiltest::readFile(root / "out/clip.mp4"), "already there");
    // Destroying the reservations releases them all and leaves the set empty.
    held.clear();
    EXPECT_EQ(reservations.count(), 0u);
}

TEST(OutputReservations, ReservationMayOutliveItsSet) {
    std::optional<OutputReservations::Reservation> kept;
    {
        OutputReservations reservations;
        // tryReserve is called directly with paths that do not exist. The second spelling, with
        // "./", is refused as the same name.
        kept = reservations.tryReserve("/out/a.png");
        ASSERT_TRUE(kept.has_value());
        EXPECT_FALSE(reservations.tryReserve("/out/./a.png").has_value());
    }
    // The set is already destroyed here; releasing the surviving reservation must still end its
    // hold without failing.
    kept->release();
    EXPECT_FALSE(kept->isHeld());
}
