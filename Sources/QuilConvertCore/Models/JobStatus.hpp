#pragma once

#include "QuilConvertCore/Models/ConversionResult.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quilconvert {

// The state of one job in the queue: a kind and, for three kinds, a payload.
// `JobStatus::converting(0.4)`, `status.kind() == JobStatus::Kind::completed`. Plain value; any
// thread. Not serialisable.
class JobStatus {
public:
    // In this order; the position is part of the hash.
    enum class Kind : std::uint8_t { queued, inspecting, converting, completed, failed, cancelled };

    static JobStatus queued() { return JobStatus(Kind::queued, std::monostate{}); }
    static JobStatus inspecting() { return JobStatus(Kind::inspecting, std::monostate{}); }
    // An engine is working; `progress` runs from 0 to 1.
    static JobStatus converting(double progress) { return JobStatus(Kind::converting, progress); }
    static JobStatus completed(ConversionResult result) { return JobStatus(Kind::completed, std::move(result)); }
    // Failed with this (already localized) message.
    static JobStatus failed(std::string message) { return JobStatus(Kind::failed, std::move(message)); }
    static JobStatus cancelled() { return JobStatus(Kind::cancelled, std::monostate{}); }

    Kind kind() const { return kind_; }
    // The payloads; absent for the other kinds.
    std::optional<double> progress() const;
    const ConversionResult* result() const;
    std::optional<std::string> message() const;

    // completed, failed or cancelled.
    bool isTerminal() const;
    // inspecting or converting.
    bool isRunning() const;

    // The kind's position, then the payload.
    std::size_t hashValue() const;
    friend bool operator==(const JobStatus&, const JobStatus&) = default;

private:
    using Payload = std::variant<std::monostate, double, ConversionResult, std::string>;
    JobStatus(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

} // namespace quilconvert

template <>
struct std::hash<quilconvert::JobStatus> {
    std::size_t operator()(const quilconvert::JobStatus& status) const noexcept { return status.hashValue(); }
};
