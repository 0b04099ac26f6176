#pragma once

#include "QuilConvertApp/Views/CachedPicture.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"

#include <QImage>
#include <QWidget>

namespace quilconvert {

// The 46 × 46 picture at the start of a queue row: the decoded image, cropped to fill, or until
// there is one (and always for video and audio) the kind's symbol in the accent. GUI thread only.
class MediaThumbnailView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 46;

    explicit MediaThumbnailView(MediaKind kind, QWidget* parent = nullptr);

    MediaKind kind() const { return kind_; }
    void setKind(MediaKind kind);
    const QImage& image() const { return image_; }
    // A null image brings the symbol back.
    void setImage(const QImage& image);
    // The symbol shown while there is no image: "photo", "film" or "waveform".
    QString symbolName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        qint64 image;
        MediaKind kind;
        QColor fill;
        QColor border;
        QColor accent;
        bool operator==(const Look&) const = default;
    };

    MediaKind kind_;
    QImage image_;
    CachedPicture<Look> picture_;
};

} // namespace quilconvert
