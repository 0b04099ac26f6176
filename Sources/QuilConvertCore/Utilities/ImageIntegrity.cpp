#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"

#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

// jerror.h depends on what jpeglib.h (through jconfig.h) defines.
#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>

namespace quilconvert {
namespace {

enum class Signature { none, jpeg, png, gif, webp, tiffLittle, tiffBig, bigTiffLittle, bigTiffBig, heif, bmp, ico };

std::uint64_t readNumber(std::string_view bytes, bool littleEndian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[littleEndian ? bytes.size() - 1 - i : i]);
        value = value << 8 | byte;
    }
    return value;
}

// The brands of an ISO media file's leading ftyp box: the major brand, then the compatible ones.
std::vector<std::string_view> brandsOf(std::string_view head) {
    std::vector<std::string_view> brands;
    if (head.size() < 12 || head.substr(4, 4) != "ftyp") {
        return brands;
    }
    const std::size_t end = std::min<std::uint64_t>(head.size(), readNumber(head.substr(0, 4), false));
    brands.push_back(head.substr(8, 4));
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        brands.push_back(head.substr(at, 4));
    }
    return brands;
}

// Whether an ISO media file says it holds still pictures (HEIF, AVIF, or a camera's raw file
// built the same way); an MP4 or QuickTime movie shares the box structure but is no picture.
bool isHeifBrand(std::string_view head) {
    static constexpr std::array<std::string_view, 13> heif = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm",
                                                              "hevs", "mif1", "msf1", "avif", "avis", "crx "};
    for (const std::string_view brand : brandsOf(head)) {
        if (std::find(heif.begin(), heif.end(), brand) != heif.end()) {
            return true;
        }
    }
    return false;
}

Signature signatureOf(std::string_view head) {
    const auto starts = [&](std::string_view prefix) { return head.substr(0, prefix.size()) == prefix; };
    const auto at = [&](std::size_t offset, std::string_view text) {
        return head.size() >= offset + text.size() && head.substr(offset, text.size()) == text;
    };
    if (starts("\xFF\xD8\xFF")) return Signature::jpeg;
    if (starts("\x89PNG\r\n\x1A\n")) return Signature::png;
    if (starts("GIF8")) return Signature::gif;
    if (starts("RIFF") && at(8, "WEBP")) return Signature::webp;
    if (starts(std::string_view("II*\0", 4))) return Signature::tiffLittle;
    if (starts(std::string_view("MM\0*", 4))) return Signature::tiffBig;
    if (starts(std::string_view("II+\0", 4))) return Signature::bigTiffLittle;
    if (starts(std::string_view("MM\0+", 4))) return Signature::bigTiffBig;
    if (at(4, "ftyp") && isHeifBrand(head)) return Signature::heif;
    if (starts("BM") && head.size() >= 14) return Signature::bmp;
    // An icon or cursor file counting at least one picture (an uncompressed Targa picture starts
    // with the same four bytes, then a colour map entry it mostly lacks).
    if ((starts(std::string_view("\0\0\1\0", 4)) || starts(std::string_view("\0\0\2\0", 4))) && head.size() >= 6 &&
        readNumber(head.substr(4, 2), true) != 0)
        return Signature::ico;
    return Signature::none;
}

// The directories of a classic TIFF file (the first, the next ones and the sub-directories where
// camera raw files keep their sensor data), read on a budget: a crafted file can point a
// directory at itself, chain directories into a loop or list one offset as a sub-directory tens
// of thousands of times, so each directory is read once and the walk stops after a fixed amount
// of work, whatever the graph.
class TiffLayout {
public:
    // Directories and entries (with the values read from them) of one walk. Real files, camera
    // raw ones included, have a handful of directories of a few hundred entries.
    static constexpr std::size_t maxDirectories = 1024;
    static constexpr std::uint64_t maxEntries = 1u << 18;

    TiffLayout(std::ifstream& in, std::uintmax_t size, bool littleEndian, std::stop_token stop)
        : in_(in), size_(size), littleEndian_(littleEndian), stop_(std::move(stop)) {}

