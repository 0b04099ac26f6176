/*
 * Resolves the folder for user-supplied models and the list of folders that may hold packaged
 * networks. It reads the environment, the main bundle's resources directory and an optional path
 * fixed at build time.
 */
#include "QuilImageCore/QuilImageModelsFolder.hpp"

#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <cstdlib>

namespace quilimage {

std::filesystem::path QuilImageModelsFolder::path() {
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    // The temporary folder is used only when both HOME and XDG_DATA_HOME are unset or empty.
    // Otherwise QuilPaths::dataHome decides, and if temp_directory_path fails, "/tmp" stands in.
    if ((!home || !*home) && (!data || !*data)) {
        std::error_code error;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) {
            temporary = "/tmp";
        }
        return temporary / "QuilImageCore" / "Models";
    }
    return quilkit::QuilPaths::dataHome() / "QuilImageCore" / "Models";
}

std::vector<std::filesystem::path> QuilImageModelsFolder::packagedCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (const auto resources = quilkit::QuilBundle::main().resourcesDirectory) {
        candidates.push_back(*resources / "models");
    }
#ifdef QUIL_BUILD_TREE_MODELS
    // Present only in builds that define the macro, and always after the installed resources'
    // folder.
    candidates.emplace_back(QUIL_BUILD_TREE_MODELS);
#endif
    return candidates;
}

} // namespace quilimage
