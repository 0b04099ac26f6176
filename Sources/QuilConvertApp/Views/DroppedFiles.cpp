#include "QuilConvertApp/Views/DroppedFiles.hpp"

#include <QMimeData>
#include <QUrl>

#include <string>

namespace quilconvert {

std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> files;
    if (mime == nullptr || !mime->hasUrls()) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        // QUrl::toLocalFile would turn "file://localhost/x" into the path "//localhost/x", and
        // decodes a name's bytes as UTF-8, replacing what is not: the path is decoded by hand.
        const bool thisMachine =
            url.host().isEmpty() || url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0;
        if (!url.isLocalFile() || !thisMachine) {
            continue;
        }
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!path.startsWith('/')) {
            continue;
        }
        files.emplace_back(std::string(path.constData(), static_cast<std::size_t>(path.size())));
    }
    return files;
}

} // namespace quilconvert
