// The process environment is written only on the main thread, before other threads exist. This
// program defines the C library's environment writers itself; the dynamic linker sends every
// caller in the process here first (libvips and GLib included), so a test can see each write and
// the thread that made it before passing it on to the C library.

#include "QuilConvertApp/Views/ThumbnailLoader.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Names written to the environment from a thread other than the main one, in order. Built on
// first use: a library's own start-up may write before this file's static objects exist.
struct OffMainThreadWrites {
    std::mutex mutex;
    std::vector<std::string> names;

    static OffMainThreadWrites& shared() {
        static OffMainThreadWrites* writes = new OffMainThreadWrites;
        return *writes;
    }
};

void noteWrite(const char* name) {
    if (syscall(SYS_gettid) == getpid()) {
        return;
    }
    OffMainThreadWrites& writes = OffMainThreadWrites::shared();
    std::lock_guard lock(writes.mutex);
    writes.names.emplace_back(name != nullptr ? name : "");
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::vector<std::string> offMainThreadWrites() {
    OffMainThreadWrites& writes = OffMainThreadWrites::shared();
    std::lock_guard lock(writes.mutex);
    return writes.names;
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
    noteWrite(name);
    static const auto next = real<int (*)(const char*, const char*, int)>("setenv");
    return next(name, value, overwrite);
}

int unsetenv(const char* name) {
    noteWrite(name);
    static const auto next = real<int (*)(const char*)>("unsetenv");
    return next(name);
}

int putenv(char* assignment) {
    noteWrite(assignment);
    static const auto next = real<int (*)(char*)>("putenv");
    return next(assignment);
}

} // extern "C"

namespace quiltest {
namespace {

// The first pictures of a run reach libvips from the thumbnail pool. If that started libvips, its
// setenv would move the environment under the GUI thread's getenv (Qt's fonts read it on every
// repaint). The pictures are written with Qt, so nothing in this test starts libvips first.
TEST(ProcessEnvironment, TheFirstThumbnailsLeaveTheEnvironmentAlone) {
    TempDir dir;
    std::vector<std::filesystem::path> pictures;
    for (const char* name : {"first.jpg", "second.png"}) {
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        pictures.push_back(dir / name);
        ASSERT_TRUE(picture.save(QString::fromStdString(pictures.back().string())));
    }

    quilconvert::ThumbnailLoader loader;
    std::vector<QImage> thumbnails;
    QObject::connect(&loader, &quilconvert::ThumbnailLoader::thumbnailReady,
                     [&](const quilkit::Uuid&, const QImage& image) { thumbnails.push_back(image); });
    for (const auto& picture : pictures) {
        loader.load(quilkit::Uuid::random(), picture, quilconvert::MediaKind::image);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails.size() == pictures.size(); }, 10'000));
    for (const QImage& thumbnail : thumbnails) {
        EXPECT_FALSE(thumbnail.isNull()) << "the picture decodes";
    }
    EXPECT_EQ(offMainThreadWrites(), std::vector<std::string>{});
}

} // namespace
} // namespace quiltest
