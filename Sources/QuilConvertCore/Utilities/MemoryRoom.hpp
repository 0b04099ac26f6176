#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace quilconvert {

// The memory this process can still take, and what the picture paths that hold a whole picture
// at once cost, so that a conversion that cannot fit is refused before it starts. libvips
// allocates through GLib, which ends the process when an allocation fails: nothing could be
// caught, and the output's hidden file would be left behind.
//
// Conversions running at once reserve what they need from one budget, the memory left less what
// the others hold: each measuring the room on its own would find it free for itself while
// another is about to take it. Any thread.
class MemoryRoom {
public:
    // Bytes set aside for one conversion, given back when it is destroyed (the conversion ended,
    // failed or was cancelled). Empty when nothing bounds the process. Move-only.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        std::uint64_t bytes() const { return bytes_; }

    private:
        friend class MemoryRoom;
        explicit Reservation(std::uint64_t bytes) : bytes_(bytes) {}
        std::uint64_t bytes_ = 0;
    };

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

    // Sets `bytes` aside for a conversion while they and `beside` fit into left() beside what the
    // other conversions hold. `beside` is what the conversion maps beyond `bytes`: libvips' working
    // room for a picture; nothing for a video or sound whose `bytes` were measured as all that its
    // threads and buffers map (libvips takes no part in it). While they do not fit, waits for
    // another conversion to give its share back; throws ConversionError::notEnoughMemory naming
    // `fileName` and `what` when none holds any (nothing will free room), and
    // quilkit::CancellationError when `stop` is requested while it waits. Returns at once, holding
    // nothing, when nothing bounds the process.
    [[nodiscard]] static Reservation reserve(std::uint64_t bytes, const std::string& fileName, const std::string& what,
                                             std::stop_token stop = {}, std::uint64_t beside = workingRoom);
    // What the conversions of this process hold now.
    static std::uint64_t reserved();

    // "2.4 GB", "310 MB": a size in the words of a refusal.
    static std::string sizeText(std::uint64_t bytes);

    // For a program's main(): when an allocation inside GLib fails (which ends the process),
    // removes the hidden output files and private folders of this process first, then calls
    // `lastWords` with the words of the refusal; when it returns, the process ends as GLib ends
    // it. `lastWords` may be null.
    static void cleanUpOnFailedAllocation(void (*lastWords)(std::string_view description));
};

} // namespace quilconvert
