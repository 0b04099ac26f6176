#pragma once

#include <filesystem>

namespace quilimage {

// Where the user puts optional ONNX models: $XDG_DATA_HOME/QuilImageCore/Models, or a folder
// in the temporary folder when there is no home. Reads the environment on every call; any thread.
struct QuilImageModelsFolder {
    static std::filesystem::path path();
};

} // namespace quilimage