    // Whether every directory reachable from `first` lies within the file, and so do the strips
    // and tiles they point to. A directory seen before is not read again, and a walk that runs
    // out of budget has found nothing cut off.
    bool complete(std::uint64_t first) {
        std::vector<std::pair<std::uint64_t, int>> pending = {{first, 0}};
        std::unordered_set<std::uint64_t> visited;
        while (!pending.empty()) {
            const auto [directory, depth] = pending.back();
            pending.pop_back();
            if (directory == 0 || !visited.insert(directory).second) {
                continue;
            }
            quilkit::checkCancellation(stop_);
            if (visited.size() > maxDirectories) {
                return true;
            }
            const std::string countBytes = read(directory, 2);
            if (countBytes.size() < 2) {
                return false;
            }
            const std::uint64_t count = readNumber(countBytes, littleEndian_);
            if (!spend(count)) {
                return true;
            }
            const std::string table = read(directory + 2, count * 12 + 4);
            if (table.size() < count * 12 + 4) {
                return false;
            }
            std::vector<std::uint64_t> offsets, lengths;
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::string_view entry = std::string_view(table).substr(i * 12, 12);
                const std::uint64_t tag = readNumber(entry.substr(0, 2), littleEndian_);
                if (tag == 273 || tag == 324) {
                    offsets = values(entry);
                } else if (tag == 279 || tag == 325) {
                    lengths = values(entry);
                } else if (tag == 330 && depth < 2) {
                    for (const std::uint64_t sub : values(entry)) {
                        if (!visited.contains(sub)) {
                            pending.emplace_back(sub, depth + 1);
                        }
                    }
                }
                if (exhausted_) {
                    return true;
                }
            }
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                const std::uint64_t length = i < lengths.size() ? lengths[i] : 0;
                if (offsets[i] + length > size_) {
                    return false;
                }
            }
            pending.emplace_back(readNumber(std::string_view(table).substr(count * 12, 4), littleEndian_), depth);
        }
        return true;
    }

    // The values of `tag` in the first directory; empty when it has none.
    std::vector<std::uint64_t> firstValues(std::uint64_t first, std::uint16_t tag) {
        const std::string countBytes = read(first, 2);
        if (countBytes.size() < 2) {
            return {};
        }
        const std::uint64_t count = readNumber(countBytes, littleEndian_);
        const std::string table = read(first + 2, count * 12);
        for (std::uint64_t i = 0; i + 1 <= table.size() / 12; ++i) {
            const std::string_view entry = std::string_view(table).substr(i * 12, 12);
            if (readNumber(entry.substr(0, 2), littleEndian_) == tag) {
                return values(entry);
            }
        }
        return {};
    }

private:
    bool spend(std::uint64_t entries) {
        spent_ += entries;
        exhausted_ = exhausted_ || spent_ > maxEntries;
        return !exhausted_;
    }

    std::string read(std::uint64_t at, std::uint64_t count) {
        if (at >= size_ || count > (1u << 20)) {
            return {};
        }
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at)), '\0');
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in_.gcount(), 0)));
        return bytes;
    }

    // The SHORT or LONG values of a directory entry, inline or where it points; an entry whose
    // values lie beyond the end of the file gives one value that does too.
    std::vector<std::uint64_t> values(std::string_view entry) {
        const std::uint64_t type = readNumber(entry.substr(2, 2), littleEndian_);
        const std::uint64_t count = readNumber(entry.substr(4, 4), littleEndian_);
        const std::uint64_t width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        if (width == 0 || count == 0 || count > (1u << 16) || !spend(count)) {
            return {};
        }
        std::string data(entry.substr(8, 4));
        if (count * width > 4) {
            const std::uint64_t at = readNumber(data, littleEndian_);
            data = read(at, count * width);
            if (data.size() < count * width) {
                return {size_ + 1};
            }
        }
        std::vector<std::uint64_t> result;
        result.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            result.push_back(readNumber(std::string_view(data).substr(i * width, width), littleEndian_));
        }
        return result;
    }

    std::ifstream& in_;
    std::uintmax_t size_;
    bool littleEndian_;
    std::stop_token stop_;
    std::uint64_t spent_ = 0;
    bool exhausted_ = false;
};

// The top-level boxes of an ISO media file (HEIF): whether they fill it exactly (a cut-off file's
// last box claims more bytes than are left) and whether one holds tracks ('moov').
struct BoxLayout {
    bool complete = false;
    bool hasMovie = false;
};

