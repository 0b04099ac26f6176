#pragma once

#include <mutex>

namespace quilimage {

// libvips and OpenCV run our code on threads of their own (a decode stage's tiles, a file
// target's writes, a convolution's ranges) and hand it what it reads under their own locks and
// atomics, inside libraries built without the thread sanitizer, which therefore cannot see that
// what our code reads there was made before. The thread that hands work over passes this lock after
// making what it hands over, and our code on the library's thread passes it before reading that
// (and after writing what it gives back, which the waiting thread passes it again before reading):
// a hand-off the sanitizer sees. Each side holds it for an instant.
inline void passLibraryHandOff() {
    static std::mutex lock;
    const std::lock_guard passed(lock);
}

// For our code on a library's thread: passes the lock on entry, before reading what was handed
// over, and again on the way out, after everything it read and wrote there.
class LibraryHandOffScope {
public:
    LibraryHandOffScope() { passLibraryHandOff(); }
    ~LibraryHandOffScope() { passLibraryHandOff(); }
    LibraryHandOffScope(const LibraryHandOffScope&) = delete;
    LibraryHandOffScope& operator=(const LibraryHandOffScope&) = delete;
};

} // namespace quilimage
