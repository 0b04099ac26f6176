/*
 * Checks the bridge's static entry points against a missing file and a generated one. For an
 * absent file, metadata inspection gives an empty result and palette extraction throws the image
 * core's error, which names only the file. For a 64x48 PNG, the bridge reads the width and a
 * palette. codec() and superResolution() each return the same object on repeated calls.
 */
#include "QuilConvertCore/Engines/QuilConvertImageCoreBridge.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

using quilconvert::QuilConvertImageCoreBridge;

TEST(QuilConvertImageCoreBridge, MissingFileHasNoSummaryAndNoPalette) {
    quiltest::TempDir dir;
    EXPECT_FALSE(QuilConvertImageCoreBridge::inspectImageMetadata(dir / "gone.png"));
    try {
        QuilConvertImageCoreBridge::extractDominantPalette(dir / "gone.png", 5);
        FAIL() << "a missing file must not give a palette";
    } catch (const quilimage::QuilImageCoreError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not decode image: gone.png");
    }
}

TEST(QuilConvertImageCoreBridge, ReadsAFileThroughTheSharedCodec) {
    quiltest::TempDir dir;
    const auto file = quiltest::makeImage(dir / "photo.png", {.width = 64, .height = 48});
    const auto summary = QuilConvertImageCoreBridge::inspectImageMetadata(file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->width, 64);
    // The call asks for 8 colours and expects 4 entries back, so the result size is not simply the
    // requested count.
    EXPECT_EQ(QuilConvertImageCoreBridge::extractDominantPalette(file, 8).size(), 4u);
    EXPECT_EQ(&QuilConvertImageCoreBridge::codec(), &QuilConvertImageCoreBridge::codec());
    EXPECT_EQ(&QuilConvertImageCoreBridge::superResolution(), &QuilConvertImageCoreBridge::superResolution());
}
