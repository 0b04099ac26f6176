#include "QuilConvertCore/Queue/WatchFolderService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using quilconvert::ConversionError;
using quilconvert::TemporaryOutputFile;
using quilconvert::WatchFolderService;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only a broken watcher ever waits this long.
constexpr auto hangGuard = 20s;

// Collects what the service reports, from its queue.
class Reports {
public:
    WatchFolderService::NewFilesCallback callback() {
        return [this](const std::vector<fs::path>& files) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(files);
                if (std::this_thread::get_id() == testThread_) {
                    calledOnTestThread_ = true;
                }
            }
            changed_.notify_all();
        };
    }

    // Waits until a report has named `name`; false when none does within the hang guard.
    bool waitFor(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hangGuard, [&] {
            for (const auto& call : calls_) {
                for (const auto& file : call) {
                    if (file.filename() == name) {
                        return true;
                    }
                }
            }
            return false;
        });
    }

    std::vector<std::vector<fs::path>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Every reported name, in report order.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> all;
        for (const auto& call : calls_) {
            for (const auto& file : call) {
                all.push_back(file.filename().string());
            }
        }
        return all;
    }

    bool calledOnTestThread() const {
        std::lock_guard lock(mutex_);
        return calledOnTestThread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<fs::path>> calls_;
    std::thread::id testThread_ = std::this_thread::get_id();
    bool calledOnTestThread_ = false;
};

void appendTo(const fs::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Watches `dir` with `service`, recording every report in `reports` and the size `name` had at the
// moment it was reported (-1 until then). The watch's callback shares the record, so it may outlive
// this object until the service stops.
class SizeWhenReported {
public:
    SizeWhenReported(WatchFolderService& service, const fs::path& dir, Reports& reports, const std::string& name) {
        auto noteSize = [state = state_, name, record = reports.callback()](const std::vector<fs::path>& files) {
            for (const auto& file : files) {
                if (file.filename() == name) {
                    std::lock_guard lock(state->mutex);
                    state->bytes = static_cast<std::int64_t>(fs::file_size(file));
                }
            }
            record(files);
        };
        service.startWatching(dir, std::move(noteSize));
    }

    std::int64_t bytes() const {
        std::lock_guard lock(state_->mutex);
        return state_->bytes;
    }

private:
    struct State {
        std::mutex mutex;
        std::int64_t bytes = -1;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// While alive, this thread (and every thread it starts meanwhile) obeys file modes the way an
// ordinary user does: the superuser's rights to read and search any folder leave its effective
// set. Run as root (as CI does), a folder without read permission is then unreadable to a
// service made in this scope, as it is to its user; the owner's other rights stay. Threads
// started earlier keep their rights; the permitted set is untouched, so the rights come back.
class FileModesObeyed {
public:
    FileModesObeyed() {
        if (!capabilities(false, saved_)) {
            return;
        }
        Data lowered = saved_;
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        }
        lowered_ = capabilities(true, lowered);
        EXPECT_TRUE(lowered_) << "the superuser could not lower its own rights";
    }
    ~FileModesObeyed() {
        if (lowered_) {
            EXPECT_TRUE(capabilities(true, saved_));
        }
    }
    FileModesObeyed(const FileModesObeyed&) = delete;
    FileModesObeyed& operator=(const FileModesObeyed&) = delete;

private:
    using Data = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;
    static bool capabilities(bool set, Data& data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(set ? SYS_capset : SYS_capget, &header, data.data()) == 0;
    }
    Data saved_{};
    bool lowered_ = false;
};

} // namespace

TEST(WatchFolderService, ReportsOnlyFilesThatAppearAfterItStarts) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "old.mp4", "old");
    quiltest::writeFile(dir / "old.jpg", "old");
    fs::create_directory(dir / "sub");

    Reports reports;
    WatchFolderService service(0.05);
    EXPECT_FALSE(service.isWatching());
    service.startWatching(dir.path() / "sub" / ".." / ".", reports.callback());
    EXPECT_TRUE(service.isWatching());
    EXPECT_EQ(service.currentDirectory(), dir.path());

    appendTo(dir / "old.mp4", " and more"); // a known file changing is not news
    quiltest::writeFile(dir / "new.mp4", "new");
    ASSERT_TRUE(reports.waitFor("new.mp4"));
    EXPECT_EQ(reports.calls(), (std::vector<std::vector<fs::path>>{{dir / "new.mp4"}}));
    EXPECT_FALSE(reports.calledOnTestThread());

    // A name that left the folder is forgotten: when it comes back, it is new again.
    fs::remove(dir / "new.mp4");
    quiltest::writeFile(dir / "marker-1.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-1.mp4"));
    quiltest::writeFile(dir / "new.mp4", "new again");
    quiltest::writeFile(dir / "marker-2.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-2.mp4"));
    std::vector<std::string> names = reports.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "new.mp4"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "old.mp4"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "old.jpg"), 0);
}

