#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quilkit {

// SHA-256 digests of files, as 64 lower-case hexadecimal digits. Stateless; any thread. Blocks
// while reading; a failed open, read or seek throws std::filesystem::filesystem_error with the
// system's error and the path, and nothing is returned.
struct QuilChecksum {
    // Buffer size used when a caller passes a chunk size of 0 or less, and the largest buffer
    // ever held: the digest does not depend on the chunk size.
    static constexpr std::int64_t defaultChunkSize = 1 << 20;
    static constexpr std::int64_t maximumChunkSize = 16 << 20;

    // The digest of the whole file, read `chunkSize` bytes at a time (at most one chunk in
    // memory).
    static std::string sha256(const std::filesystem::path& file, std::int64_t chunkSize);

    // A cheap identity for large files, not a content hash: the digest of the file size (8
    // bytes, little-endian), the first `sampleBytes` bytes and, when the file is larger, the
    // last `sampleBytes` bytes (overlapping bytes are hashed twice). Reads at most twice
    // `sampleBytes`. Throws std::invalid_argument when `sampleBytes` is 0 or less, since the
    // sample size is part of what the fingerprint means.
    static std::string partialFingerprint(const std::filesystem::path& file, std::int64_t sampleBytes);
};

} // namespace quilkit
