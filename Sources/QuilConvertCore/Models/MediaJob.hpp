#pragma once

#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/JobStatus.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/MediaMetadata.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quilconvert {

// One file in the desktop queue. The identity, source and creation time are fixed when the job
// is made (read them through id(), sourceURL(), createdAt()); kind, metadata, options and status
// are public fields the queue updates. Plain value, equal over all fields; any thread, but one
// job value is not meant to be written by two threads at once. Not serialisable.
class MediaJob {
public:
    MediaJob(quilkit::Uuid id, std::filesystem::path sourceURL, MediaKind mediaKind,
             std::optional<MediaMetadata> metadata, ConversionOptions options, JobStatus status,
             std::chrono::system_clock::time_point createdAt);

    // Identity of the job; events and results refer to it.
    const quilkit::Uuid& id() const { return id_; }
    const std::filesystem::path& sourceURL() const { return sourceURL_; }
    std::chrono::system_clock::time_point createdAt() const { return createdAt_; }

    // Kind detected when the job was made.
    MediaKind mediaKind;
    // Inspection result; absent until inspected.
    std::optional<MediaMetadata> metadata;
    ConversionOptions options;
    JobStatus status;

    // The last path component of the source.
    std::string fileName() const;
    // The source's extension in upper case; the kind's code in upper case ("AUDIO") when the
    // name has no extension.
    std::string sourceExtensionBadge() const;

    std::size_t hashValue() const;
    friend bool operator==(const MediaJob&, const MediaJob&) = default;

private:
    quilkit::Uuid id_;
    std::filesystem::path sourceURL_;
    std::chrono::system_clock::time_point createdAt_;
};

} // namespace quilconvert

template <>
struct std::hash<quilconvert::MediaJob> {
    std::size_t operator()(const quilconvert::MediaJob& job) const noexcept { return job.hashValue(); }
};