TEST(WatchFolderService, ReportsABurstOfFilesInOneSortedCall) {
    quiltest::TempDir dir;
    Reports reports;
    // A long debounce, so that even a slow machine writes all ten within one burst.
    WatchFolderService service(1.0);
    service.startWatching(dir.path(), reports.callback());

    const std::vector<std::string> names{"j.mp4", "c.jpg", "a.png", "h.wav", "b.mov",
                                         "i.heic", "e.mp3", "d.mkv", "g.gif", "f.webm"};
    for (const std::string& name : names) {
        quiltest::writeFile(dir / name, "media");
    }
    ASSERT_TRUE(reports.waitFor("a.png"));
    std::vector<fs::path> expected;
    for (const std::string& name : names) {
        expected.push_back(dir / name);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(reports.calls().empty());
    EXPECT_EQ(reports.calls().front(), expected);
}

TEST(WatchFolderService, NeverReportsWhatIsNotANewMediaFile) {
    quiltest::TempDir dir;
    quiltest::TempDir elsewhere;
    Reports reports;
    WatchFolderService service(0.05);
    service.startWatching(dir.path(), reports.callback());

    for (const char* name : {".hidden.mp4", "clip.mov.part", "CLIP.MOV.PART", "movie.TMP", "song.mp3.crdownload",
                             "holiday-converted.mp4", "Holiday-CONVERTED.jpg", "notes.txt", "README",
                             "archive.zip"}) {
        quiltest::writeFile(dir / name, "content");
    }
    fs::create_directory(dir / "folder.mp4");
    quiltest::writeFile(elsewhere / "target.mp4", "content");
    fs::create_symlink(elsewhere / "target.mp4", dir / "link.mp4");
    // One of our own writers at work: its temporary file is hidden.
    TemporaryOutputFile temporary(dir / "render.mp4");
    quiltest::writeFile(temporary.path(), "partial output");

    quiltest::writeFile(dir / "zz-marker-1.mp4", "x");
    ASSERT_TRUE(reports.waitFor("zz-marker-1.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"zz-marker-1.mp4"}));

}

TEST(WatchFolderService, ReportsAFileCreatedEmptyOnceItIsFilledAndClosed) {
    quiltest::TempDir dir;
    Reports reports;
    WatchFolderService service(0.05);
    service.startWatching(dir.path(), reports.callback());

    // Copy tools often create the file first and fill it later.
    quiltest::writeFile(dir / "photo.jpg", "");
    quiltest::writeFile(dir / "marker-1.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-1.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"marker-1.mp4"}));

    std::FILE* copy = std::fopen((dir / "photo.jpg").c_str(), "r+b");
    ASSERT_NE(copy, nullptr);
    std::fputs("jpeg bytes", copy);
    std::fflush(copy);
    quiltest::writeFile(dir / "marker-2.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-2.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"marker-1.mp4", "marker-2.mp4"})) << "still being written";
    std::fclose(copy);

    ASSERT_TRUE(reports.waitFor("photo.jpg"));
    quiltest::writeFile(dir / "marker-3.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-3.mp4"));
    const std::vector<std::string> names = reports.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "photo.jpg"), 1);
}

TEST(WatchFolderService, ReportsADownloadOnceItHasItsFinalName) {
    quiltest::TempDir dir;
    Reports reports;
    WatchFolderService service(0.05);
    service.startWatching(dir.path(), reports.callback());

    quiltest::writeFile(dir / "movie.mp4.part", "downloaded");
    quiltest::writeFile(dir / "song.mp3.crdownload", "downloaded");
    quiltest::writeFile(dir / "marker.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"marker.mp4"}));

    fs::rename(dir / "movie.mp4.part", dir / "movie.mp4");
    fs::rename(dir / "song.mp3.crdownload", dir / "song.mp3");
    ASSERT_TRUE(reports.waitFor("movie.mp4"));
    ASSERT_TRUE(reports.waitFor("song.mp3"));
}

TEST(WatchFolderService, ReportsAFileBeingCopiedOnlyOnceItsWriterClosesIt) {
    quiltest::TempDir dir;
    Reports reports;
    // A short debounce: scans happen while the copy is still under way.
    WatchFolderService service(0.05);
    const SizeWhenReported size(service, dir.path(), reports, "clip.mp4");

    const std::string piece(4096, 'v');
    std::FILE* copy = std::fopen((dir / "clip.mp4").c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), copy), piece.size());
        std::fflush(copy);
        // Each marker is reported by a scan that listed the folder after this piece landed.
        const std::string marker = "marker-" + std::to_string(round) + ".mp4";
        quiltest::writeFile(dir / marker, "x");
        ASSERT_TRUE(reports.waitFor(marker));
        const std::vector<std::string> names = reports.names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "clip.mp4"), 0) << "after piece " << round;
    }
    std::fclose(copy);

    ASSERT_TRUE(reports.waitFor("clip.mp4"));
    EXPECT_EQ(size.bytes(), 3 * 4096);
}

