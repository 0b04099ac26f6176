#pragma once

#include "QuilConvertApp/Views/CachedPicture.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"

#include <QImage>
#include <QWidget>

#include <optional>

namespace quilconvert {

// The 46 × 46 picture at the start of a queue row: the decoded image, cropped to fill, or until
// there is one (and always for video and audio) the kind's symbol in the accent; a kind not known
// yet shows a page under a magnifying glass rather than a guess. GUI thread only.
class MediaThumbnailView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 46;

    explicit MediaThumbnailView(std::optional<MediaKind> kind, QWidget* parent = nullptr);

    // None while the file's kind is not known yet.
    std::optional<MediaKind> kind() const { return kind_; }
    void setKind(std::optional<MediaKind> kind);
    const QImage& image() const { return image_; }
    // A null image brings the symbol back.
    void setImage(const QImage& image);
    // The symbol shown while there is no image: "photo", "film", "waveform", or
    // "doc.text.magnifyingglass" while the kind is not known.
    QString symbolName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        qint64 image;
        std::optional<MediaKind> kind;
        QColor fill;
        QColor border;
        QColor accent;
        bool operator==(const Look&) const = default;
    };

    std::optional<MediaKind> kind_;
    QImage image_;
    CachedPicture<Look> picture_;
};

} // namespace quilconvert
