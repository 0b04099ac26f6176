#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilImageCore/LibraryHandOff.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quilconvert {
namespace {

// The files rewritten here are hidden outputs. exiv2 writes its result back by the file's name
// ("w+b"), which would make the file again after an interruption's clean-up had removed it, so
// the rewrite runs under the clean-up list's lock; it takes milliseconds, in memory.
void clearMetadata(const std::filesystem::path& path, bool exifOnly) {
    try {
        ExitCleanup::whileListed([&] {
            const auto file = Exiv2::ImageFactory::open(path.string());
            file->readMetadata();
            if (exifOnly) {
                file->clearExifData();
                // The XMP packet stays as written, not parsed and written anew.
                file->writeXmpFromPacket(true);
            } else {
                file->clearMetadata();
            }
            file->writeMetadata();
        });
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error(std::string("cannot clear metadata: ") + error.what());
    }
}

// A name by which a library that opens its file by name (ImageMagick's fopen "wb") reaches the
// file already there and cannot make a new one: the hidden output may be removed by an
// interruption's clean-up while the library still encodes, and made again the process would
// leave it behind. Through the name the library writes into the file opened here, or into
// nothing once it is gone.
class ExistingFileName {
public:
    // Throws std::system_error when the file is not there.
    explicit ExistingFileName(const std::filesystem::path& path)
        : file_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (!file_.isOpen()) {
            throw std::system_error(errno, std::generic_category(), "open " + detail::lastPathComponent(path));
        }
    }

    std::string name() const { return "/proc/self/fd/" + std::to_string(file_.get()); }

private:
    quilkit::QuilFileDescriptor file_;
};

// A libvips target writing to a descriptor of our own. libvips tells why a write failed only in
// its process-wide error buffer, which a conversion running beside this one may clear or fill
// with its own words before this one reads it; the target keeps its own write's reason. Given
// the watch of the picture's decoding, it refuses every write once the watch was interrupted or
// saw the picture fail to decode: an encoder busy with pixels it holds already (libpng
// compressing a strip of a wide picture, tens of megabytes) hears of a stop only through its next
// write, and what it would write after a failure is blank. Confined to the saving job (libvips
// may call the handlers from its write-behind thread while the job waits for the save).
class OwnedFileTarget {
public:
    // Opens `path` (created beforehand) for writing from its start. Throws std::system_error.
    explicit OwnedFileTarget(const std::filesystem::path& path, const quilimage::VipsDecodeWatch* decoding)
        : state_(opened(path, decoding)), target_(customTarget(state_)) {}
    ~OwnedFileTarget() { closeFile(); }
    OwnedFileTarget(const OwnedFileTarget&) = delete;
    OwnedFileTarget& operator=(const OwnedFileTarget&) = delete;

    const vips::VTarget& target() const { return target_; }

    // Throws std::system_error with the reason the first write, seek or read of the file failed,
    // if one did (even where the saver itself reported success).
    void throwIfFailed() const {
        if (const int error = state_->error.load()) {
            throw std::system_error(error, std::generic_category(), "write");
        }
    }

    // Closes the file, then throws as throwIfFailed, or with the reason closing failed.
    void finish() {
        if (const int error = closeFile()) {
            state_->error.store(error);
        }
        throwIfFailed();
    }

private:
    struct State {
        int fd = -1;
        std::atomic<int> error{0};
        std::optional<quilimage::VipsDecodeWatch> decoding;

        void note(int code) {
            int none = 0;
            error.compare_exchange_strong(none, code != 0 ? code : EIO);
        }
    };

