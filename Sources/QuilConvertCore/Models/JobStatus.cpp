/*
 * Reads a job status's payload by kind and hashes it. Each accessor returns its value only when
 * the variant holds that type, so every other kind sees it as absent.
 */
#include "QuilConvertCore/Models/JobStatus.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

namespace quilconvert {

std::optional<double> JobStatus::progress() const {
    if (const auto* value = std::get_if<double>(&payload_)) {
        return *value;
    }
    return std::nullopt;
}

// The pointer aims into this status and is valid only while the status lives unchanged; it is null
// for every kind but completed.
const ConversionResult* JobStatus::result() const { return std::get_if<ConversionResult>(&payload_); }

std::optional<std::string> JobStatus::message() const {
    if (const auto* value = std::get_if<std::string>(&payload_)) {
        return *value;
    }
    return std::nullopt;
}

bool JobStatus::isTerminal() const {
    return kind_ == Kind::completed || kind_ == Kind::failed || kind_ == Kind::cancelled;
}

bool JobStatus::isRunning() const { return kind_ == Kind::inspecting || kind_ == Kind::converting; }

std::size_t JobStatus::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, static_cast<int>(kind_));
    std::visit(
        [&seed](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            // queued, inspecting and cancelled carry no payload, so their hash is the kind's
            // position alone.
            if constexpr (!std::is_same_v<Payload, std::monostate>) {
                detail::hashAppend(seed, payload);
            }
        },
        payload_);
    return seed;
}

} // namespace quilconvert
