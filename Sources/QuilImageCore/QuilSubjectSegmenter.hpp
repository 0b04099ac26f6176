#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quilimage {

// A subject mask at an image's own size: one byte per pixel, 255 subject, 0 background.
struct QuilSubjectMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
    // Left set where the request that made the mask cannot tell that nobody is in the picture.
    // The foreground request clears it where the person request could find no one anyway (the
    // detector both ask saw no person at all), so that request need not be asked beside it.
    bool mayShowPeople = true;
};

// The two segmentation requests the subject engine makes. Each gives a mask or nothing (found
// no subject). Implementations must be safe to call from several threads at once.
class QuilSubjectSegmenter {
public:
    virtual ~QuilSubjectSegmenter() = default;
    // One mask uniting every foreground object of the picture.
    virtual std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap& image) const = 0;
    // The mask of the people in the picture.
    virtual std::optional<QuilSubjectMask> people(const QuilBitmap& image) const = 0;
    // The foreground again, the people the foreground request leaves to the person request judged
    // as any object: asked only where the person request found no one (a flower taken for a
    // person). Nothing where the foreground request left no one to it.
    virtual std::optional<QuilSubjectMask> foregroundBesidePeople(const QuilBitmap&) const { return std::nullopt; }
};

} // namespace quilimage
