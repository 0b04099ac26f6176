#pragma once

#include <filesystem>
#include <vector>

class QMimeData;

namespace quilconvert {

// The files and folders on this machine that a drag carries, in its order: the paths of its
// `file:` URLs, whether they name no host or "localhost", byte for byte as the URLs encode them
// (a name that is not UTF-8 keeps its bytes). Web addresses, other hosts' files and text carry
// none. GUI thread only (it reads the drag's data).
std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime);

} // namespace quilconvert
