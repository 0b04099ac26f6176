// The stage that notes a picture's failure to decode. No evaluation through it may fail inside
// libvips' pool: libvips 8.14 ends a failed evaluation by raising the pool's stop flag without the
// lock its workers read that flag under, and a worker that has just read it asserts it is still
// down, aborting the process (vips_worker_allocate: assertion !pool->stop). Seen once in a few
// thousand failed writes under load, so these check the condition rather than wait for the abort:
// the write succeeds, and the watch says why its pixels are not the picture's.

#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vips/vips8>

using quilimage::VipsDecodeWatch;

namespace {

// A grey picture whose rows from `failingRow` on fail to compute, as a decoder's do past the end
// of a cut-off file; many tiles, so that the pool runs several workers.
int failPastARow(VipsRegion* out, void* sequence, void*, void* failingRow, gboolean*) {
    auto* upstream = static_cast<VipsRegion*>(sequence);
    const VipsRect& wanted = out->valid;
    if (VIPS_RECT_BOTTOM(&wanted) > *static_cast<int*>(failingRow)) {
        vips_error("test", "rows past the end of the data");
        return -1;
    }
    if (vips_region_prepare(upstream, &wanted) != 0) return -1;
    return vips_region_region(out, upstream, &wanted, wanted.left, wanted.top);
}

vips::VImage failingPast(int& failingRow) {
    const vips::VImage grey = vips::VImage::black(256, 2000, vips::VImage::option()->set("bands", 3)).linear(1, 128).cast(
        VIPS_FORMAT_UCHAR);
    VipsImage* out = vips_image_new();
    vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, grey.get_image(), nullptr);
    if (vips_image_generate(out, vips_start_one, failPastARow, vips_stop_one, grey.get_image(), &failingRow) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // The stage reads `grey` through the region its start makes; `out` keeps it.
    g_object_set_data_full(G_OBJECT(out), "test-input", g_object_ref(grey.get_image()), g_object_unref);
    return vips::VImage(out);
}

} // namespace

TEST(VipsDecodeWatch, APictureFailingPartWayIsWrittenAndSummedWithoutAFailureInsideThePool) {
    quilimage::VipsRuntime::ensureStarted();
    for (const int row : {0, 1, 63, 200, 1000, 1999}) {
        SCOPED_TRACE("failing from row " + std::to_string(row));
        int failingRow = row;
        const VipsDecodeWatch watch;
        const vips::VImage watched = watch.watched(failingPast(failingRow));
        std::vector<std::string> failures;
        for (const std::string evaluation : {"png", "jpg", "avg"}) {
            try {
                if (evaluation == "avg") {
                    watched.avg();
                } else {
                    std::size_t length = 0;
                    void* bytes = nullptr;
                    watched.write_to_buffer(("." + evaluation).c_str(), &bytes, &length);
                    g_free(bytes);
                }
            } catch (const vips::VError& error) {
                failures.push_back(evaluation + ": " + error.what());
            }
        }
        vips_error_clear();
        EXPECT_EQ(failures, std::vector<std::string>{});
        EXPECT_TRUE(watch.failed());
        EXPECT_NE(watch.message().find(" did not decode"), std::string::npos) << watch.message();
        EXPECT_THROW(watch.check(), vips::VError);
    }
}

TEST(VipsDecodeWatch, ACutOffFileAndAnInterruptionAreToldByTheWatchNotByThePool) {
    quilimage::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    const std::filesystem::path cut = quiltest::makeDamagedImage(dir / "cut.png", quiltest::Damage::cutOff, 640, 2000);
    {
        const VipsDecodeWatch watch;
        const vips::VImage loaded = vips::VImage::new_from_file(
            cut.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        EXPECT_NO_THROW(watch.watched(loaded).avg());
        vips_error_clear();
        EXPECT_TRUE(watch.failed());
        EXPECT_THROW(watch.check(), vips::VError);
    }
    {
        // Interrupted before its first tile: not a failure to decode, and nothing before the
        // stage is computed.
        int failingRow = 0;
        const VipsDecodeWatch watch;
        const vips::VImage watched = watch.watched(failingPast(failingRow));
        watch.interrupt();
        EXPECT_EQ(watched.avg(), 0.0);
        EXPECT_FALSE(watch.failed());
        EXPECT_TRUE(watch.interrupted());
        EXPECT_THROW(watch.check(), vips::VError);
    }
}
