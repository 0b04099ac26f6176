#include "QuilImageCore/RawImageReader.hpp"

#include "QuilImageCore/VipsRuntime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <libraw/libraw.h>

namespace quilimage {
namespace {

namespace fs = std::filesystem;
using Error = RawImageReader::Error;

void warn(std::string_view message) {
    VipsRuntime::report(VipsRuntime::MessageLevel::warning, "libraw", message);
}

std::string fileNameOf(const fs::path& path) { return path.filename().string(); }

// LibRaw's C interface, resolved from the thread-safe library when a raw file is first opened.
// Linking it would make every program load LibRaw (and its OpenMP runtime) at start-up, the
// command line included, although most runs never see a raw file.
struct LibRawLibrary {
    decltype(&::libraw_init) init = nullptr;
    decltype(&::libraw_open_file) openFile = nullptr;
    decltype(&::libraw_adjust_sizes_info_only) adjustSizesInfoOnly = nullptr;
    decltype(&::libraw_unpack) unpack = nullptr;
    decltype(&::libraw_dcraw_process) process = nullptr;
    decltype(&::libraw_dcraw_make_mem_image) makeMemImage = nullptr;
    decltype(&::libraw_dcraw_clear_mem) clearMem = nullptr;
    decltype(&::libraw_close) close = nullptr;
    decltype(&::libraw_strerror) strerror = nullptr;
    decltype(&::libraw_set_dataerror_handler) setDataErrorHandler = nullptr;

    // The library, or nullptr when it cannot be loaded. Loaded once, never unloaded.
    static const LibRawLibrary* shared() {
        static std::once_flag once;
        static LibRawLibrary library;
        static bool loaded = false;
        std::call_once(once, [] {
            const std::string name = "libraw_r.so." + std::to_string(LIBRAW_SHLIB_CURRENT);
            void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                warn("cannot load " + name);
                return;
            }
            loaded = library.resolve(handle);
        });
        return loaded ? &library : nullptr;
    }

private:
    template <typename Function>
    static bool bind(void* handle, const char* symbol, Function& function) {
        function = reinterpret_cast<Function>(::dlsym(handle, symbol));
        return function != nullptr;
    }

    bool resolve(void* handle) {
        return bind(handle, "libraw_init", init) && bind(handle, "libraw_open_file", openFile) &&
               bind(handle, "libraw_adjust_sizes_info_only", adjustSizesInfoOnly) &&
               bind(handle, "libraw_unpack", unpack) && bind(handle, "libraw_dcraw_process", process) &&
               bind(handle, "libraw_dcraw_make_mem_image", makeMemImage) &&
               bind(handle, "libraw_dcraw_clear_mem", clearMem) && bind(handle, "libraw_close", close) &&
               bind(handle, "libraw_strerror", strerror) &&
               bind(handle, "libraw_set_dataerror_handler", setDataErrorHandler);
    }
};

// What LibRaw's decoders reported while they read one file. LibRaw fills what it cannot read
// and carries on, so these reports are the only sign of a cut-off or damaged file.
struct DataErrors {
    bool any = false;
    bool endOfFile = false; // LibRaw reports running out of data at offset -1
};

// LibRaw's default handler prints damaged-data notices to standard error.
void reportDataError(void* data, const char* file, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    errors->any = true;
    errors->endOfFile = errors->endOfFile || offset < 0;
    warn(std::string("damaged raw data in ") + (file ? file : "?") + " at " +
         std::to_string(static_cast<long long>(offset)));
}

// One LibRaw instance with the file opened and the output settings made.
class Session {
public:
    Session(const LibRawLibrary& library, const fs::path& path, std::int64_t maxPixels)
        : library_(library), name_(fileNameOf(path)), data_(library.init(0), Closer{&library}) {
        if (!data_) {
            throw Error(Error::Kind::unreadable, name_);
        }
        library.setDataErrorHandler(data_.get(), reportDataError, &errors_);
        libraw_output_params_t& params = data_->params;
        params.use_camera_wb = 1;
        params.use_camera_matrix = 1;
        params.output_color = 1; // sRGB
        params.output_bps = 8;
        params.user_flip = -1;   // the file's own orientation
        // A pipe or device would block LibRaw's first read forever.
        std::error_code error;
        if (!fs::is_regular_file(path, error)) {
            throw Error(Error::Kind::unreadable, name_);
        }
        check(library.openFile(data_.get(), path.c_str()));
        const libraw_image_sizes_t& sizes = data_->sizes;
        if (static_cast<std::int64_t>(sizes.raw_width) * sizes.raw_height > maxPixels ||
            static_cast<std::int64_t>(sizes.width) * sizes.height > maxPixels || sizes.width == 0 ||
            sizes.height == 0) {
            throw Error(Error::Kind::tooLarge, name_);
        }
    }

    libraw_data_t& data() { return *data_; }

    void check(int status) const {
        if (status != LIBRAW_SUCCESS) {
            warn(name_ + ": " + library_.strerror(status));
            throw Error(Error::Kind::unreadable, name_);
        }
    }

