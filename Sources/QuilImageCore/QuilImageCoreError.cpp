/*
 * Builds the engine's error values. Each factory passes its kind and payload to the private
 * constructor, which composes the description once, so the stored text always matches the kind.
 */
#include "QuilImageCore/QuilImageCoreError.hpp"

namespace quilimage {
namespace {

// Three kinds append the payload to a fixed prefix. The two kinds without a payload give fixed
// text.
std::string describe(QuilImageCoreError::Kind kind, const std::string& payload) {
    using Kind = QuilImageCoreError::Kind;
    switch (kind) {
    case Kind::unreadableImage: return "Could not decode image: " + payload;
    case Kind::encodingFailed: return "Failed to encode image: " + payload;
    case Kind::coreMLModelUnavailable: return "ONNX model unavailable: " + payload;
    case Kind::noForegroundSubject:
        return "No salient foreground subject detected \u2014 try Magic Color-Key mode for solid backgrounds.";
    case Kind::maskGenerationFailed: return "Failed to generate alpha subject mask.";
    }
    // Reached only for a Kind value outside the enumeration.
    return "Image error";
}

} // namespace

QuilImageCoreError::QuilImageCoreError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

QuilImageCoreError QuilImageCoreError::unreadableImage(std::string fileName) {
    return {Kind::unreadableImage, std::move(fileName)};
}
QuilImageCoreError QuilImageCoreError::encodingFailed(std::string detail) {
    return {Kind::encodingFailed, std::move(detail)};
}
QuilImageCoreError QuilImageCoreError::coreMLModelUnavailable(std::string detail) {
    return {Kind::coreMLModelUnavailable, std::move(detail)};
}
QuilImageCoreError QuilImageCoreError::noForegroundSubject() { return {Kind::noForegroundSubject, {}}; }
QuilImageCoreError QuilImageCoreError::maskGenerationFailed() { return {Kind::maskGenerationFailed, {}}; }

} // namespace quilimage
