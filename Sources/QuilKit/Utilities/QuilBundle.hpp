#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quilkit {

// What the running program knows about itself: identifier, names, version and the folder its
// resources were installed to. The version and build number are compiled in from the build's
// project version. Each program describes itself once at start-up with setMain(); libraries read
// main(). Internally locked; any thread.
struct QuilBundle {
    std::string identifier;                  // "com.lumigrove.quilconvert"
    std::string name;                        // the program's own name, "QuilConvertApp"
    std::string displayName;                 // "QuilConvert"
    std::optional<std::string> shortVersion; // "1.0.0"; absent when the build did not set one
    std::optional<std::string> buildVersion; // "100"
    std::optional<std::filesystem::path> resourcesDirectory; // absent when none exists

    bool operator==(const QuilBundle&) const = default;

    // The bundle of the running program: what setMain() last gave, else the desktop
    // application's description with the compiled-in version and the located resources folder.
    static QuilBundle main();
    static void setMain(QuilBundle bundle);

    // A bundle with the compiled-in version and located resources for the given identity.
    static QuilBundle make(std::string identifier, std::string name, std::string displayName);

    // <executable>/../share/quilconvert when it exists, else the source tree's Resources/ folder
    // (developer builds), else absent.
    static std::optional<std::filesystem::path> locateResources();

    // The source tree the library was built from; only developer builds find anything there.
    static std::filesystem::path sourceRoot();

    // The name the kernel knows this process by (/proc/self/comm); empty when unreadable.
    static std::string processName();
    // The system this program runs on as reports and logs name it: "Linux <release> (<machine>)",
    // or "Linux" when the kernel does not say.
    static std::string operatingSystemDescription();
};

} // namespace quilkit
