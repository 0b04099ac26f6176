#pragma once

#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <stop_token>
#include <unordered_map>

namespace quilconvert {

// Decodes the small pictures of the queue's image rows on a pool of two threads of its own, so
// a folder of large photos never stalls the window or the conversion threads' pool.
//
// load() and forget() are GUI-thread calls; the decode runs on a pool thread; its result comes
// back as a queued call and is announced with thumbnailReady on the GUI thread, unless the job
// was forgotten meanwhile (removed from the queue) or the loader is gone. Destroying the loader
// drops what has not started and waits for the decodes that have.
class ThumbnailLoader final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxPixelSize = 96;
    using Decoder = std::function<QImage(const std::filesystem::path& source)>;

    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // Starts decoding `source` for `job`; video and audio have no picture and start nothing.
    // Loading a job again starts a fresh decode (no cache).
    void load(const quilkit::Uuid& job, const std::filesystem::path& source, MediaKind kind);
    // Drops the pending result of `job`, if any.
    void forget(const quilkit::Uuid& job);
    // Replaces the decoder (tests watch which thread decodes); any thread may run it.
    void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }

    // The picture upright, its longest side at most maxPixelSize, read with the conversion
    // core's limits (allowed loaders, pixel budget) and shrunk while loading where the format
    // allows; for HEIF the primary image, never the small picture embedded beside it. Null when
    // the file cannot be read or `stop` is requested while it is judged. Any thread.
    static QImage decodeThumbnail(const std::filesystem::path& source, std::stop_token stop = {});
    // `width` × `height` scaled down to fit `maxSide`, never up, never below 1 × 1.
    static QSize fittedSize(int width, int height, int maxSide);

Q_SIGNALS:
    // GUI thread; `image` is null when the file could not be decoded.
    void thumbnailReady(const quilkit::Uuid& job, const QImage& image);

private:
    void deliver(const quilkit::Uuid& job, std::uint64_t ticket, const QImage& image);

    // Requested when the loader goes, before it waits for the decodes running.
    std::stop_source closing_;
    QThreadPool pool_;
    Decoder decoder_;
    // The newest decode of each job still awaited; an older or forgotten one is dropped.
    std::unordered_map<quilkit::Uuid, std::uint64_t> pending_;
    std::uint64_t nextTicket_ = 1;
};

} // namespace quilconvert