    static State* opened(const std::filesystem::path& path, const quilimage::VipsDecodeWatch* decoding) {
        const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "open " + detail::lastPathComponent(path));
        }
        auto* state = new State;
        state->fd = fd;
        if (decoding != nullptr) {
            state->decoding = *decoding;
        }
        return state;
    }

    static vips::VTarget customTarget(State* state) {
        // The handlers may run on libvips' write-behind thread.
        quilimage::passLibraryHandOff();
        VipsTargetCustom* custom = vips_target_custom_new();
        // The state lives as long as the target does, so a late call never reads freed memory.
        g_signal_connect_data(custom, "write", G_CALLBACK(onWrite), state,
                              [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags{});
        g_signal_connect(custom, "read", G_CALLBACK(onRead), state);
        g_signal_connect(custom, "seek", G_CALLBACK(onSeek), state);
        g_signal_connect(custom, "end", G_CALLBACK(onEnd), state);
        return vips::VTarget(VIPS_TARGET(custom), vips::STEAL);
    }

    static gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, State* state) {
        const quilimage::LibraryHandOffScope handedOver;
        // Past a stop or a picture that did not decode the pixels are blank (VipsDecodeWatch):
        // refusing them ends a saver that writes as it goes at once.
        if (state->decoding && (state->decoding->interrupted() || state->decoding->failed())) {
            state->note(ECANCELED);
            return -1;
        }
        const auto* bytes = static_cast<const char*>(data);
        gint64 written = 0;
        while (written < length) {
            const ssize_t step = ::write(state->fd, bytes + written, static_cast<std::size_t>(length - written));
            if (step < 0 && errno == EINTR) {
                continue;
            }
            if (step <= 0) {
                state->note(step < 0 ? errno : ENOSPC);
                return -1;
            }
            written += step;
        }
        return written;
    }

    static gint64 onRead(VipsTargetCustom*, void* buffer, gint64 length, State* state) {
        const quilimage::LibraryHandOffScope handedOver;
        ssize_t got = 0;
        do {
            got = ::read(state->fd, buffer, static_cast<std::size_t>(length));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            state->note(errno);
        }
        return got;
    }

    static gint64 onSeek(VipsTargetCustom*, gint64 offset, int whence, State* state) {
        const quilimage::LibraryHandOffScope handedOver;
        const off_t at = ::lseek(state->fd, static_cast<off_t>(offset), whence);
        if (at < 0) {
            state->note(errno);
        }
        return at;
    }

    static int onEnd(VipsTargetCustom*, State*) { return 0; }

    int closeFile() {
        // The write-behind thread's last use of the file is over by now.
        quilimage::passLibraryHandOff();
        const int fd = std::exchange(state_->fd, -1);
        if (fd < 0) {
            return 0;
        }
        // A file system that accepts writes into its cache may refuse them only now.
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

    State* state_; // owned by the target's write handler
    vips::VTarget target_;
};

// Takes the eXIf chunks out of a PNG file; false when `path` is no PNG. exiv2 0.27 refuses to
// read a PNG whose compressed text chunk inflates past its own bound, and libvips compresses an
// XMP packet of a few hundred kB into just such a chunk.
bool removePngExifChunks(const std::filesystem::path& path) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " + path.string());
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!bytes.starts_with(signature)) {
        return false;
    }
    std::string kept(signature);
    std::size_t at = signature.size();
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            throw std::runtime_error("a PNG chunk runs past the end of " + path.string());
        }
        const auto byte = [&](std::size_t offset) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + offset]));
        };
        const std::uint64_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        if (length > bytes.size() - at - 12) {
            throw std::runtime_error("a PNG chunk runs past the end of " + path.string());
        }
        const std::size_t chunk = 12 + static_cast<std::size_t>(length);
        if (bytes.compare(at + 4, 4, "eXIf") != 0) {
            kept.append(bytes, at, chunk);
        }
        at += chunk;
    }
    if (kept.size() != bytes.size()) {
        // Never created: a file an interruption's clean-up removed meanwhile stays removed.
        const quilkit::QuilFileDescriptor out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!out.isOpen()) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        }
        for (std::size_t written = 0; written < kept.size();) {
            const ssize_t wrote = ::write(out.get(), kept.data() + written, kept.size() - written);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                throw std::system_error(wrote < 0 ? errno : EIO, std::generic_category(),
                                        "cannot write " + path.string());
            }
            written += static_cast<std::size_t>(wrote);
        }
    }
    return true;
}

// Writes `image` through `save(target)` for a saver that works on the whole picture in one call
// once it has every pixel, which no stop reaches: libheif's encoders (x265 takes seconds for a
// large picture) and libvips' GIF saver, which quantises and dithers the picture in one
// libimagequant call (seconds for 100 MP). With a watch, the save runs on a thread of its own,
// owning the picture and the file it writes, and a stop leaves it there to end on its own (its
// writes refused, see OwnedFileTarget; the memory reserved for the picture held by the picture's
// watch until then). Throws as save(), and quilkit::CancellationError when the watch was
// interrupted before the save ended.
template <typename Save>
void saveInOneCall(const vips::VImage& image, const std::filesystem::path& path,
                   const quilimage::VipsDecodeWatch* decoding, Save save) {
    const auto file = std::make_shared<OwnedFileTarget>(path, decoding);
    UnstoppableCall::run(
        [image, file, save] {
            try {
                save(image, file->target());
            } catch (const vips::VError&) {
                // The saver's own words say at most "write error"; the file's reason is ours.
                file->throwIfFailed();
                throw;
            }
            file->finish();
        },
        decoding != nullptr ? decoding->interruption() : std::stop_token());
}

} // namespace

