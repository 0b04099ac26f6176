#pragma once

#include "QuilConvertCore/Models/ConversionResult.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <string>
#include <variant>

namespace quilconvert {

// One step of one job in a batch, as the batch coordinator reports it. Each started job reports
// `Started`, then any number of `Progress`, then exactly one of `Completed`, `Failed` and
// `Cancelled`; a job that never began because the batch was already cancelled reports only
// `Cancelled`. Plain value; any thread.
struct ConversionEvent {
    // The job's conversion begins.
    struct Started {
        quilkit::Uuid jobID;
        friend bool operator==(const Started&, const Started&) = default;
    };
    // A report from the job's engine, 0...1.
    struct Progress {
        quilkit::Uuid jobID;
        double progress;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // The job finished with this result.
    struct Completed {
        ConversionResult result;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    // The job failed; `message` is the error's description in the interface language of the
    // moment it failed.
    struct Failed {
        quilkit::Uuid jobID;
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    // The job ended because the batch was cancelled, or never began for that reason.
    struct Cancelled {
        quilkit::Uuid jobID;
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    std::variant<Started, Progress, Completed, Failed, Cancelled> value;

    // The job the event is about (the result's jobID for Completed).
    const quilkit::Uuid& jobID() const;
    // True for Completed, Failed and Cancelled.
    bool isFinal() const;

    friend bool operator==(const ConversionEvent&, const ConversionEvent&) = default;
};

} // namespace quilconvert
