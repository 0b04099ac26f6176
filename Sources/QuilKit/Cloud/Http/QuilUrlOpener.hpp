#pragma once

#include <functional>
#include <string>

namespace quilkit {

// The framework's one way to show a web page in the user's browser. Only https addresses and
// http addresses of a loopback host (never with user-info) are opened, so an address that came
// from a server or a setting can never start a file manager, a mail client or any other handler.
// Internally locked; any thread.
struct QuilUrlOpener {
    using Handler = std::function<void(const std::string& url)>;

    // Opens `url` with the installed handler when the address is allowed; returns whether it was
    // handed over. The handler's own outcome is not looked at.
    static bool open(const std::string& url);

    // Replaces the handler (tests capture the addresses); an empty function restores the default,
    // GIO's default handler for the address's scheme.
    static void setHandler(Handler handler);

    // True when open() would hand `url` over.
    static bool isAllowed(const std::string& url);
};

} // namespace quilkit
