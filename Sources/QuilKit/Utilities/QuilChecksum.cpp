/*
 * Computes SHA-256 digests of files through two small RAII wrappers, one owning a read-only
 * descriptor and one owning an OpenSSL digest context. sha256() streams the whole file through a
 * buffer sized from the clamped chunk size. partialFingerprint() hashes the file size, a sample
 * from the head and, when the file is longer than the sample, a sample from the tail found by
 * seeking. System-call failures throw filesystem_error built from errno, and OpenSSL failures
 * throw runtime_error.
 */
#include "QuilKit/Utilities/QuilChecksum.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quilkit {
namespace {

// errno is read when the exception is built, so fail must run right after the failing call, before
// any other call can overwrite errno.
[[noreturn]] void fail(const char* what, const std::filesystem::path& file) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
}

class ReadOnlyFile {
public:
    // The constructor throws when open fails, so every constructed object holds a valid descriptor
    // for the destructor to close; O_CLOEXEC keeps it out of programs started by exec.
    explicit ReadOnlyFile(const std::filesystem::path& file) : path_(file), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) {
            fail("cannot open file", file);
        }
    }
    ~ReadOnlyFile() { ::close(fd_); } // closing a file only read from loses nothing
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Up to `size` bytes; 0 at the end of the file.
    std::size_t read(std::uint8_t* buffer, std::size_t size) {
        while (true) {
            // A signal that interrupts the read makes it return -1 with EINTR, and the loop simply
            // reissues it. A short count is returned as it is, and callers loop until they get 0.
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                fail("cannot read file", path_);
            }
        }
    }

    void seek(std::int64_t offset) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            fail("cannot seek in file", path_);
        }
    }

    std::int64_t size() const {
        // fstat on the open descriptor describes the file actually being read, even if the path
        // was replaced after opening.
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            fail("cannot read file attributes", path_);
        }
        return static_cast<std::int64_t>(info.st_size);
    }

private:
    std::filesystem::path path_;
    int fd_;
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        // Both a null context and a failed init throw, so every constructed Sha256 is ready for
        // update().
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }

    void update(const void* data, std::size_t size) {
        // Empty pieces are skipped, so callers may pass an empty buffer.
        if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) {
            throw std::runtime_error("SHA-256 update failed");
        }
    }

    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising consumes the context; one Sha256 yields one digest.
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            throw std::runtime_error("SHA-256 finish failed");
        }
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so the 32-byte
            // digest gives 64 characters.
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 0x0F];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
};

// Feeds up to `count` bytes from the file's current position, in bounded pieces.
void feed(ReadOnlyFile& file, Sha256& hash, std::int64_t count) {
    // The buffer is sized to the smaller of the request and the default chunk, so a 4096-byte
    // sample allocates 4096 bytes, not 1 MiB.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, QuilChecksum::defaultChunkSize)));
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size())));
        const std::size_t got = file.read(buffer.data(), want);
        // A read of 0 means end of file, so a file shorter than `count` contributes only what it
        // has.
        if (got == 0) {
            return;
        }
        hash.update(buffer.data(), got);
        count -= static_cast<std::int64_t>(got);
    }
}

} // namespace

std::string QuilChecksum::sha256(const std::filesystem::path& path, std::int64_t chunkSize) {
    // A chunk of 0 bytes would read nothing and pass any file off as empty input.
    const std::int64_t chunk = chunkSize <= 0 ? defaultChunkSize : std::min(chunkSize, maximumChunkSize);
    ReadOnlyFile file(path);
    Sha256 hash;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
    while (true) {
        // Read boundaries do not change the digest, so any chunk size yields the same text.
        const std::size_t got = file.read(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        hash.update(buffer.data(), got);
    }
    return hash.hexDigest();
}

std::string QuilChecksum::partialFingerprint(const std::filesystem::path& path, std::int64_t sampleBytes) {
    if (sampleBytes <= 0) {
        throw std::invalid_argument("the fingerprint sample size must be positive");
    }
    ReadOnlyFile file(path);
    const std::int64_t size = file.size();
    Sha256 hash;
    std::uint8_t sizeBytes[8];
    // The size is split little-endian by shifting: 258 (0x102) becomes 02 01 00 00 00 00 00 00.
    // Files with equal samples but different sizes therefore differ.
    const auto unsignedSize = static_cast<std::uint64_t>(size);
    for (int i = 0; i < 8; ++i) {
        sizeBytes[i] = static_cast<std::uint8_t>(unsignedSize >> (8 * i));
    }
    hash.update(sizeBytes, sizeof sizeBytes);
    // The descriptor was just opened, so this head sample starts at offset 0.
    feed(file, hash, sampleBytes);
    // With size 10 and sample 4, the head is bytes 0–3 and the tail bytes 6–9. With size 6, the
    // tail is 2–5, so bytes 2–3 are hashed twice. With size 4 or less, the head alone covers the
    // file.
    if (sampleBytes < size) {
        file.seek(std::max<std::int64_t>(0, size - sampleBytes));
        feed(file, hash, sampleBytes);
    }
    return hash.hexDigest();
}

} // namespace quilkit