    const std::string& name() const { return name_; }

    // Like check, but a failure while decoding the raw data, or damage LibRaw reported and
    // concealed, is the file's damage.
    void checkDecoding(int status) const {
        const bool ioFailure = status == LIBRAW_IO_ERROR || status == LIBRAW_DATA_ERROR;
        if (status != LIBRAW_SUCCESS && !ioFailure && !errors_.any) {
            check(status);
        }
        if (status != LIBRAW_SUCCESS || errors_.any) {
            warn(name_ + ": " + library_.strerror(status));
            const bool cutOff = errors_.endOfFile || status == LIBRAW_IO_ERROR;
            throw Error(cutOff ? Error::Kind::truncated : Error::Kind::corrupt, name_);
        }
    }

private:
    struct Closer {
        const LibRawLibrary* library;
        void operator()(libraw_data_t* data) const { library->close(data); }
    };

    const LibRawLibrary& library_;
    std::string name_;
    DataErrors errors_;
    std::unique_ptr<libraw_data_t, Closer> data_;
};

const LibRawLibrary& requireLibrary(const fs::path& path) {
    const LibRawLibrary* library = LibRawLibrary::shared();
    if (!library) {
        throw Error(Error::Kind::unreadable, fileNameOf(path));
    }
    return *library;
}

std::string describe(Error::Kind kind, const std::string& fileName) {
    switch (kind) {
    case Error::Kind::tooLarge: return "Camera raw picture too large: " + fileName;
    case Error::Kind::truncated: return "Camera raw file cut off: " + fileName;
    case Error::Kind::corrupt: return "Camera raw file damaged: " + fileName;
    case Error::Kind::unreadable: break;
    }
    return "Could not develop camera raw file: " + fileName;
}

} // namespace

RawImageReader::Error::Error(Kind kind, std::string fileName)
    : kind_(kind), fileName_(std::move(fileName)), description_(describe(kind_, fileName_)) {}

bool RawImageReader::handlesExtension(std::string_view extension) {
    // DNG and the makers' own raw formats. Several are TIFF files underneath, which libvips would
    // open as their small embedded preview.
    static constexpr std::array<std::string_view, 16> extensions = {
        "dng", "raw", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
        "orf", "rw2", "raf", "pef", "srw", "x3f"};
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view candidate : extensions) {
        if (lower == candidate) {
            return true;
        }
    }
    return false;
}

bool RawImageReader::isAvailable() { return LibRawLibrary::shared() != nullptr; }

RawImageReader::Size RawImageReader::readSize(const fs::path& path, std::int64_t maxPixels) {
    Session session(requireLibrary(path), path, maxPixels);
    libraw_data_t& data = session.data();
    // Applies the pixel aspect and the orientation to the sizes without decoding anything.
    session.check(requireLibrary(path).adjustSizesInfoOnly(&data));
    const int width = data.sizes.iwidth;
    const int height = data.sizes.iheight;
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > maxPixels) {
        throw Error(Error::Kind::tooLarge, session.name());
    }
    return {width, height};
}

vips::VImage RawImageReader::develop(const fs::path& path, std::int64_t maxPixels, bool halfSize) {
    VipsRuntime::ensureStarted();
    const LibRawLibrary& library = requireLibrary(path);
    Session session(library, path, maxPixels);
    session.data().params.half_size = halfSize ? 1 : 0;
    session.checkDecoding(library.unpack(&session.data()));
    session.checkDecoding(library.process(&session.data()));
    int status = LIBRAW_SUCCESS;
    libraw_processed_image_t* developed = library.makeMemImage(&session.data(), &status);
    if (!developed) {
        session.check(status == LIBRAW_SUCCESS ? LIBRAW_UNSPECIFIED_ERROR : status);
    }
    std::unique_ptr<libraw_processed_image_t, decltype(library.clearMem)> owned(developed, library.clearMem);
    const int bands = developed->colors;
    if (developed->type != LIBRAW_IMAGE_BITMAP || (bands != 3 && bands != 1) || developed->bits != 8 ||
        developed->width <= 0 || developed->height <= 0 ||
        static_cast<std::int64_t>(developed->width) * developed->height > maxPixels ||
        static_cast<std::size_t>(developed->width) * developed->height * bands > developed->data_size) {
        throw Error(Error::Kind::unreadable, session.name());
    }
    try {
        vips::VImage image = vips::VImage::new_from_memory(developed->data, developed->data_size, developed->width,
                                                           developed->height, bands, VIPS_FORMAT_UCHAR);
        // The image reads LibRaw's buffer in place; the buffer goes when the image does.
        g_object_set_data_full(G_OBJECT(image.get_image()), "quilimage-libraw-image", owned.release(),
                               reinterpret_cast<GDestroyNotify>(library.clearMem));
        return image.copy(vips::VImage::option()->set(
            "interpretation", bands == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    } catch (const vips::VError&) {
        vips_error_clear();
        throw Error(Error::Kind::unreadable, session.name());
    }
}

} // namespace quilimage
