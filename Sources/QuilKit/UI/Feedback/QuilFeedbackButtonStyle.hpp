#pragma once

namespace quilkit {

// The two looks of the feedback button: the symbol alone in a small outlined capsule, or symbol
// and title on a glass button.
enum class QuilFeedbackButtonStyle { compactIcon, labeledPill };

} // namespace quilkit