BoxLayout readBoxes(std::ifstream& in, std::uintmax_t size) {
    BoxLayout layout;
    std::uint64_t at = 0;
    for (int boxes = 0; at < size && boxes < 4096; ++boxes) {
        char header[16] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(header, sizeof header);
        if (in.gcount() < 8) {
            return layout;
        }
        const std::string_view type(header + 4, 4);
        layout.hasMovie = layout.hasMovie || type == "moov";
        std::uint64_t length = readNumber(std::string_view(header, 4), false);
        if (length == 1) {
            if (in.gcount() < 16) {
                return layout;
            }
            length = readNumber(std::string_view(header + 8, 8), false);
        } else if (length == 0) {
            layout.complete = true; // the last box, to the end of the file
            return layout;
        }
        if (length < 8) {
            return layout;
        }
        at += length;
    }
    layout.complete = at == size;
    return layout;
}

// What libjpeg itself finds in a JPEG file when it reads all of it (at an eighth of the size,
// which still reads every byte of every scan): whether the data ran out before the picture was
// complete, and whether it found damage that costs pixels. Read through libjpeg's own error
// manager, so the answer concerns this file alone, whatever other pictures are being decoded at
// the same time.
struct JpegScan {
    bool cutOff = false;
    bool harmed = false;    // pixels lost or wrong: an error, or a warning of damaged scan data
    bool ranOut = false;    // the file ended without its end marker
    bool cancelled = false; // a stop request ended the reading
};

// Scans of one file: real progressive files have about ten; a crafted one with thousands makes
// libjpeg redo the whole picture for each.
constexpr int maxJpegScans = 500;

// More bytes than writers leave between a scan and the next marker.
constexpr int maxStrayBytesAfterScan = 32;

struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    JpegScan* scan;
    const std::stop_token* stop;
};

[[noreturn]] void jpegFailed(j_common_ptr info) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->scan->harmed = true;
    std::longjmp(errors->failed, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    JpegScan& scan = *reinterpret_cast<JpegErrors*>(info->err)->scan;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
        // Harmless when nothing was missing but the end marker: whether anything was is told by
        // the decoders running short of data (a warning below) or by a progression left short.
        scan.ranOut = true;
        break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        scan.harmed = true;
        break;
    case JWRN_EXTRANEOUS_DATA:
        // Bytes skipped before a marker. In the header they hide nothing. After a scan, a few are
        // the stray bytes some writers leave before the next marker; many are the rest of the
        // scan's own data, left over because the decoder lost its place in it (a damaged byte)
        // and finished its blocks early with made-up pixels.
        if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > 0 &&
            info->err->msg_parm.i[0] > maxStrayBytesAfterScan) {
            scan.harmed = true;
        }
        break;
    default:
        break; // an unknown JFIF revision or Adobe transform
    }
}

// Called by libjpeg between rows and while it takes in the scans of a progressive file.
void jpegProgress(j_common_ptr info) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (errors->stop->stop_requested()) {
        errors->scan->cancelled = true;
        jpegFailed(info);
    }
    if (decompress->input_scan_number > maxJpegScans) {
        jpegFailed(info);
    }
}

// Whether every coefficient of every component of a progressive picture received its last bit:
// a file cut between two scans lacks the later ones, and libjpeg shows the picture without them.
bool progressionComplete(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode) {
        return true;
    }
    if (!info.coef_bits) {
        return false;
    }
    for (int component = 0; component < info.num_components; ++component) {
        for (int coefficient = 0; coefficient < DCTSIZE2; ++coefficient) {
            if (info.coef_bits[component][coefficient] != 0) {
                return false;
            }
        }
    }
    return true;
}

