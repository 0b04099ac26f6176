#include "QuilConvertCore/Metadata/ExifBlock.hpp"

#include "QuilConvertCore/Utilities/ImageSource.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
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

// exiv2's XMP toolkit needs a one-time set-up and a lock before several threads may use it, and
// its HEIF/AVIF reader is off until asked for.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(lockXmp, &xmpLock);
        Exiv2::enableBMFF(true);
    });
}

bool hasKey(const Exiv2::ExifData& data, const char* key) {
    return data.findKey(Exiv2::ExifKey(key)) != data.end();
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The EXIF block libvips read, without the APP1 header libvips keeps in front of it.
void decodeVipsExif(const vips::VImage& header, Exiv2::ExifData& data) {
    if (!header.get_typeof(VIPS_META_EXIF_NAME)) {
        return;
    }
    std::size_t length = 0;
    const auto* bytes = static_cast<const Exiv2::byte*>(header.get_blob(VIPS_META_EXIF_NAME, &length));
    static constexpr unsigned char app1Header[] = {'E', 'x', 'i', 'f', 0, 0};
    if (length >= sizeof app1Header && std::memcmp(bytes, app1Header, sizeof app1Header) == 0) {
        bytes += sizeof app1Header;
        length -= sizeof app1Header;
    }
    if (length > 0) {
        Exiv2::ExifParser::decode(data, bytes, static_cast<std::uint32_t>(length));
    }
}

// The XMP packet libvips read, as the file stores it; empty without one.
std::string vipsXmpPacket(const vips::VImage& header) {
    if (!header.get_typeof(VIPS_META_XMP_NAME)) {
        return {};
    }
    std::size_t length = 0;
    const auto* bytes = static_cast<const char*>(header.get_blob(VIPS_META_XMP_NAME, &length));
    return std::string(bytes, length);
}

// The tags that describe the picture rather than the file that held it: the picture's structure
// (size, strips, compression, sub-images) belongs to the file being written, directory pointers
// are exiv2's business, and a maker note's internal offsets do not survive a move.
Exiv2::ExifData descriptiveUpright(const Exiv2::ExifData& source) {
    static constexpr std::array<std::string_view, 9> descriptiveMainTags = {
        "ImageDescription", "Make", "Model", "Software", "DateTime", "Artist", "Copyright", "HostComputer",
        "DocumentName"};
    Exiv2::ExifData data;
    for (const Exiv2::Exifdatum& datum : source) {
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
    return data;
}

// The packet without its orientation: the pixels written are upright.
Exiv2::XmpData uprightXmp(const Exiv2::XmpData& source) {
    Exiv2::XmpData data = source;
    const auto orientation = data.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation != data.end()) {
        data.erase(orientation);
    }
    return data;
}

bool isXmpLocation(std::string_view key) { return startsWith(key, "Xmp.exif.GPS"); }

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `packet` as stored, with every statement of the TIFF orientation taken out (an attribute of a
// description, or a property element with its value) and every other byte kept; nullopt where
// a plain reading of the text cannot be sure to find each one: the TIFF namespace under another
// prefix, the prefix bound elsewhere, the name in text, comments or CDATA, a value with markup.
// Parsing and writing a packet anew takes seconds for some MB, and changes its every line.
std::optional<std::string> packetWithoutOrientation(std::string_view packet) {
    constexpr std::string_view tiffNamespace = "http://ns.adobe.com/tiff/1.0/";
    constexpr std::string_view tiffPrefix = "xmlns:tiff=";
    constexpr std::string_view orientation = "tiff:Orientation";
    constexpr auto npos = std::string_view::npos;
    if (packet.find("<!") != npos) {
        return std::nullopt;
    }
    for (std::size_t at = packet.find(tiffNamespace); at != npos; at = packet.find(tiffNamespace, at + 1)) {
        if (at < tiffPrefix.size() + 1 || packet.substr(at - tiffPrefix.size() - 1, tiffPrefix.size()) != tiffPrefix) {
            return std::nullopt;
        }
    }
    for (std::size_t at = packet.find(tiffPrefix); at != npos; at = packet.find(tiffPrefix, at + 1)) {
        const std::size_t value = at + tiffPrefix.size();
        if (value >= packet.size() || (packet[value] != '"' && packet[value] != '\'') ||
            packet.substr(value + 1, tiffNamespace.size() + 1) != std::string(tiffNamespace) + packet[value]) {
            return std::nullopt;
        }
    }
    std::string kept;
    std::size_t copied = 0;
    // Drops packet[from, to) and the white space before it, which XML does not count there.
    const auto drop = [&](std::size_t from, std::size_t to) {
        while (from > copied && isXmlSpace(packet[from - 1])) {
            --from;
        }
        kept.append(packet.substr(copied, from - copied));
        copied = to;
    };
    // Where the last tag before the name opened and closed, found in one pass over the packet:
    // looking back from each name would take as long again for every name in one long tag.
    std::size_t scanned = 0;
    std::size_t open = npos;
    std::size_t close = npos;
    for (std::size_t at = packet.find(orientation); at != npos; at = packet.find(orientation, copied)) {
        for (; scanned < at; ++scanned) {
            if (packet[scanned] == '<') {
                open = scanned;
            } else if (packet[scanned] == '>') {
                close = scanned;
            }
        }
        const std::size_t end = at + orientation.size();
        if (open == npos || (close != npos && close > open) || end >= packet.size() || at == 0) {
            return std::nullopt; // in text, or cut off
        }
        const char after = packet[end];
        if (open + 1 == at && (after == '>' || after == '/' || isXmlSpace(after))) {
            // A property element: <tiff:Orientation>6</tiff:Orientation>, or one closed at once.
            const std::size_t startEnd = packet.find('>', end);
            if (startEnd == npos) {
                return std::nullopt;
            }
            if (packet[startEnd - 1] == '/') {
                drop(open, startEnd + 1);
                continue;
            }
            const std::size_t closing = packet.find('<', startEnd);
            const std::string endTag = "</" + std::string(orientation);
            if (closing == npos || packet.substr(closing, endTag.size()) != endTag) {
                return std::nullopt; // a structured value
            }
            std::size_t tail = closing + endTag.size();
            while (tail < packet.size() && isXmlSpace(packet[tail])) {
                ++tail;
            }
            if (tail >= packet.size() || packet[tail] != '>') {
                return std::nullopt;
            }
            drop(open, tail + 1);
        } else if (isXmlSpace(packet[at - 1]) && (after == '=' || isXmlSpace(after))) {
            // An attribute of the description: tiff:Orientation="6".
            std::size_t value = end;
            while (value < packet.size() && isXmlSpace(packet[value])) {
                ++value;
            }
            if (value >= packet.size() || packet[value] != '=') {
                return std::nullopt;
            }
            ++value;
            while (value < packet.size() && isXmlSpace(packet[value])) {
                ++value;
            }
            if (value >= packet.size() || (packet[value] != '"' && packet[value] != '\'')) {
                return std::nullopt;
            }
            const std::size_t quoteEnd = packet.find(packet[value], value + 1);
            if (quoteEnd == npos) {
                return std::nullopt;
            }
            drop(at, quoteEnd + 1);
        } else {
            return std::nullopt; // a longer name, or an end tag without its start
        }
    }
    kept.append(packet.substr(copied));
    return kept;
}

// Whether `packet` reads as XMP: RDF inside, whose properties a copy of its bytes keeps.
bool looksLikeXmp(std::string_view packet) {
    return packet.find("http://www.w3.org/1999/02/22-rdf-syntax-ns#") != std::string_view::npos;
}

} // namespace

class ExifBlock::XmpProperties {
public:
    // Properties exiv2 has already read from the file.
    explicit XmpProperties(Exiv2::XmpData parsed) : data_(std::move(parsed)) {
        std::call_once(parsed_, [] {});
    }
    // A packet that is parsed when its properties are first asked for.
    explicit XmpProperties(std::string packet) : packet_(std::move(packet)), deferred_(true) {}

    // Whether the packet has not been parsed yet.
    bool deferred() const { return deferred_; }

    // The properties; none where the packet does not parse. Any thread.
    const Exiv2::XmpData& data() {
        std::call_once(parsed_, [this] {
            prepareExiv2();
            try {
                if (Exiv2::XmpParser::decode(data_, packet_) != 0) {
                    data_.clear();
                }
            } catch (const Exiv2::AnyError&) {
                data_.clear();
            }
            packet_ = std::string();
        });
        return data_;
    }

private:
    std::once_flag parsed_;
    std::string packet_;
    const bool deferred_ = false;
    Exiv2::XmpData data_;
};

std::optional<ExifBlock> ExifBlock::read(const ImageSource& source) {
    prepareExiv2();
    auto exif = std::make_shared<Exiv2::ExifData>();
    Exiv2::XmpData fromFile;
    std::string packet;
    try {
        // The file itself first: libvips exposes no metadata for JPEG 2000, TIFF or raw files,
        // and only some of a PNG's.
        const auto image = Exiv2::ImageFactory::open(source.path().string());
        image->readMetadata();
        *exif = image->exifData();
        fromFile = image->xmpData();
        // exiv2 hands some packets back written anew (a PNG's compressed one); where libvips
        // read the packet, its bytes are the file's own.
        packet = image->xmpPacket();
    } catch (const Exiv2::AnyError&) {
        // A container exiv2 does not read: what libvips found is all there is.
    }
    std::shared_ptr<XmpProperties> xmp;
    try {
        if (exif->empty()) {
            decodeVipsExif(source.header(), *exif);
        }
        if (std::string stored = vipsXmpPacket(source.header()); !stored.empty()) {
            packet = stored;
            if (fromFile.empty()) {
                xmp = std::make_shared<XmpProperties>(std::move(stored));
            }
        }
    } catch (const Exiv2::AnyError&) {
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    if (!xmp) {
        xmp = std::make_shared<XmpProperties>(std::move(fromFile));
    }
    std::optional<std::string> upright = packet.empty() ? std::nullopt : packetWithoutOrientation(packet);
    // A packet whose orientation a plain edit takes out travels as its bytes, unparsed; any other
    // must parse to count, as it is written anew from its properties.
    const bool keptAsBytes = upright && xmp->deferred() && looksLikeXmp(packet);
    const bool holdsXmp = keptAsBytes || !xmp->data().empty();
    if (exif->empty() && !holdsXmp) {
        return std::nullopt;
    }
    if (!holdsXmp) {
        upright.reset();
    }
    return ExifBlock(std::move(exif), std::move(xmp),
                     upright ? std::make_shared<const std::string>(std::move(*upright)) : nullptr);
}

bool ExifBlock::hasLocation() const {
    return hasKey(*exif_, "Exif.Image.GPSTag") ||
           std::any_of(exif_->begin(), exif_->end(),
                       [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "GPSInfo"; }) ||
           std::any_of(xmp_->data().begin(), xmp_->data().end(),
                       [](const Exiv2::Xmpdatum& datum) { return isXmpLocation(datum.key()); });
}

bool ExifBlock::hasMeaningfulExif() const {
    const auto meaningful = [](std::string_view tag) {
        return tag != "PixelXDimension" && tag != "PixelYDimension" && tag != "ColorSpace";
    };
    return std::any_of(exif_->begin(), exif_->end(),
                       [&](const Exiv2::Exifdatum& datum) {
                           return datum.groupName() == "Photo" && meaningful(datum.tagName());
                       }) ||
           std::any_of(xmp_->data().begin(), xmp_->data().end(), [&](const Exiv2::Xmpdatum& datum) {
               const std::string key = datum.key();
               return startsWith(key, "Xmp.exif.") && !isXmpLocation(key) && meaningful(datum.tagName());
           });
}

bool ExifBlock::hasSensitiveTIFF() const {
    for (const char* tag : {"Make", "Model", "Software", "DateTime", "Artist", "Copyright"}) {
        if (hasKey(*exif_, ("Exif.Image." + std::string(tag)).c_str()) ||
            xmp_->data().findKey(Exiv2::XmpKey("Xmp.tiff." + std::string(tag))) != xmp_->data().end()) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> ExifBlock::uprightExifPayload() const {
    if (exif_->empty()) {
        return {};
    }
    prepareExiv2();
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, descriptiveUpright(*exif_));
        std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), blob.begin(), blob.end());
        return payload;
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

std::string ExifBlock::xmpPacket() const {
    if (uprightPacket_) {
        return *uprightPacket_;
    }
    if (xmp_->data().empty()) {
        return {};
    }
    prepareExiv2();
    std::string packet;
    try {
        if (Exiv2::XmpParser::encode(packet, uprightXmp(xmp_->data()), Exiv2::XmpParser::omitPacketWrapper) != 0) {
            return {};
        }
    } catch (const Exiv2::AnyError&) {
        return {};
    }
    return packet;
}

void ExifBlock::writeUprightInto(const std::filesystem::path& file) const {
    prepareExiv2();
    try {
        const auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        if (!exif_->empty()) {
            Exiv2::ExifData& target = image->exifData();
            for (const Exiv2::Exifdatum& datum : descriptiveUpright(*exif_)) {
                target[datum.key()] = datum.value();
            }
        }
        if ((uprightPacket_ || !xmp_->data().empty()) && image->xmpData().empty()) {
            if (uprightPacket_) {
                // setXmpPacket parses the whole packet before it keeps it (seconds for some MB);
                // set as it stands, in both places the writers take it from, it goes out as its
                // bytes.
                image->xmpPacket() = *uprightPacket_;
                image->xmpData().setPacket(*uprightPacket_);
                image->xmpData().usePacket(true);
                image->writeXmpFromPacket(true);
            } else {
                image->setXmpData(uprightXmp(xmp_->data()));
            }
        }
        image->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error(std::string("cannot copy EXIF: ") + error.what());
    }
}

} // namespace quilconvert
