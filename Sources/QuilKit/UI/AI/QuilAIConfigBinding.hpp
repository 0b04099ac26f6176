#pragma once

#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"

#include <functional>

namespace quilkit {

// The host's AI configuration as the settings card sees it: read it, and replace it whole in
// one write. The host keeps and stores it. GUI thread only.
struct QuilAIConfigBinding {
    std::function<QuilAIConfig()> get;
    std::function<void(const QuilAIConfig&)> set;
};

} // namespace quilkit
