#pragma once

#include <filesystem>
#include <vector>

namespace quilimage {

// Where the user puts optional ONNX models: $XDG_DATA_HOME/QuilImageCore/Models, or a folder
// in the temporary folder when there is no home. Reads the environment on every call; any thread.
struct QuilImageModelsFolder {
    static std::filesystem::path path();
    // Where the networks packaged with the program may be, in order: the installed resources'
    // "models" folder, then the build tree's (a program run from the build). Any thread.
    static std::vector<std::filesystem::path> packagedCandidates();
};

} // namespace quilimage
