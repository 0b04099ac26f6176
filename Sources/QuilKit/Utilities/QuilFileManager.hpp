#pragma once

#include <filesystem>

namespace quilkit {

// The desktop's file manager, as far as programs point the user at a file.
struct QuilFileManager {
    // Shows `item` selected in a file-manager window when it exists and the session's file
    // manager offers the freedesktop FileManager1 interface; otherwise opens the folder that
    // holds it. Never opens the item itself. Failures are ignored. May block up to a few seconds
    // on the session bus, so call it from a user action; any thread.
    static void reveal(const std::filesystem::path& item);
};

} // namespace quilkit
