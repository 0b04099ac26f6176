#pragma once

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// A small status card one suite application publishes about itself, the file LiveTiles/<raw value
// lower-cased>.json of the suite's telemetry folder. Readers list higher priorities first, then newer
// tiles first. Plain value; any thread.
struct QuilLiveActivityTile {
    using Date = std::chrono::system_clock::time_point;
    // The tile's colour role. JSON: the raw value; any other text fails to decode.
    class Tone {
    public:
        enum Case : std::uint8_t { neutral, active, success, warning, danger };
        constexpr Tone(Case value) : value_(value) {}
        constexpr Case value() const { return value_; }
        friend constexpr bool operator==(Tone, Tone) = default;
        std::string rawValue() const;
        static std::optional<Tone> fromRawValue(std::string_view raw);

    private:
        Case value_;
    };

    QuilSuiteApp app = QuilSuiteApp::quilKill;
    Date timestamp;
    std::int32_t senderPID = 0;
    std::string titleEN;
    std::string titleTR;
    std::string primaryMetric;
    std::optional<std::string> secondaryMetric;
    std::optional<double> progress;
    std::string symbolName;
    Tone tone = Tone::neutral;
    std::int64_t priority = 0;

    // Builds a tile: progress kept in 0...1 (NaN: 0), no symbol name: the application's own.
    static QuilLiveActivityTile make(QuilSuiteApp app, Date timestamp, std::int32_t senderPID, std::string titleEN,
                                     std::string titleTR, std::string primaryMetric,
                                     std::optional<std::string> secondaryMetric, std::optional<double> progress,
                                     std::optional<std::string> symbolName, Tone tone, std::int64_t priority);

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    // The raw value of the publishing application.
    std::string id() const { return app.rawValue(); }

    bool operator==(const QuilLiveActivityTile&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilLiveActivityTile& record);
void from_json(const nlohmann::json& json, QuilLiveActivityTile& record);

} // namespace quilkit
