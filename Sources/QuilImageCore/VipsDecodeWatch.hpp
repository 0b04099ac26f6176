#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include <vips/vips8>

namespace quilimage {

// Notes whether computing a picture's pixels failed, and can stop a write that computes them. libvips 8.14's thread pool can lose the
// error of a decoder that fails on a picture of few tiles (a cut-off file shrunk on load, a small
// damaged PNG): the write or the sum over the pixels then reports success with the missing rows
// left blank. A pass-through stage placed after the decoder sees every failure of the stages
// before it, whatever the pool does with it, and notes it here. The stage itself never fails: from
// the first failure on it hands out blank pixels (see generate), so whoever reads the pixels must
// ask the watch (check(), failed()) before taking them for the picture.
//
// Copies share one record. Internally locked; any thread (the stage runs on libvips' workers).
class VipsDecodeWatch {
public:
    VipsDecodeWatch();

    // `image` behind a stage that notes every failure to compute the pixels of `image`. Pixels
    // pass through unchanged; the result keeps `image`'s fields. Throws vips::VError.
    vips::VImage watched(const vips::VImage& image) const;

    bool failed() const;
    // What the first failure noted was (the rows that did not decode, or the text given to
    // noteFailure), never read from libvips' process-wide error buffer; empty while there has
    // been none.
    std::string message() const;
    // Notes a failure seen elsewhere (a vips::VError thrown by the write itself), keeping the
    // first message.
    void noteFailure(const std::string& message) const;

    // Throws vips::VError with the noted message when a failure was noted, and when the watch
    // was interrupted: an encoder that had read every pixel before the stop (HEVC encodes long
    // after that) has still been stopped. A writer calls it after encoding and last before its
    // file takes its final name.
    void check() const;

    // From now on the stage answers every request for pixels at once with blank ones, computing
    // nothing before it, and check() fails; a writer refuses the rest of its writes (interruption()).
    // Not noted as a failure to decode. Any thread; meant for a stop callback.
    void interrupt() const;
    bool interrupted() const;
    // Requested once the watch is interrupted: for a wait that is no request for pixels (an
    // encoder that has them all already).
    std::stop_token interruption() const;

    // Keeps `resource` until the last copy of this watch and the last stage it watches are
    // gone: a call that goes on with the picture after its caller was stopped holds it too.
    // For the memory a conversion reserved for its picture.
    void holdWhileInUse(std::shared_ptr<const void> resource) const;

private:
    struct State;
    static int generate(VipsRegion* out, void* sequence, void* input, void* state, gboolean* stop);
    static void release(void* state);

    std::shared_ptr<State> state_;
};

} // namespace quilimage
