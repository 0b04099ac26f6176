// The suite's shared folders hold what any program of this user (and, through a careless folder,
// any other user) put there: these tests plant FIFOs, links to /dev/zero, oversize files and
// other users' files and folders where the buses read.
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"
#include "QuilKit/System/Suite/QuilSuiteSharedFiles.hpp"
#include "QuilKit/System/Suite/QuilSuiteTelemetryBus.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

using namespace quilkit;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Json = nlohmann::json;
using Status = QuilSuiteSharedFiles::Record::Status;
namespace fs = std::filesystem;

namespace {

// Another user's id: files and folders are handed to it with chown, which needs root (as in CI).
std::optional<uid_t> otherUser() {
    // Only root can chown files to another user, so without root the tests that need one skip
    // those parts.
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* nobody = ::getpwnam("nobody");
    // Falls back to 65534 when the system has no "nobody" entry.
    return nobody ? nobody->pw_uid : 65534;
}

void giveAway(const fs::path& path, uid_t owner) {
    // lchown changes a link itself rather than what it points to; a group of −1 leaves the group
    // unchanged.
    ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

mode_t modeOf(const fs::path& path) {
    // lstat reports on a link itself; if it fails, the zeroed struct gives mode 0.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Keeps the permission bits together with the setuid, setgid and sticky bits, so 0700 and 0777
    // compare directly.
    return info.st_mode & 07777;
}

void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Runs `read` and fails the test when it is still blocked after a while; then opens every FIFO in
// `folder` for writing, which lets a reader stuck in open() go on, so the test can end.
template <typename Read>
auto withoutBlocking(Read read, const fs::path& folder) {
    auto future = std::async(std::launch::async, read);
    // The future from std::async waits for the task when it is destroyed, so without the
    // unblocking below a stuck read would hang the whole run instead of failing one case.
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the read blocked on a FIFO";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.is_fifo()) {
                // A non-blocking open for writing succeeds only while some reader has the FIFO
                // open, which is the blocked reader; that completes its open() so it can finish.
                const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
    return future.get();
}

QuilSuiteCommandEnvelope command(QuilSuiteCommandKind kind = QuilSuiteCommandKind::ramSmartOffload) {
    // The time is floored to whole seconds because a timestamp with fractional seconds would not
    // decode.
    return {Uuid::random(), std::chrono::floor<std::chrono::seconds>(Clock::now()), QuilSuiteApp::quilPulse,
            QuilSuiteApp::quilRAM, kind, std::nullopt, std::nullopt, std::nullopt};
}

// A record that decodes, padded with white space (still valid JSON) beyond the size limit.
std::string oversize(const Json& record) {
    // The record plus limit + 1 spaces is always more than the limit, and the spaces keep it valid
    // JSON, so only the size rule can refuse it.
    return record.dump() + std::string(QuilSuiteSharedFiles::recordSizeLimit + 1, ' ');
}

QuilPulseLiveStatus pulse(Clock::time_point when) {
    // The sender is this process, so the liveness probe finds it alive and only the file checks
    // decide whether the record is read.
    return {when, static_cast<std::int32_t>(::getpid()), 10, 5, 40, 0, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, 90, "nominal", std::nullopt};
}

QuilLiveActivityTile tile(QuilSuiteApp app, Clock::time_point when) {
    return QuilLiveActivityTile::make(app, when, static_cast<std::int32_t>(::getpid()), "T", "T", "1", std::nullopt,
                                      std::nullopt, std::nullopt, QuilLiveActivityTile::Tone::neutral, 1);
}

} // namespace

// A file of exactly the size limit is read and one byte more is refused; a missing file gives
// missing, not refused; FIFOs, links (even to a plain file in the same folder) and folders are all
// refused.
TEST(QuilSuiteSharedFiles, ReadsOnlySmallRegularFilesOfThisUser) {
    quiltest::TempDir dir;
    const std::string limit(QuilSuiteSharedFiles::recordSizeLimit, 'x');
    quiltest::writeFile(dir / "plain.json", "{}");
    quiltest::writeFile(dir / "at-limit.json", limit);
    quiltest::writeFile(dir / "over-limit.json", limit + "x");
    makeFifo(dir / "fifo.json");
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(dir / "plain.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    struct Case {
        const char* name;
        Status status;
    };
    for (const Case& c : std::vector<Case>{{"plain.json", Status::ok},
                                           {"at-limit.json", Status::ok},
                                           {"missing.json", Status::missing},
                                           {"over-limit.json", Status::refused},
                                           {"fifo.json", Status::refused},
                                           {"zero.json", Status::refused},
                                           {"link.json", Status::refused},
                                           {"folder.json", Status::refused}}) {
        SCOPED_TRACE(c.name);
        // Each read runs under withoutBlocking because the FIFO case would otherwise hang in
        // open().
        const auto record = withoutBlocking([&] { return QuilSuiteSharedFiles::readRecord(dir / c.name); }, dir.path());
        EXPECT_EQ(record.status, c.status);
    }
    EXPECT_EQ(QuilSuiteSharedFiles::readRecord(dir / "plain.json").bytes, "{}");
    EXPECT_EQ(QuilSuiteSharedFiles::readRecord(dir / "at-limit.json").bytes, limit);

    if (const auto other = otherUser()) {
        giveAway(dir / "plain.json", *other);
        // The same plain file is refused once another user owns it.
        EXPECT_EQ(QuilSuiteSharedFiles::readRecord(dir / "plain.json").status, Status::refused);
    }
}

TEST(QuilSuiteSharedFiles, FoldersOthersMayWriteAreMadePrivateAndOtherUsersFoldersRefused) {
    quiltest::TempDir dir;
    fs::create_directory(dir / "open");
    // A folder writable by everyone is tightened to 0700 and then counts as private.
    fs::permissions(dir / "open", fs::perms::all);
    EXPECT_TRUE(QuilSuiteSharedFiles::isPrivateFolder(dir / "open"));
    EXPECT_EQ(modeOf(dir / "open"), 0700u);
    fs::create_directory(dir / "readable");
    fs::permissions(dir / "readable", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(QuilSuiteSharedFiles::isPrivateFolder(dir / "readable"));
    EXPECT_EQ(modeOf(dir / "readable"), 0750u); // nobody else can write there: left alone

    // A link to a private folder is not accepted as private, and neither is a folder that does not
    // exist.
    fs::create_directory_symlink(dir / "open", dir / "link");
    EXPECT_FALSE(QuilSuiteSharedFiles::isPrivateFolder(dir / "link"));
    EXPECT_FALSE(QuilSuiteSharedFiles::isPrivateFolder(dir / "missing"));
    // makePrivateFolder creates missing parents as well and gives the new folder mode 0700.
    EXPECT_TRUE(QuilSuiteSharedFiles::makePrivateFolder(dir / "made" / "here"));
    EXPECT_EQ(modeOf(dir / "made" / "here"), 0700u);

    if (const auto other = otherUser()) {
        fs::create_directory(dir / "theirs");
        fs::permissions(dir / "theirs", fs::perms::all);
        giveAway(dir / "theirs", *other);
        // A folder owned by another user is refused and its mode is left untouched at 0777.
        EXPECT_FALSE(QuilSuiteSharedFiles::isPrivateFolder(dir / "theirs"));
        EXPECT_FALSE(QuilSuiteSharedFiles::makePrivateFolder(dir / "theirs"));
        EXPECT_EQ(modeOf(dir / "theirs"), 0777u);
    }
}

TEST(QuilSuiteCommandBus, PlantedCommandFilesAreSkippedAndTheNextCommandStillArrives) {
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    const fs::path file = bus->commandFile(QuilSuiteApp::quilRAM);
    // Enqueueing once creates the folders and gives the real file path; the file is then removed
    // so each planting starts from an empty queue.
    ASSERT_TRUE(bus->enqueue(command()));
    fs::remove(file);

    const std::vector<std::pair<const char*, std::function<void()>>> plantings{
        {"FIFO", [&] { makeFifo(file); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"oversize", [&] { quiltest::writeFile(file, oversize(Json(command()))); }},
        {"another user's", [&] {
             quiltest::writeFile(file, Json(command()).dump());
             if (const auto other = otherUser()) {
                 giveAway(file, *other);
             }
         }},
    };
    for (const auto& [what, plant] : plantings) {
        SCOPED_TRACE(what);
        // This case needs another user; without root it is skipped instead of planting an ordinary
        // file that would be delivered.
        if (std::string_view(what) == "another user's" && !otherUser()) {
            continue;
        }
        plant();
        EXPECT_FALSE(withoutBlocking([&] { return bus->peekPendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25); },
                                     bus->commandsDirectory()));
        EXPECT_FALSE(withoutBlocking(
            [&] { return bus->consumePendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25); },
            bus->commandsDirectory()));
        // Consumed like any rejected command: gone, and nothing left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        // symlink_status also sees a link whose target is gone, so the check proves that the
        // planted entry itself was removed.
        EXPECT_TRUE(fs::is_empty(bus->commandsDirectory()));

        const auto next = command(QuilSuiteCommandKind::ramThawAll);
        ASSERT_TRUE(bus->enqueue(next));
        // A proper command enqueued after the planted one is still delivered unchanged.
        EXPECT_EQ(bus->consumePendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25), next);
    }
}

