#include "QuilImageCore/detail/RawDecoder.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/VipsRuntime.hpp"

#include <array>
#include <memory>
#include <new>

#include <libraw/libraw.h>

namespace quilimage::detail {
namespace {

struct ProcessedImageCloser {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// LibRaw fills what it cannot read and carries on; its data-error reports (running out of data,
// damaged data) are the only sign of a cut-off or damaged file. Counted, not printed.
void countDataError(void* errors, const char* /*file*/, const int /*offset*/) { ++*static_cast<int*>(errors); }

bool withinBudget(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height <= VipsRuntime::maxPixels;
}

} // namespace

bool RawDecoder::isRawExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> raw = {"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"};
    for (std::string_view candidate : raw) {
        if (candidate == extension) {
            return true;
        }
    }
    return false;
}

QuilBitmap::Ptr RawDecoder::decode(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return nullptr;
    }
    // LibRaw's state is several hundred kilobytes: never on the stack.
    auto raw = std::make_unique<LibRaw>();
    int dataErrors = 0;
    raw->set_dataerror_handler(countDataError, &dataErrors);
    if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) {
        return nullptr;
    }
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (!withinBudget(sizes.raw_width, sizes.raw_height) || !withinBudget(sizes.width, sizes.height)) {
        throw QuilImageCoreError::unreadableImage(file.filename().string());
    }
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.use_camera_matrix = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 8;
    params.user_flip = -1; // the file's own orientation
    int decoded = raw->unpack();
    if (decoded == LIBRAW_SUCCESS) {
        decoded = raw->dcraw_process();
    }
    // A file LibRaw reads but whose data are cut off or damaged must not fall back to libvips,
    // which would show the small preview of a DNG as if it were the picture.
    if (dataErrors > 0 || decoded == LIBRAW_IO_ERROR || decoded == LIBRAW_DATA_ERROR) {
        throw QuilImageCoreError::unreadableImage(file.filename().string());
    }
    if (decoded != LIBRAW_SUCCESS) {
        return nullptr;
    }
    int status = 0;
    std::unique_ptr<libraw_processed_image_t, ProcessedImageCloser> image(raw->dcraw_make_mem_image(&status));
    if (!image || status != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
        (image->colors != 3 && image->colors != 1) || !withinBudget(image->width, image->height)) {
        return nullptr;
    }
    std::shared_ptr<QuilBitmap> bitmap;
    try {
        bitmap = QuilBitmap::make(image->width, image->height);
    } catch (const std::bad_alloc&) {
        throw QuilImageCoreError::unreadableImage(file.filename().string());
    }
    // Release LibRaw's working buffers before the copy doubles the footprint.
    raw->recycle();
    const int colours = image->colors;
    const std::uint8_t* in = image->data;
    std::uint8_t* out = bitmap->mutableData();
    const std::size_t count = std::size_t(image->width) * image->height;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + i * std::size_t(colours);
        out[i * 4] = p[0];
        out[i * 4 + 1] = colours == 3 ? p[1] : p[0];
        out[i * 4 + 2] = colours == 3 ? p[2] : p[0];
        out[i * 4 + 3] = 255;
    }
    return bitmap;
}

} // namespace quilimage::detail
