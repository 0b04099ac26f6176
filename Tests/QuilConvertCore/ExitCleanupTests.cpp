// The list of files a process must remove when it ends at once. abandon() keeps the list locked
// for good, so each case runs in a forked child of its own.

#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vips/vips8>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilconvert::ExitCleanup;
using quilconvert::PrivateTemporaryFolder;
using quilconvert::TemporaryOutputFile;
using quiltest::inChild;

TEST(ExitCleanup, AbandonRemovesWhatRunsHoldAndLetsNothingTakeItsNameAfter) {
    quiltest::TempDir dir;
    quiltest::ScopedEnv temporaryFolder("TMPDIR", dir.path().c_str());
    const int status = inChild([&] {
        TemporaryOutputFile output(dir / "out.png");
        PrivateTemporaryFolder scratch;
        quiltest::writeFile(scratch / "picture.rgb", "pixels");
        bool before = false;
        // The list stays locked from here on: the child ends through _exit, past every destructor.
        if (!ExitCleanup::abandon([&] { before = fs::exists(output.path()); }, false) || !before) _exit(2);
        if (fs::exists(output.path()) || fs::exists(scratch.path())) _exit(3);
        // A commit that comes now waits for the end of the process instead of taking the name.
        std::thread late([&] { output.commit(); });
        late.detach();
        std::this_thread::sleep_for(100ms);
        _exit(fs::exists(dir / "out.png") ? 4 : 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_TRUE(fs::is_empty(dir.path())) << "left behind";
}

TEST(ExitCleanup, AnOutputThatTookItsNameKeepsTheProcessFromBeingAbandonedUnlessForced) {
    quiltest::TempDir dir;
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        const int status = inChild([&] {
            TemporaryOutputFile finished(dir / "finished.png");
            finished.commit();
            TemporaryOutputFile pending(dir / "pending.png");
            const fs::path hidden = pending.path();
            const bool nothingWritten = ExitCleanup::abandon({}, force);
            if (nothingWritten) _exit(2);
            // Forced: the pending file removed, the list locked for good. Not forced: nothing
            // removed, and the list still works.
            if (fs::exists(hidden) == force) _exit(3);
            if (force) _exit(0);
            pending.commit();
            return 0;
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fs::exists(dir / "finished.png"));
        EXPECT_EQ(fs::exists(dir / "pending.png"), !force);
        fs::remove(dir / "finished.png");
        fs::remove(dir / "pending.png");
    }
}

TEST(ExitCleanup, AWriterThatOpensByNameCannotMakeAFileAgainAfterAbandon) {
    quiltest::TempDir dir;
    const int status = inChild([&] {
        TemporaryOutputFile output(dir / "out.gif");
        const fs::path hidden = output.path();
        if (!ExitCleanup::abandon({}, false) || fs::exists(hidden)) _exit(2);
        // Like a library that opens its file with fopen("wb"), which creates the name anew: it
        // waits for the end of the process instead.
        std::thread late([hidden] {
            ExitCleanup::whileListed([&] {
                if (FILE* file = std::fopen(hidden.c_str(), "wb")) std::fclose(file);
            });
        });
        late.detach();
        std::this_thread::sleep_for(100ms);
        _exit(fs::exists(hidden) ? 4 : 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "left behind";
}

TEST(ExitCleanup, APictureWriterDoesNotMakeItsHiddenFileAgainOnceTheCleanUpRemovedIt) {
    // The clean-up removes the hidden file and the process ends moments later; a saver that
    // opens its file by name only then (ImageMagick, BMP, after copying every pixel) would make it
    // anew. Removed before the save here, the file must stay removed and the save fail.
    quiltest::TempDir dir;
    const vips::VImage picture = vips::VImage::black(16, 8, vips::VImage::option()->set("bands", 3));
    for (const quilconvert::ImageFileType type :
         {quilconvert::ImageFileType::bmp, quilconvert::ImageFileType::png, quilconvert::ImageFileType::jpeg}) {
        SCOPED_TRACE(type.mimeType());
        TemporaryOutputFile output(dir / ("picture." + type.preferredExtension()));
        const fs::path hidden = output.path();
        fs::remove(hidden);
        EXPECT_ANY_THROW(quilconvert::ImageFileWriter::save(picture, hidden, type, 0.9, false));
        EXPECT_FALSE(fs::exists(hidden));
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "left behind";
}