TEST(QuilSuiteCommandBus, FoldersOthersCanWriteAreRepairedAndOtherUsersFilesIgnored) {
    quiltest::TempDir root;
    const fs::path base = root / "SuiteTelemetry";
    auto bus = std::make_shared<QuilSuiteCommandBus>(base);
    // Both folders made by someone else's hand, open to everyone.
    fs::create_directories(bus->commandsDirectory());
    // Both folders are opened to everyone, as if someone else had made them, to check that reading
    // tightens them.
    fs::permissions(base, fs::perms::all);
    fs::permissions(bus->commandsDirectory(), fs::perms::all);
    const auto planted = command();
    quiltest::writeFile(bus->commandFile(QuilSuiteApp::quilRAM), Json(planted).dump());
    const auto other = otherUser();
    if (other) {
        giveAway(bus->commandFile(QuilSuiteApp::quilRAM), *other);
    }
    const auto consumed = bus->consumePendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25);
    // Consuming tightened both folders to 0700 even though there was no command to deliver.
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(bus->commandsDirectory()), 0700u);
    if (other) {
        EXPECT_FALSE(consumed) << "a command written by another user was delivered";
    }

    if (!other) {
        GTEST_SKIP() << "handing folders to another user needs root";
    }
    // A Commands folder that another user made first is not used at all, to write or to read.
    fs::remove_all(bus->commandsDirectory());
    fs::create_directory(bus->commandsDirectory());
    quiltest::writeFile(bus->commandFile(QuilSuiteApp::quilRAM), Json(command()).dump());
    giveAway(bus->commandsDirectory(), *other);
    EXPECT_FALSE(bus->consumePendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25));
    EXPECT_FALSE(bus->peekPendingCommand(QuilSuiteApp::quilRAM, Clock::now(), 25));
    // The command file stays in place: nothing is deleted from another user's folder.
    EXPECT_TRUE(fs::exists(bus->commandFile(QuilSuiteApp::quilRAM)));
    EXPECT_FALSE(bus->enqueue(command()));
}

