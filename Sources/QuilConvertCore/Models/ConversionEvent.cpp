/*
 * Reads the job ID from whichever case an event holds, and tells whether that case ends the job.
 */
#include "QuilConvertCore/Models/ConversionEvent.hpp"

namespace quilconvert {
namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

const quilkit::Uuid& ConversionEvent::jobID() const {
    // Completed keeps its ID inside the result, so it gets its own lambda; the generic lambda
    // reads `jobID` from the other four cases.
    return std::visit(Overloaded{[](const Completed& completed) -> const quilkit::Uuid& { return completed.result.jobID; },
                                 [](const auto& other) -> const quilkit::Uuid& { return other.jobID; }},
                      value);
}

bool ConversionEvent::isFinal() const {
    return std::holds_alternative<Completed>(value) || std::holds_alternative<Failed>(value) ||
           std::holds_alternative<Cancelled>(value);
}

} // namespace quilconvert