void ImageFileWriter::removeExif(const std::filesystem::path& path) {
    if (!removePngExifChunks(path)) {
        clearMetadata(path, true);
    }
}

using vips::VImage;

double ImageFileWriter::clampedQuality(double quality) {
    if (std::isnan(quality)) {
        return 1.0;
    }
    return std::clamp(quality, 0.1, 1.0);
}

int ImageFileWriter::qualityPercent(double quality) {
    return static_cast<int>(std::lround(clampedQuality(quality) * 100.0));
}

VImage ImageFileWriter::withoutMetadata(const VImage& image) {
    VImage copy = image.copy();
    gchar** fields = vips_image_get_fields(copy.get_image());
    std::vector<std::string> names;
    for (int i = 0; fields[i]; ++i) {
        names.emplace_back(fields[i]);
    }
    g_strfreev(fields);
    // The header fields (size, bands, format, resolution, ...) cannot be removed and say
    // nothing about where or by whom the picture was taken; vips_image_remove skips them.
    for (const std::string& name : names) {
        vips_image_remove(copy.get_image(), name.c_str());
    }
    return copy;
}

std::optional<std::string> ImageFileWriter::sizeProblem(ImageFileType type, int width, int height) {
    const int longer = std::max(width, height);
    const int shorter = std::min(width, height);
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " px";
    // The encoders' own limits; past them each fails with words of its own or none.
    int largest = 0;
    std::string name;
    switch (type.value()) {
    case ImageFileType::jpeg:
        largest = 65500;
        name = "JPEG";
        break;
    case ImageFileType::gif:
        largest = 65535;
        name = "GIF";
        break;
    case ImageFileType::webp:
        largest = 16383;
        name = "WebP";
        break;
    case ImageFileType::heic:
        largest = 16384;
        name = "HEIC";
        if (longer <= largest && shorter < MediaLimits::hevcShortestSide(longer)) {
            return name + " cannot hold a picture this long and thin (" + size + ")" +
                   ": beside a side of more than 4216 px the other must be at least " +
                   std::to_string(MediaLimits::hevcShortestSide(longer)) + " px.";
        }
        break;
    default:
        return std::nullopt;
    }
    if (longer > largest) {
        return name + " holds pictures of at most " + std::to_string(largest) + " px a side; this one is " + size + ".";
    }
    return std::nullopt;
}

void ImageFileWriter::save(const VImage& image, const std::filesystem::path& path, ImageFileType type, double quality,
                           bool strip, const quilimage::VipsDecodeWatch* decoding) {
    if (const std::optional<std::string> problem = sizeProblem(type, image.width(), image.height())) {
        throw ConversionError::outputCannotHold(*problem);
    }
    const int q = qualityPercent(quality);
    if (type == ImageFileType::bmp) {
        // Only ImageMagick writes BMP for libvips; it is given our own decoded pixels and writes
        // the file itself, opening it by name once it has copied every pixel.
        const ExistingFileName file(path);
        image.magicksave(file.name().c_str(), VImage::option()->set("format", "bmp")->set("strip", strip));
        return;
    }
    if (type == ImageFileType::heic || type == ImageFileType::avif) {
        const VipsForeignHeifCompression compression =
            type == ImageFileType::avif ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC;
        saveInOneCall(image, path, decoding, [q, strip, compression](const VImage& picture, const vips::VTarget& target) {
            picture.heifsave_target(
                target, VImage::option()->set("Q", q)->set("compression", compression)->set("strip", strip));
        });
        return;
    }
    if (type == ImageFileType::gif) {
        saveInOneCall(image, path, decoding, [strip](const VImage& picture, const vips::VTarget& target) {
            picture.gifsave_target(target, VImage::option()->set("strip", strip));
        });
        return;
    }
    OwnedFileTarget file(path, decoding);
    try {
        switch (type.value()) {
        case ImageFileType::jpeg:
            image.jpegsave_target(file.target(), VImage::option()->set("Q", q)->set("strip", strip));
            break;
        case ImageFileType::png:
            image.pngsave_target(file.target(), VImage::option()->set("strip", strip));
            break;
        case ImageFileType::tiff:
            image.tiffsave_target(file.target(), VImage::option()->set("strip", strip));
            break;
        case ImageFileType::webp:
            image.webpsave_target(file.target(), VImage::option()->set("Q", q)->set("strip", strip));
            break;
        case ImageFileType::jp2:
            image.jp2ksave_target(file.target(), VImage::option()->set("Q", q)->set("strip", strip));
            break;
        default:
            throw std::invalid_argument("cannot write " + type.mimeType());
        }
    } catch (const vips::VError&) {
        // The saver's own words say at most "write error"; the file's reason is ours.
        file.throwIfFailed();
        throw;
    }
    file.finish();
    if (type == ImageFileType::webp && strip) {
        // libvips 8.14's WebP saver writes an EXIF block even when told to strip (one it
        // makes up when the picture has none), so the finished file is cleared afterwards.
        clearMetadata(path, false);
    }
}