TEST(WatchFolderService, AFileRenamedWhileBeingWrittenWaitsForItsWriterUnderItsNewName) {
    quiltest::TempDir dir;
    Reports reports;
    WatchFolderService service(0.05);
    const SizeWhenReported size(service, dir.path(), reports, "renamed.mp4");

    const std::string piece(4096, 'v');
    std::FILE* copy = std::fopen((dir / "clip.mp4").c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), copy), piece.size());
    std::fflush(copy);
    // Renamed by hand, or by a recorder that names its file when it knows more, while it is still
    // open; the writer carries on under the new name.
    fs::rename(dir / "clip.mp4", dir / "renamed.mp4");
    quiltest::writeFile(dir / "marker-1.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-1.mp4"));
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), copy), piece.size());
    std::fflush(copy);
    quiltest::writeFile(dir / "marker-2.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-2.mp4"));
    const std::vector<std::string> names = reports.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "renamed.mp4"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "clip.mp4"), 0);
    std::fclose(copy);

    ASSERT_TRUE(reports.waitFor("renamed.mp4"));
    EXPECT_EQ(size.bytes(), 2 * 4096);
}

TEST(WatchFolderService, NeverReportsTheHostsOwnOutputs) {
    quiltest::TempDir dir;
    Reports reports;
    WatchFolderService service(0.05);

    // Marks belong to one watch: one made before the start is forgotten.
    service.markIgnoredOutput(dir / "earlier.mp4");
    service.startWatching(dir.path(), reports.callback());
    service.markIgnoredOutput(dir / "Converted" / "out.mp4");

    quiltest::writeFile(dir / "out.mp4", "converted");
    quiltest::writeFile(dir / "earlier.mp4", "media");
    ASSERT_TRUE(reports.waitFor("earlier.mp4"));

    // Written again after it was gone: still ours.
    fs::remove(dir / "out.mp4");
    quiltest::writeFile(dir / "marker-1.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-1.mp4"));
    quiltest::writeFile(dir / "out.mp4", "converted again");
    quiltest::writeFile(dir / "marker-2.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker-2.mp4"));

    const std::vector<std::string> names = reports.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "out.mp4"), 0);
}

TEST(WatchFolderService, RestartingMovesTheWatchToTheNewFolder) {
    quiltest::TempDir first;
    quiltest::TempDir second;
    Reports reports;
    WatchFolderService service(0.05);
    service.startWatching(first.path(), reports.callback());
    service.startWatching(second.path(), reports.callback());
    EXPECT_EQ(service.currentDirectory(), second.path());

    quiltest::writeFile(first / "a.mp4", "media");
    quiltest::writeFile(second / "b.mp4", "media");
    ASSERT_TRUE(reports.waitFor("b.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"b.mp4"}));

    service.stopWatching();
    service.stopWatching(); // harmless twice
    EXPECT_FALSE(service.isWatching());
    EXPECT_EQ(service.currentDirectory(), std::nullopt);
}

TEST(WatchFolderService, StartingOnSomethingThatIsNotAFolderFailsAndLeavesItStopped) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "file.mp4", "media");
    for (const fs::path& target : {dir / "missing", dir / "file.mp4"}) {
        SCOPED_TRACE(target.string());
        WatchFolderService service(0.3);
        service.startWatching(dir.path(), [](const std::vector<fs::path>&) {});
        try {
            service.startWatching(target, [](const std::vector<fs::path>&) {});
            FAIL() << "expected a failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::outputWriteFailed);
            EXPECT_EQ(error.text(), "Watch folder does not exist: " + target.string());
            EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
                      "Could not write output file: Watch folder does not exist: " + target.string());
        }
        EXPECT_FALSE(service.isWatching());
        EXPECT_EQ(service.currentDirectory(), std::nullopt);
    }
}

