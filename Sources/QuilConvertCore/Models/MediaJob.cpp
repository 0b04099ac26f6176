/*
 * Derives display strings and a hash for a queued job. The hash takes every field, including the
 * private identity, source and creation time, so it agrees with the defaulted equality.
 */
#include "QuilConvertCore/Models/MediaJob.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

namespace quilconvert {

// The initializer list follows declaration order, public fields first, which is the order the
// members are actually built in.
MediaJob::MediaJob(quilkit::Uuid id, std::filesystem::path sourceURL, MediaKind mediaKind,
                   std::optional<MediaMetadata> metadata, ConversionOptions options, JobStatus status,
                   std::chrono::system_clock::time_point createdAt)
    : mediaKind(mediaKind),
      metadata(std::move(metadata)),
      options(std::move(options)),
      status(std::move(status)),
      id_(id),
      sourceURL_(std::move(sourceURL)),
      createdAt_(createdAt) {}

std::string MediaJob::fileName() const { return detail::lastPathComponent(sourceURL_); }

std::string MediaJob::sourceExtensionBadge() const {
    const std::string extension = detail::pathExtension(sourceURL_);
    // "clip.mov" gives "MOV"; an extensionless "recording" of kind audio gives "AUDIO".
    return detail::uppercased(extension.empty() ? mediaKind.rawValue() : extension);
}

std::size_t MediaJob::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, id_);
    detail::hashCombine(seed, std::filesystem::hash_value(sourceURL_));
    detail::hashAppend(seed, mediaKind);
    detail::hashAppend(seed, metadata);
    detail::hashAppend(seed, options);
    detail::hashAppend(seed, status);
    // The time enters the hash as its tick count, so jobs that differ only in creation time feed
    // different values into it.
    detail::hashAppend(seed, createdAt_.time_since_epoch().count());
    return seed;
}

} // namespace quilconvert