std::string ImageFileWriter::failedOutputDetail(const std::filesystem::path& output, std::optional<std::error_code> error) {
    const std::string name = detail::lastPathComponent(output);
    const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
    struct statvfs info {};
    if (!error && statvfs(folder.c_str(), &info) == 0) {
        constexpr std::uint64_t nearlyNothing = 64 * 1024;
        if ((info.f_flag & ST_RDONLY) != 0) {
            error = std::make_error_code(std::errc::read_only_file_system);
        } else if (static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize < nearlyNothing) {
            error = std::make_error_code(std::errc::no_space_on_device);
        }
    }
    return error ? name + " (" + folder.string() + ": " + error->message() + ")" : name;
}

void ImageFileWriter::writeThroughTemporary(const std::filesystem::path& output,
                                            const std::function<void(const std::filesystem::path&)>& write,
                                            const quilimage::VipsDecodeWatch* decoding) {
    const std::string name = detail::lastPathComponent(output);
    if (!output.parent_path().empty()) {
        OutputPathResolver::createFolder(output.parent_path());
    }
    std::optional<TemporaryOutputFile> temporary;
    try {
        temporary.emplace(output);
    } catch (const std::system_error& error) {
        throw ConversionError::outputWriteFailed(failedOutputDetail(output, error.code()));
    }
    // Asked while the failed write still holds the room it took; where the encoder passed the
    // system's reason on, that is taken first, as a write running beside this one may have
    // freed its room by then. An encoder that could not write says so even without a reason.
    const auto encodeFailed = [&output, &name](const std::string& message) {
        std::optional<std::error_code> reason;
        for (const std::errc code : {std::errc::no_space_on_device, std::errc::read_only_file_system}) {
            if (message.find(std::make_error_code(code).message()) != std::string::npos) {
                reason = std::make_error_code(code);
            }
        }
        // libvips writes EXIF through libexif, which holds an EXIF block to the 64 kB it may take
        // in a JPEG; past that every saver fails with these words alone.
        if (message.find("exif too large") != std::string::npos) {
            return ConversionError::outputCannotHold(name +
                                                     " cannot hold the picture's EXIF block, larger than the 64 kB "
                                                     "an EXIF block may take; without its metadata it converts.");
        }
        const std::string detail = failedOutputDetail(output, reason);
        const bool writeFailed = message.find("write error") != std::string::npos ||
                                 message.find("write failed") != std::string::npos;
        return detail == name && !writeFailed ? ConversionError::imageEncodeFailed(name)
                                              : ConversionError::outputWriteFailed(detail);
    };
    // A write refused because of a stop, or because the picture did not decode, failed for that
    // reason alone, whatever the encoder made of its refused writes: it ends like a stop or a
    // failure found after the last pixel.
    const auto stopped = [decoding] {
        return decoding != nullptr && (decoding->interrupted() || decoding->failed());
    };
    try {
        write(temporary->path());
    } catch (const std::system_error& error) {
        throw stopped() ? ConversionError::imageEncodeFailed(name)
                        : ConversionError::outputWriteFailed(failedOutputDetail(output, error.code()));
    } catch (const vips::VError& error) {
        vips_error_clear();
        throw stopped() ? ConversionError::imageEncodeFailed(name) : encodeFailed(error.what());
    } catch (const std::logic_error& error) {
        throw stopped() ? ConversionError::imageEncodeFailed(name) : encodeFailed(error.what());
    } catch (const std::runtime_error& error) {
        throw stopped() ? ConversionError::imageEncodeFailed(name) : encodeFailed(error.what());
    }
    if (const auto problem = OutputVerifier::writtenStillProblem(temporary->path())) {
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "image", name + ": " + *problem);
        throw ConversionError::outputWriteFailed(name);
    }
    if (decoding != nullptr) {
        // The verification above reads the whole file back; a stop may have come meanwhile.
        try {
            decoding->check();
        } catch (const vips::VError&) {
            throw ConversionError::imageEncodeFailed(name);
        }
    }
    try {
        temporary->commit();
    } catch (const std::system_error& error) {
        throw ConversionError::outputWriteFailed(failedOutputDetail(output, error.code()));
    }
}

} // namespace quilconvert