TEST(QuilSuiteTelemetryBus, PlantedStatusFilesTilesAndConfigurationAreSkipped) {
    quiltest::TempDir root;
    QuilSuiteTelemetryBus bus(root.path());
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    const fs::path status = root / "quilpulse-live.json";
    const fs::path tiles = root / "LiveTiles";
    // Publishing one genuine tile creates the LiveTiles folder in which the bad tiles are planted
    // next to it.
    bus.publishLiveTile(tile(QuilSuiteApp::quilRAM, now), false);

    const auto other = otherUser();
    makeFifo(tiles / "quilnet.json");
    fs::create_symlink("/dev/zero", tiles / "quilkill.json");
    quiltest::writeFile(tiles / "quiltor.json", oversize(Json(tile(QuilSuiteApp::quilTor, now))));
    if (other) {
        quiltest::writeFile(tiles / "quildb.json", Json(tile(QuilSuiteApp::quilDB, now)).dump());
        giveAway(tiles / "quildb.json", *other);
    }
    const auto read = withoutBlocking([&] { return bus.readLiveTiles(now, 30); }, tiles);
    // Of all the planted tiles, only the genuine one published above is read.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].app, QuilSuiteApp::quilRAM);

    const std::vector<std::pair<const char*, std::function<void()>>> plantings{
        {"FIFO", [&] { makeFifo(status); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", status); }},
        {"oversize", [&] { quiltest::writeFile(status, oversize(Json(pulse(now)))); }},
    };
    for (const auto& [what, plant] : plantings) {
        SCOPED_TRACE(what);
        plant();
        EXPECT_FALSE(withoutBlocking([&] { return bus.readPulseStatus(now, 30); }, root.path()));
        // Each planting is removed so the next one starts from a missing status file.
        fs::remove(status);
    }
    if (other) {
        bus.publishPulseStatus(pulse(now));
        // The status file is readable before the ownership change, so the refusal that follows
        // comes from the owner alone.
        ASSERT_TRUE(bus.readPulseStatus(now, 30));
        giveAway(status, *other);
        EXPECT_FALSE(bus.readPulseStatus(now, 30));
    }

    // The memory sibling's configuration names a custom pool folder only from a proper file.
    const fs::path mounts = root / "mounts";
    const fs::path pools = root / "pools";
    fs::create_directories(mounts / "p");
    fs::create_directories(pools / "p.sparsebundle");
    // The configuration path comes from XDG_DATA_HOME, which the test environment is expected to
    // set.
    const fs::path config = fs::path(std::getenv("XDG_DATA_HOME")) / "QuilRAM" / "config.json";
    const Json naming{{"customPoolDirectory", pools.string()}};
    QuilSuiteTelemetryBus scanning(root.path(), {nullptr, std::vector<fs::path>{mounts}, nullptr, nullptr});
    quiltest::writeFile(config, naming.dump());
    // With a proper config naming the pool folder, the mount point p and p.sparsebundle in that
    // folder count as one mounted sparse disk.
    EXPECT_EQ(scanning.readVirtualMemorySummary(now).mountedSparseDiskCount, 1);
    fs::remove(config);
    makeFifo(config);
    // A FIFO, an oversize file or another user's config is ignored, so no pool folder is named and
    // the count falls to 0.
    EXPECT_EQ(withoutBlocking([&] { return scanning.readVirtualMemorySummary(now); }, config.parent_path())
                  .mountedSparseDiskCount,
              0);
    fs::remove(config);
    quiltest::writeFile(config, oversize(naming));
    EXPECT_EQ(scanning.readVirtualMemorySummary(now).mountedSparseDiskCount, 0);
    if (other) {
        quiltest::writeFile(config, naming.dump());
        giveAway(config, *other);
        EXPECT_EQ(scanning.readVirtualMemorySummary(now).mountedSparseDiskCount, 0);
    }
    fs::remove(config);
}

TEST(QuilSuiteTelemetryBus, FoldersOthersCanWriteAreRepairedAndOtherUsersFoldersIgnored) {
    quiltest::TempDir root;
    const fs::path base = root / "SuiteTelemetry";
    QuilSuiteTelemetryBus bus(base);
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    bus.publishPulseStatus(pulse(now));
    bus.publishLiveTile(tile(QuilSuiteApp::quilRAM, now), false);
    // Both folders are opened to everyone after publishing; the reads that follow must still
    // succeed and must tighten both back to 0700.
    fs::permissions(base, fs::perms::all);
    fs::permissions(base / "LiveTiles", fs::perms::all);
    EXPECT_TRUE(bus.readPulseStatus(now, 30));
    EXPECT_EQ(bus.readLiveTiles(now, 30).size(), 1u);
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base / "LiveTiles"), 0700u);

    const auto other = otherUser();
    if (!other) {
        GTEST_SKIP() << "handing folders to another user needs root";
    }
    giveAway(base / "LiveTiles", *other);
    // Once another user owns LiveTiles no tile is read, and once they own the base folder the
    // pulse status is not read either.
    EXPECT_TRUE(bus.readLiveTiles(now, 30).empty());
    giveAway(base, *other);
    EXPECT_FALSE(bus.readPulseStatus(now, 30));
    // Nothing is written into another user's folder either.
    fs::remove(base / "quilpulse-live.json");
    bus.publishPulseStatus(pulse(now));
    // Publishing into a base folder that another user owns writes nothing.
    EXPECT_FALSE(fs::exists(base / "quilpulse-live.json"));
}
