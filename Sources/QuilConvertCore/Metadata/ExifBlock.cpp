#include "QuilConvertCore/Metadata/ExifBlock.hpp"

#include "QuilConvertCore/Utilities/ImageSource.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <exiv2/exiv2.hpp>

namespace quilconvert {
namespace {

std::mutex xmpLock;

void lockXmp(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) {
        mutex->lock();
    } else {
        mutex->unlock();
    }
}

// exiv2 parses XMP packets inside TIFF files; its XMP toolkit needs a one-time set-up and a lock
// before several threads may use it.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::XmpParser::initialize(lockXmp, &xmpLock); });
}

bool hasKey(const Exiv2::ExifData& data, const char* key) {
    return data.findKey(Exiv2::ExifKey(key)) != data.end();
}

} // namespace

std::optional<ExifBlock> ExifBlock::read(const ImageSource& source) {
    prepareExiv2();
    auto data = std::make_shared<Exiv2::ExifData>();
    try {
        const vips::VImage& header = source.header();
        if (header.get_typeof(VIPS_META_EXIF_NAME)) {
            std::size_t length = 0;
            const auto* bytes = static_cast<const Exiv2::byte*>(header.get_blob(VIPS_META_EXIF_NAME, &length));
            static constexpr unsigned char app1Header[] = {'E', 'x', 'i', 'f', 0, 0};
            if (length >= sizeof app1Header && std::memcmp(bytes, app1Header, sizeof app1Header) == 0) {
                bytes += sizeof app1Header;
                length -= sizeof app1Header;
            }
            if (length == 0) {
                return std::nullopt;
            }
            Exiv2::ExifParser::decode(*data, bytes, static_cast<std::uint32_t>(length));
        } else if (source.fileType() == ImageFileType::tiff || source.fileType() == ImageFileType::dng) {
            Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.path().string());
            image->readMetadata();
            *data = image->exifData();
        } else {
            return std::nullopt;
        }
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
    if (data->empty()) {
        return std::nullopt;
    }
    return ExifBlock(std::move(data));
}

bool ExifBlock::hasLocation() const {
    return hasKey(*data_, "Exif.Image.GPSTag") ||
           std::any_of(data_->begin(), data_->end(),
                       [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "GPSInfo"; });
}

bool ExifBlock::hasMeaningfulExif() const {
    return std::any_of(data_->begin(), data_->end(), [](const Exiv2::Exifdatum& datum) {
        if (datum.groupName() != "Photo") {
            return false;
        }
        const std::string tag = datum.tagName();
        return tag != "PixelXDimension" && tag != "PixelYDimension" && tag != "ColorSpace";
    });
}

bool ExifBlock::hasSensitiveTIFF() const {
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.Software", "Exif.Image.DateTime",
                            "Exif.Image.Artist", "Exif.Image.Copyright"}) {
        if (hasKey(*data_, key)) {
            return true;
        }
    }
    return false;
}

void ExifBlock::writeUprightInto(const std::filesystem::path& file) const {
    prepareExiv2();
    try {
        // Only descriptive tags are carried over: the picture's structure (size, strips,
        // compression, sub-images) belongs to the file libvips wrote, directory pointers are
        // exiv2's business, and a maker note's internal offsets do not survive a move.
        static constexpr std::array<std::string_view, 9> descriptiveMainTags = {
            "ImageDescription", "Make", "Model", "Software", "DateTime",
            "Artist", "Copyright", "HostComputer", "DocumentName"};
        Exiv2::ExifData data;
        for (const Exiv2::Exifdatum& datum : *data_) {
            const std::string group = datum.groupName();
            const std::string tag = datum.tagName();
            const bool keep =
                (group == "Image" &&
                 std::find(descriptiveMainTags.begin(), descriptiveMainTags.end(), tag) != descriptiveMainTags.end()) ||
                (group == "Photo" && tag != "MakerNote" && tag != "InteroperabilityTag") || group == "GPSInfo";
            if (keep) {
                data.add(datum);
            }
        }
        data["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData& target = image->exifData();
        for (const Exiv2::Exifdatum& datum : data) {
            target[datum.key()] = datum.value();
        }
        image->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error(std::string("cannot copy EXIF: ") + error.what());
    }
}

} // namespace quilconvert
