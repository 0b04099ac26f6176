#pragma once

#include "QuilKit/Utilities/QuilBundle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One application of the lumigrove suite. Its code (the slug) is lower-case ASCII without
// separators; the cases keep a fixed order, and that order decides which artwork collection
// draws the emblem (0-26 productivity, 27-42 media, 43-75 system and network).
// Value type; every member may be called from any thread.
class QuilAppIdentity {
public:
    enum Case : std::uint8_t {
        quilDesk, snipFerry, tagWhisk, benchOrder, heapTitle, catchLedge, quilLaunch, quilClip,
        quilPad, quilNotePlus, quilFind, quilFlow, quilStage, quilTab, quilPop, quilNotch,
        quilFocus, quilTask, quilWake, quilTweak, quilTools, quilUpdate, quilZip, quilMind,
        quilMail, quilSheet, quilFinder,
        quilView, quilShot, quilCam, quilStudio, quilCut, quilPlay, quilConvert, quilPDF,
        quilRead, quilMixer, quilMusic, quilVoice, quilWave, quilCanvas, quilDesign, quilPhoto,
        quilClean, quilRAM, quilPulse, quilKill, quilVolt, quilDisplay, quilInput,
        quilAgentBrowser, quilRemote, quilLink, quilBeam, quilNet, quilDNS, quilProxy, quilTor,
        quilDownloader, quilTorrent, quilMan, quilTerm, quilDB, quilServe, quilPass,
        quilContainer, quilDisk, quilGit, quilWall, quilVM, quilPhone, quilRescue, quilSMART,
        quilVPN, quilBackup, quilShield,
    };
    static constexpr int caseCount = 76;
    static constexpr Case quilBrowser = quilAgentBrowser;

    constexpr QuilAppIdentity(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilAppIdentity, QuilAppIdentity) = default;

    // The slug, e.g. "quilconvert".
    std::string rawValue() const;
    // The slug again: what identifies the case in lists.
    std::string id() const { return rawValue(); }

    // Exact, case-sensitive slug (no trimming, no aliases); absent otherwise.
    static std::optional<QuilAppIdentity> fromRawValue(std::string_view slug);
    // The 76 cases in their fixed order.
    static const std::vector<QuilAppIdentity>& allCases();

    // The identity any name stands for: a bundle identifier (only its last dot-separated piece
    // counts), a display name or a process name. Letters are lower-cased and everything but
    // letters, marks and digits is dropped; the suite's alias slugs are tried before the slugs.
    // Absent when nothing matches. Never fails.
    static std::optional<QuilAppIdentity> resolve(std::string_view name);

    // The running program's identity, computed anew on every call from QuilBundle::main(): its
    // identifier, display name and name, then the process name (/proc/self/comm); the first
    // that resolves wins.
    static std::optional<QuilAppIdentity> current();

    // current()'s rule over a given bundle and process name.
    static std::optional<QuilAppIdentity> resolveRunning(const QuilBundle& bundle,
                                                         std::string_view processName);

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilAppIdentity> {
    std::size_t operator()(quilkit::QuilAppIdentity identity) const noexcept {
        return std::hash<int>()(static_cast<int>(identity.value()));
    }
};

// JSON: the slug as a string. Decoding anything else throws nlohmann::json::exception.
template <>
struct nlohmann::adl_serializer<quilkit::QuilAppIdentity> {
    static quilkit::QuilAppIdentity from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, quilkit::QuilAppIdentity identity);
};
