#pragma once

namespace quilkit {

// The account's health as the toolbar pill shows it, in increasing order of concern.
enum class QuilCreditsHealthStatus { disconnected, healthy, warning, critical };

} // namespace quilkit
