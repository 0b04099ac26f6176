/*
 * Checks the test fixtures against the EXIF and HEIF orientation rules and against the tracks a
 * clip was asked for, reading them back only through libvips and libav. Each test builds its files
 * in a fresh temporary folder. Pictures are measured and sampled at corner pixels. Clips are
 * opened with LibavRuntime::openLocalInput and queried for their display matrix, channel count and
 * attached-picture flag.
 */
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

extern "C" {
#include <libavutil/display.h>
}

// The fixtures are the ground truth of the media tests, so their own shape is checked against
// what the EXIF and HEIF rules say, independently of the code under test.

using quiltest::Quadrant;
using quiltest::quadrantColour;

// A 64x48 picture asked for with orientation 6 is stored 48 wide and 64 tall, and the tag stays in
// the file for a reader to apply.
TEST(MediaFixtures, OrientationSixStoresThePictureTurnedAnticlockwise) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "turned.jpg", {.width = 64, .height = 48, .orientation = 6});
    vips::VImage stored = vips::VImage::new_from_file((dir / "turned.jpg").c_str());
    // ASSERT so that the sampled points (2,61) and (2,2) lie inside the stored 48x64 frame before
    // they are read.
    ASSERT_EQ(stored.width(), 48);
    ASSERT_EQ(stored.height(), 64);
    EXPECT_EQ(stored.get_int("orientation"), 6);
    // Turning the stored pixels a quarter clockwise brings the stored bottom-left to the top-left.
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "turned.jpg", 2, 61), quadrantColour(Quadrant::topLeft, false)));
    // The stored top-left turns to the shown top-right under the same quarter turn clockwise.
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "turned.jpg", 2, 2), quadrantColour(Quadrant::topRight, false)));
}

// The HEIC carries no EXIF turn, yet libvips returns it at 64x48 with every quadrant in place.
TEST(MediaFixtures, PhoneHeicIsUprightThroughItsIrotBoxAlone) {
    quiltest::TempDir dir;
    quiltest::makeHeicPhoto(dir / "phone.heic", 64, 48);
    vips::VImage image = vips::VImage::new_from_file((dir / "phone.heic").c_str());
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);
    // (3,3) and (60,44) sit just inside opposite corners of the 64x48 frame, well clear of the
    // quadrant borders.
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "phone.heic", 3, 3), quadrantColour(Quadrant::topLeft, false)));
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "phone.heic", 60, 44), quadrantColour(Quadrant::bottomRight, false)));
}

TEST(MediaFixtures, ClipsCarryTheRequestedTracks) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "turned.mov", {.rotation = 90});
    // Width 0 leaves out the video track, so the file holds six-channel audio plus the cover
    // picture.
    quiltest::makeClip(dir / "song.m4a", {.width = 0, .audioChannels = 6, .coverArt = true});
    {
        auto input = quilconvert::LibavRuntime::openLocalInput(dir / "turned.mov");
        const AVStream* video = input->streams[av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)];
        const auto* matrix = reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        ASSERT_NE(matrix, nullptr);
        // Only the size of the angle is compared, because the sign the matrix gives a quarter turn
        // is not pinned down here.
        EXPECT_NEAR(std::abs(av_display_rotation_get(matrix)), 90.0, 0.01);
    }
    {
        auto input = quilconvert::LibavRuntime::openLocalInput(dir / "song.m4a");
        ASSERT_EQ(input->nb_streams, 2u);
        const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        EXPECT_EQ(input->streams[audio]->codecpar->ch_layout.nb_channels, 6);
        // With exactly two streams, the cover is whichever index the audio is not.
        const int cover = audio == 0 ? 1 : 0;
        EXPECT_TRUE(input->streams[cover]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    }
}