// Kept free of objects with destructors: libjpeg leaves through longjmp.
void readJpeg(std::FILE* file, JpegScan& scan, const std::stop_token& stop) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    errors.scan = &scan;
    errors.stop = &stop;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.progress.progress_monitor = jpegProgress;
    if (setjmp(errors.failed) == 0) {
        jpeg_create_decompress(&info);
        info.progress = &errors.progress;
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        if (static_cast<std::int64_t>(info.image_width) * info.image_height > MediaLimits::maxPixels) {
            scan.harmed = true; // beyond what is decoded at all
            std::longjmp(errors.failed, 1);
        }
        info.scale_num = 1;
        info.scale_denom = 8;
        jpeg_start_decompress(&info);
        const JDIMENSION rowBytes = info.output_width * static_cast<JDIMENSION>(info.output_components);
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, rowBytes, 1);
        while (info.output_scanline < info.output_height) {
            jpeg_read_scanlines(&info, row, 1);
        }
        // The progression is gone once the picture is finished.
        const bool progressed = progressionComplete(info);
        jpeg_finish_decompress(&info);
        if (scan.ranOut && !progressed) {
            scan.harmed = true;
        }
    }
    jpeg_destroy_decompress(&info);
    scan.cutOff = scan.ranOut && scan.harmed && !scan.cancelled;
}

JpegScan scanJpeg(const std::filesystem::path& path, const std::stop_token& stop) {
    JpegScan scan;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        scan.harmed = true;
        return scan;
    }
    readJpeg(file, scan, stop);
    std::fclose(file);
    if (scan.cancelled) {
        throw quilkit::CancellationError();
    }
    return scan;
}

std::string readAt(std::ifstream& in, std::uintmax_t at, std::size_t count) {
    std::string bytes(count, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    in.clear();
    return bytes;
}

// Whether a BMP holds the bytes its headers state: the whole file size its file header gives,
// the info header, and the pixel rows an uncompressed picture needs (writers that leave the file
// size 0 state nothing else). A compressed picture's runs have no size to check.
bool bmpComplete(std::ifstream& in, std::uintmax_t size) {
    const std::string head = readAt(in, 0, 54);
    if (head.size() < 18) {
        return false;
    }
    const std::uint64_t statedSize = readNumber(std::string_view(head).substr(2, 4), true);
    const std::uint64_t pixelsAt = readNumber(std::string_view(head).substr(10, 4), true);
    const std::uint64_t infoSize = readNumber(std::string_view(head).substr(14, 4), true);
    if (statedSize > size || pixelsAt > size || 14 + infoSize > size) {
        return false;
    }
    if (statedSize != 0 || infoSize < 40 || head.size() < 34) {
        return true;
    }
    const auto width = static_cast<std::int32_t>(readNumber(std::string_view(head).substr(18, 4), true));
    const auto height = static_cast<std::int32_t>(readNumber(std::string_view(head).substr(22, 4), true));
    const std::uint64_t bits = readNumber(std::string_view(head).substr(28, 2), true);
    const std::uint64_t compression = readNumber(std::string_view(head).substr(30, 4), true);
    // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS: rows of a fixed size
    if (compression != 0 && compression != 3 && compression != 6) {
        return true;
    }
    const std::uint64_t rowBytes = (std::uint64_t(std::abs(std::int64_t(width))) * bits + 31) / 32 * 4;
    const std::uint64_t rows = std::uint64_t(std::abs(std::int64_t(height)));
    return rowBytes == 0 || rows <= (size - pixelsAt) / rowBytes;
}

// Whether an icon file holds its directory and every picture the directory places.
bool icoComplete(std::ifstream& in, std::uintmax_t size) {
    const std::uint64_t count = readNumber(readAt(in, 4, 2), true);
    const std::string directory = readAt(in, 6, static_cast<std::size_t>(count * 16));
    if (directory.size() < count * 16) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view entry = std::string_view(directory).substr(i * 16, 16);
        if (readNumber(entry.substr(8, 4), true) + readNumber(entry.substr(12, 4), true) > size) {
            return false;
        }
    }
    return true;
}