TEST(WatchFolderService, KeepsADebounceOfAtLeastFiftyMilliseconds) {
    struct Case {
        double given, expected;
    };
    for (const Case& c : std::vector<Case>{{0.3, 0.3},
                                           {0.05, 0.05},
                                           {0.01, 0.05},
                                           {0, 0.05},
                                           {-1, 0.05},
                                           {std::numeric_limits<double>::quiet_NaN(), 0.05},
                                           {std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::infinity()}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(WatchFolderService(c.given).debounceInterval(), c.expected);
    }
}

TEST(WatchFolderService, ADebounceTooLongForTheClockDoesNotScanAtOnce) {
    quiltest::TempDir dir;
    struct Case {
        double debounce;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{std::numeric_limits<double>::infinity(), "endless.mp4"},
                                           {1e12, "long.mp4"}}) {
        SCOPED_TRACE(c.name);
        Reports reports;
        WatchFolderService service(c.debounce);
        service.startWatching(dir.path(), reports.callback());
        quiltest::writeFile(dir / c.name, "media");
        // Nothing may come of it in any time a test can wait; half a second is plenty for a scan
        // that wrongly runs at once.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(reports.calls().empty());
    }
}

TEST(WatchFolderService, AFolderThatCannotBeListedForAMomentKeepsTheFilesItKnew) {
    quiltest::TempDir root;
    const fs::path inbox = root / "inbox";
    const fs::path away = root / "inbox-away";
    fs::create_directory(inbox);
    quiltest::writeFile(inbox / "old.mp4", "old");
    Reports reports;
    WatchFolderService service(0.05);
    service.startWatching(inbox, reports.callback());
    quiltest::writeFile(inbox / "seen.mp4", "seen");
    ASSERT_TRUE(reports.waitFor("seen.mp4"));

    // Moved away and back (a sync tool, a rename by hand): the watch follows the folder, so the
    // scans in between find nothing at its path. A file arriving meanwhile is still news.
    fs::rename(inbox, away);
    quiltest::writeFile(away / "meanwhile.mp4", "new");
    // Ten debounces: the scans of the empty path have run.
    std::this_thread::sleep_for(500ms);
    fs::rename(away, inbox);
    ASSERT_TRUE(reports.waitFor("meanwhile.mp4"));
    quiltest::writeFile(inbox / "marker.mp4", "x");
    ASSERT_TRUE(reports.waitFor("marker.mp4"));
    EXPECT_EQ(reports.names(), (std::vector<std::string>{"seen.mp4", "meanwhile.mp4", "marker.mp4"}));
}

TEST(WatchFolderService, AFolderMadeReadableAgainIsLookedAtWithoutALaterChange) {
    // Taking read permission away and giving it back raises no event of the folder's entries,
    // so a file that arrived while it was unreadable is found only by looking again unasked.
    // Stopping the watch while the folder is unreadable ends the looking.
    struct Case {
        std::string name;
        bool stopWhileUnreadable;
    };
    for (const Case& c : std::vector<Case>{{"arrived.mp4", false}, {"after-stop.mp4", true}}) {
        SCOPED_TRACE(c.name);
        quiltest::TempDir root;
        const fs::path inbox = root / "inbox";
        fs::create_directory(inbox);
        const FileModesObeyed asAnOrdinaryUser;
        Reports reports;
        WatchFolderService service(0.05);
        service.startWatching(inbox, reports.callback());

        // Writable and searchable, not readable: the file can be added, the folder not listed.
        fs::permissions(inbox, fs::perms::owner_write | fs::perms::owner_exec);
        quiltest::writeFile(inbox / c.name, "new");
        std::error_code unreadable;
        fs::directory_iterator(inbox, unreadable);
        ASSERT_TRUE(unreadable) << "the folder is still readable, so the test shows nothing";
        // Ten debounces: the scans the new file started have failed.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(reports.calls().empty());
        if (c.stopWhileUnreadable) {
            service.stopWatching();
        }
        fs::permissions(inbox, fs::perms::owner_all);

        if (c.stopWhileUnreadable) {
            // Longer than the longest wait between two looks.
            std::this_thread::sleep_for(3s);
            EXPECT_TRUE(reports.calls().empty());
            continue;
        }
        ASSERT_TRUE(reports.waitFor(c.name));
        quiltest::writeFile(inbox / "marker.mp4", "x");
        ASSERT_TRUE(reports.waitFor("marker.mp4"));
        EXPECT_EQ(reports.names(), (std::vector<std::string>{c.name, "marker.mp4"}));
    }
}
