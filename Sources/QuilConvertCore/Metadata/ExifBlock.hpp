#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Exiv2 {
class ExifData;
class XmpData;
}

namespace quilconvert {

class ImageSource;

// The camera, capture, location and author metadata an image carries: its EXIF block and its XMP
// packet, read with exiv2 from the file in every container exiv2 reads (JPEG, PNG, TIFF, DNG and
// other raw files, WebP, JPEG 2000 boxes, ...), and from libvips' "exif-data" and "xmp-data"
// where exiv2 finds nothing (HEIF). XMP counts as much as EXIF: a PNG or a WebP may keep its GPS
// position in XMP alone. An immutable value; any thread.
class ExifBlock {
public:
    // The image's metadata; absent when it has neither EXIF nor XMP, or they cannot be parsed.
    static std::optional<ExifBlock> read(const ImageSource& source);

    // Any GPS tag, an (even empty) GPS directory, or a GPS property in XMP.
    bool hasLocation() const;
    // The EXIF directory (or XMP's EXIF properties) holds a tag other than the pixel dimensions
    // and the colour space, which many writers add to every file.
    bool hasMeaningfulExif() const;
    // The main directory (or XMP's TIFF properties) names the camera, the software, the time or
    // the author: Make, Model, Software, DateTime, Artist or Copyright. The orientation and the
    // like do not count.
    bool hasSensitiveTIFF() const;

    // The descriptive EXIF tags (camera, capture, location, author; not the source's picture
    // structure or maker note) with the orientation reset to 1, encoded as an APP1 payload
    // ("Exif\0\0" and a TIFF structure) as libvips keeps it in "exif-data"; empty without EXIF.
    std::vector<std::uint8_t> uprightExifPayload() const;
    // The XMP packet as text, without its orientation (the pixels written are upright): the
    // source's own bytes but for the orientation wherever a plain edit can take it out safely,
    // else the packet written anew; empty without XMP.
    std::string xmpPacket() const;

    // Writes the descriptive EXIF tags, orientation 1, and the XMP packet into `file` (a TIFF,
    // WebP, PNG or JPEG that has just been written), keeping what the file already holds.
    // Throws std::runtime_error.
    void writeUprightInto(const std::filesystem::path& file) const;

private:
    class XmpProperties;
    ExifBlock(std::shared_ptr<const Exiv2::ExifData> exif, std::shared_ptr<XmpProperties> xmp,
              std::shared_ptr<const std::string> uprightPacket)
        : exif_(std::move(exif)), xmp_(std::move(xmp)), uprightPacket_(std::move(uprightPacket)) {}
    std::shared_ptr<const Exiv2::ExifData> exif_;
    // The XMP properties, parsed from the packet only when a question needs them: exiv2 takes
    // seconds over a packet of some MB, which a copy that keeps the packet's bytes never asks.
    // Shared by copies, parsed once whichever thread asks first; never null.
    std::shared_ptr<XmpProperties> xmp_;
    // The source's packet with its orientation taken out by a plain edit; null where that was
    // not safe.
    std::shared_ptr<const std::string> uprightPacket_;
};

} // namespace quilconvert
