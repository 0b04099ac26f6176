// Writes the sample files `make run` converts when it is given none, into the folder named by its
// one argument: a camera photo carrying GPS coordinates, a phone-style HEIC photo, a short video
// with sound and an audio clip. Prints each path it wrote; exits 1 with a message on failure.
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quil_sample_media <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Before FFmpeg or libvips start threads of their own.
    quilconvert::VipsRuntime::startBeforeThreads();
    try {
        for (const auto& path : {
                 quiltest::makeImage(folder / "photo.jpg",
                                     {.width = 1600, .height = 1200, .cameraExif = true, .gps = true}),
                 quiltest::makeHeicPhoto(folder / "IMG_0001.HEIC", 1200, 900),
                 quiltest::makeClip(folder / "clip.mov", {.seconds = 2,
                                                          .width = 640,
                                                          .height = 360,
                                                          .fps = 25,
                                                          .tags = {{"title", "Harbour walk"}, {"artist", "Ada"}}}),
                 quiltest::makeClip(folder / "song.flac", {.seconds = 3,
                                                           .width = 0,
                                                           .audioCodec = "flac",
                                                           .tags = {{"title", "Tuning A"}, {"artist", "Ada"}}}),
             }) {
            std::printf("%s\n", path.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quil_sample_media: %s\n", error.what());
        return 1;
    }
    return 0;
}
