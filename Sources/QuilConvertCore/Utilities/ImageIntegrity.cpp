#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// jerror.h depends on what jpeglib.h (through jconfig.h) defines.
#include <jpeglib.h>
#include <jerror.h>

namespace quilconvert {
namespace {

enum class Signature { none, jpeg, png, gif, webp, tiffLittle, tiffBig, bigTiffLittle, bigTiffBig, heif };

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
    if (at(4, "ftyp")) return Signature::heif;
    return Signature::none;
}

std::uint64_t readNumber(std::string_view bytes, bool littleEndian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[littleEndian ? bytes.size() - 1 - i : i]);
        value = value << 8 | byte;
    }
    return value;
}

// Whether every directory of a classic TIFF file (the first, the next ones and the
// sub-directories where camera raw files keep their sensor data) lies within the file, and so do
// the strips and tiles they point to. Reads only the directories.
class TiffLayout {
public:
    TiffLayout(std::ifstream& in, std::uintmax_t size, bool littleEndian)
        : in_(in), size_(size), littleEndian_(littleEndian) {}

    bool complete(std::uint64_t directory, int depth = 0) {
        for (int chained = 0; directory != 0 && chained < 16; ++chained) {
            const std::string countBytes = read(directory, 2);
            if (countBytes.size() < 2) {
                return false;
            }
            const std::uint64_t count = readNumber(countBytes, littleEndian_);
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
                        if (!complete(sub, depth + 1)) {
                            return false;
                        }
                    }
                }
            }
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                const std::uint64_t length = i < lengths.size() ? lengths[i] : 0;
                if (offsets[i] + length > size_) {
                    return false;
                }
            }
            directory = readNumber(std::string_view(table).substr(count * 12, 4), littleEndian_);
        }
        return true;
    }

private:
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
        if (width == 0 || count == 0 || count > (1u << 16)) {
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
        for (std::uint64_t i = 0; i < count; ++i) {
            result.push_back(readNumber(std::string_view(data).substr(i * width, width), littleEndian_));
        }
        return result;
    }

    std::ifstream& in_;
    std::uintmax_t size_;
    bool littleEndian_;
};

// Whether the top-level boxes of an ISO media file (HEIF) fill it exactly: a cut-off file's last
// box claims more bytes than are left.
bool boxesComplete(std::ifstream& in, std::uintmax_t size) {
    std::uint64_t at = 0;
    for (int boxes = 0; at < size && boxes < 4096; ++boxes) {
        char header[16] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(header, sizeof header);
        if (in.gcount() < 8) {
            return false;
        }
        std::uint64_t length = readNumber(std::string_view(header, 4), false);
        if (length == 1) {
            if (in.gcount() < 16) {
                return false;
            }
            length = readNumber(std::string_view(header + 8, 8), false);
        } else if (length == 0) {
            return true; // the last box, to the end of the file
        }
        if (length < 8) {
            return false;
        }
        at += length;
    }
    return at == size;
}

// What libjpeg itself finds in a JPEG file when it reads all of it (at an eighth of the size,
// which still reads every byte of the scan): whether the data ran out, and whether it found
// damage that costs pixels. Read through libjpeg's own error manager, so the answer concerns this
// file alone, whatever other pictures are being decoded at the same time.
struct JpegScan {
    bool cutOff = false;
    bool harmed = false; // pixels lost or wrong: an error, or a warning of damaged scan data
};

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    JpegScan* scan;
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
        scan.cutOff = true;
        scan.harmed = true;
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
    default:
        break; // stray bytes between segments, an unknown JFIF revision or Adobe transform
    }
}

// Kept free of objects with destructors: libjpeg leaves through longjmp.
void readJpeg(std::FILE* file, JpegScan& scan) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    errors.scan = &scan;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    if (setjmp(errors.failed) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = 8;
        jpeg_start_decompress(&info);
        const JDIMENSION rowBytes = info.output_width * static_cast<JDIMENSION>(info.output_components);
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, rowBytes, 1);
        while (info.output_scanline < info.output_height) {
            jpeg_read_scanlines(&info, row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
}

JpegScan scanJpeg(const std::filesystem::path& path) {
    JpegScan scan;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        scan.harmed = true;
        return scan;
    }
    readJpeg(file, scan);
    std::fclose(file);
    return scan;
}

// Whether the file still has the structure its format closes with; true where the format has
// none that can be checked cheaply (a JPEG, whose libjpeg scan is the judge).
bool endsCompletely(const std::filesystem::path& path, Signature signature) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const auto readAt = [&](std::uintmax_t at, std::size_t count) {
        std::string bytes(count, '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        in.clear();
        return bytes;
    };
    switch (signature) {
    case Signature::png:
        return size >= 20 && readAt(size - 12, 12) == std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    case Signature::gif:
        return size >= 14 && readAt(size - 1, 1) == ";";
    case Signature::webp:
        return size >= 12 && readNumber(readAt(4, 4), true) + 8 <= size;
    case Signature::tiffLittle:
    case Signature::tiffBig: {
        const bool little = signature == Signature::tiffLittle;
        return size >= 8 && TiffLayout(in, size, little).complete(readNumber(readAt(4, 4), little));
    }
    case Signature::bigTiffLittle:
    case Signature::bigTiffBig:
        return size >= 16 && readNumber(readAt(8, 8), signature == Signature::bigTiffLittle) + 8 <= size;
    case Signature::heif:
        return boxesComplete(in, size);
    default:
        return true;
    }
}

std::string fileHead(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char bytes[16] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
}

} // namespace

bool ImageIntegrity::looksLikeImage(const std::filesystem::path& path) {
    return signatureOf(fileHead(path)) != Signature::none;
}

bool ImageIntegrity::isCutOff(const std::filesystem::path& path) {
    const Signature signature = signatureOf(fileHead(path));
    if (signature == Signature::jpeg) {
        return scanJpeg(path).cutOff;
    }
    return !endsCompletely(path, signature);
}

ConversionError::ImageDamage ImageIntegrity::damageOf(const std::filesystem::path& path) {
    return isCutOff(path) ? ConversionError::ImageDamage::truncated : ConversionError::ImageDamage::corrupt;
}

bool ImageIntegrity::jpegWarnsOnlyHarmlessly(const std::filesystem::path& path) {
    return signatureOf(fileHead(path)) == Signature::jpeg && !scanJpeg(path).harmed;
}

} // namespace quilconvert
