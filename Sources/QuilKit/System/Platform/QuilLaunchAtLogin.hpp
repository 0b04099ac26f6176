#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quilkit {

// Starting the running program when the user logs in, through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, which every freedesktop session
// (GNOME, KDE Plasma, Xfce, ...) launches at login. The identity comes from QuilBundle::main(),
// the program from /proc/self/exe.
//
// Stateless; reads the environment and the file on every call; any thread (concurrent calls
// each leave a complete entry or none). Nothing here throws or logs.
struct QuilLaunchAtLogin {
    // True when the entry exists and the session would start it: not switched off by the user's
    // session settings (Hidden=true, X-GNOME-Autostart-enabled=false).
    static bool isEnabled();

    // Writes the entry (replacing one already there, atomically) when `enabled`, removes it
    // otherwise. Returns whether that worked; removing an entry that does not exist is a failure,
    // as is a bundle identifier that cannot serve as a file name.
    static bool setEnabled(bool enabled);

    // Where the entry for the running program lives; empty when the bundle identifier cannot
    // name a file (empty, ".", "..", or holding a "/").
    static std::filesystem::path entryPath();

    // The entry's text for `executable` shown as `name`. The path is quoted and escaped by the
    // Desktop Entry rules (quotes, backslashes, "$", "`" and "%" included), so any path
    // launches exactly that file.
    static std::string desktopEntry(const std::filesystem::path& executable, std::string_view name);
};

} // namespace quilkit
