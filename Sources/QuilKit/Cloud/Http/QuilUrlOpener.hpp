#pragma once

#include <functional>
#include <string>

namespace quilkit {

// The framework's one way to show a web page in the user's browser. Only https addresses and
// http addresses of a loopback host (never with user-info) are opened, so an address that came
// from a server or a setting can never start a file manager, a mail client or any other handler.
// Internally locked; any thread.
struct QuilUrlOpener {
    // Shows an allowed address; answers whether a browser took it.
    using Handler = std::function<bool(const std::string& url)>;

    // Opens `url` with the installed handler when the address is allowed; answers whether it was
    // opened: false for an address that is not allowed, and when no browser could be started for
    // it (the desktop has no handler for the scheme, or the handler does not start).
    static bool open(const std::string& url);

    // Replaces the handler (tests capture the addresses); an empty function restores the default,
    // GIO's default handler for the address's scheme.
    static void setHandler(Handler handler);

    // True when open() would hand `url` over.
    static bool isAllowed(const std::string& url);
};

} // namespace quilkit
