#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilconvert {

// The memory this process can still take, and what the picture paths that hold a whole picture
// at once cost, so that a conversion that cannot fit is refused before it starts. libvips
// allocates through GLib, which ends the process when an allocation fails: nothing could be
// caught, and the output's hidden file would be left behind.
//
// Stateless; any thread.
class MemoryRoom {
public:
    // The bytes this process may still map: its address-space limit less what it maps now, and,
    // where the system commits memory strictly, what is left to commit. Absent when neither
    // bounds it (an ordinary system overcommits, and its allocations do not fail).
    static std::optional<std::uint64_t> left();

    // What converting a `source` picture whose decoder produces `decodedPixels` into a `target`
    // file of `outputPixels` maps at most beside the program itself, for the decoders and
    // encoders that hold a whole picture: WebP's decoder, GIF's encoder. Zero for the others,
    // which stream rows.
    static std::uint64_t pictureBytes(ImageFileType source, std::uint64_t decodedPixels, ImageFileType target,
                                      std::uint64_t outputPixels);

    // The room libvips' worker threads and the decoders' buffers take beside the whole pictures.
    static constexpr std::uint64_t workingRoom = 768ull << 20;

    // Throws ConversionError::notEnoughMemory naming `fileName` and `what` when `bytes` and the
    // working room do not fit into left().
    static void require(std::uint64_t bytes, const std::string& fileName, const std::string& what);

    // "2.4 GB", "310 MB": a size in the words of a refusal.
    static std::string sizeText(std::uint64_t bytes);

    // For a program's main(): when an allocation inside GLib fails (which ends the process),
    // removes the hidden output files and private folders of this process first, then calls
    // `lastWords` with the words of the refusal; when it returns, the process ends as GLib ends
    // it. `lastWords` may be null.
    static void cleanUpOnFailedAllocation(void (*lastWords)(std::string_view description));
};

} // namespace quilconvert
