#pragma once

#include <QPainter>
#include <QPixmap>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace quilconvert {

// A transparent pixmap of `size` (logical pixels) at `ratio`, drawn by `draw(painter)` in logical
// coordinates: what a picture drawn once and copied on every repaint is made of.
template <typename Draw>
QPixmap drawnPixmap(QSize size, qreal ratio, Draw&& draw) {
    QPixmap pixmap(std::max(1, static_cast<int>(std::ceil(size.width() * ratio))),
                   std::max(1, static_cast<int>(std::ceil(size.height() * ratio))));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    std::forward<Draw>(draw)(painter);
    painter.end();
    return pixmap;
}

// A picture drawn once into a transparent pixmap and copied on every later repaint while what it
// depends on (`Key`, its size and the screen's pixel ratio) stays the same. Antialiased rounded
// shapes are slow to fill and stroke, and the rows of a busy queue repaint many times a second.
// Holds up to `capacity` pictures; the oldest goes first. Owned by a widget (never static: a pixmap
// must not outlive the application). GUI thread only.
template <typename Key>
class CachedPicture {
public:
    explicit CachedPicture(std::size_t capacity = 1) : capacity_(std::max<std::size_t>(1, capacity)) {}

    // The picture for `key` at `size` (logical pixels) and `ratio`, drawn by `draw(painter)` in
    // logical coordinates when not held yet.
    template <typename Draw>
    const QPixmap& picture(const Key& key, QSize size, qreal ratio, Draw&& draw) {
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            Entry& entry = entries_[index];
            if (entry.size == size && entry.ratio == ratio && entry.key == key) {
                // The most recent at the back.
                std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(index),
                            entries_.begin() + static_cast<std::ptrdiff_t>(index) + 1, entries_.end());
                return entries_.back().pixmap;
            }
        }
        if (entries_.size() >= capacity_) {
            entries_.erase(entries_.begin());
        }
        entries_.push_back(Entry{key, size, ratio, drawnPixmap(size, ratio, std::forward<Draw>(draw))});
        return entries_.back().pixmap;
    }

    void clear() { entries_.clear(); }

private:
    struct Entry {
        Key key;
        QSize size;
        qreal ratio;
        QPixmap pixmap;
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;
};

} // namespace quilconvert