// Whether the file still has the structure its format closes with; true where the format has
// none that can be checked cheaply (a JPEG, whose libjpeg scan is the judge).
bool endsCompletely(const std::filesystem::path& path, Signature signature, const std::stop_token& stop) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    switch (signature) {
    case Signature::png:
        // The end chunk is there whatever its checksum says: a file whose checksums are wrong is
        // damaged, not cut off.
        return size >= 20 && readAt(in, size - 12, 8) == std::string_view("\0\0\0\0IEND", 8);
    case Signature::gif:
        return size >= 14 && readAt(in, size - 1, 1) == ";";
    case Signature::webp:
        return size >= 12 && readNumber(readAt(in, 4, 4), true) + 8 <= size;
    case Signature::tiffLittle:
    case Signature::tiffBig: {
        const bool little = signature == Signature::tiffLittle;
        return size >= 8 && TiffLayout(in, size, little, stop).complete(readNumber(readAt(in, 4, 4), little));
    }
    case Signature::bigTiffLittle:
    case Signature::bigTiffBig:
        return size >= 16 && readNumber(readAt(in, 8, 8), signature == Signature::bigTiffLittle) + 8 <= size;
    case Signature::heif:
        return readBoxes(in, size).complete;
    case Signature::bmp:
        return bmpComplete(in, size);
    case Signature::ico:
        return icoComplete(in, size);
    default:
        return true;
    }
}

// Whether a file whose structure is whole holds what our decoders do not read: a TIFF compressed
// with a method libtiff was built without or of 64-bit samples, an image sequence (AVIF or HEIF
// with tracks), or a cursor.
bool isUnsupportedKind(const std::filesystem::path& path, Signature signature) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    switch (signature) {
    case Signature::tiffLittle:
    case Signature::tiffBig: {
        const bool little = signature == Signature::tiffLittle;
        TiffLayout layout(in, size, little, {});
        const std::uint64_t first = readNumber(readAt(in, 4, 4), little);
        const auto firstOr = [&](std::uint16_t tag, std::vector<std::uint64_t> absent) {
            std::vector<std::uint64_t> found = layout.firstValues(first, tag);
            return found.empty() ? absent : found;
        };
        const std::uint64_t compression = firstOr(TIFFTAG_COMPRESSION, {COMPRESSION_NONE}).front();
        if (compression > 0xFFFF || TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression)) == 0) {
            return true;
        }
        // Samples of 64 bits (double precision, as science and HDR tools write them): libvips'
        // TIFF reader takes none, whole as the file is.
        const std::vector<std::uint64_t> bits = firstOr(TIFFTAG_BITSPERSAMPLE, {1});
        return *std::max_element(bits.begin(), bits.end()) >= 64;
    }
    case Signature::heif:
        // Tracks of pictures: an image sequence, whatever still picture may stand beside it.
        return readBoxes(in, size).hasMovie;
    case Signature::ico:
        // A cursor file: libvips' reader takes it for a Targa picture and reads none of it.
        return readAt(in, 2, 1) == std::string_view("\2", 1);
    default:
        return false;
    }
}

// The file's first bytes, as many as tell its kind.
std::string fileHead(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char bytes[ImageIntegrity::headLength] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
}

} // namespace

bool ImageIntegrity::looksLikeImage(const std::filesystem::path& path) { return headLooksLikeImage(fileHead(path)); }

bool ImageIntegrity::headLooksLikeImage(std::string_view head) { return signatureOf(head) != Signature::none; }

bool ImageIntegrity::isCutOff(const std::filesystem::path& path, std::stop_token stop) {
    const Signature signature = signatureOf(fileHead(path));
    if (signature == Signature::jpeg) {
        return scanJpeg(path, stop).cutOff;
    }
    return !endsCompletely(path, signature, stop);
}

bool ImageIntegrity::isGone(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

ConversionError::ImageDamage ImageIntegrity::damageOf(const std::filesystem::path& path, std::stop_token stop) {
    // A source deleted or moved while it was read fails its decoder like damage would: libvips
    // opens the file again by name for the pixels after it has read the header.
    if (isGone(path)) {
        return ConversionError::ImageDamage::missing;
    }
    if (isCutOff(path, stop)) {
        return ConversionError::ImageDamage::truncated;
    }
    if (isUnsupportedKind(path, signatureOf(fileHead(path)))) {
        return ConversionError::ImageDamage::unsupported;
    }
    return ConversionError::ImageDamage::corrupt;
}

bool ImageIntegrity::jpegDecodesWhole(const std::filesystem::path& path, std::stop_token stop) {
    return signatureOf(fileHead(path)) == Signature::jpeg && !scanJpeg(path, stop).harmed;
}

} // namespace quilconvert
