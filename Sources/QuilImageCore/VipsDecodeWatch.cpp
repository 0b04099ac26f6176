#include "QuilImageCore/VipsDecodeWatch.hpp"

#include "QuilImageCore/LibraryHandOff.hpp"

#include <mutex>
#include <stop_token>
#include <string>

namespace quilimage {

struct VipsDecodeWatch::State {
    mutable std::mutex mutex;
    std::stop_source interruption;
    bool failed = false;
    std::string message;
    std::shared_ptr<const void> held;

    void note(std::string text) {
        std::lock_guard lock(mutex);
        if (!failed) {
            failed = true;
            message = std::move(text);
        }
    }

    bool hasFailed() const {
        std::lock_guard lock(mutex);
        return failed;
    }
};

int VipsDecodeWatch::generate(VipsRegion* out, void* sequence, void* /*input*/, void* state, gboolean* /*stop*/) {
    auto* upstream = static_cast<VipsRegion*>(sequence);
    passLibraryHandOff();
    // A share of its own while the tile is made: the record then outlives this call through an
    // ordering of our own, not only through the reference libvips' region holds on the stage.
    const std::shared_ptr<State> held = *static_cast<std::shared_ptr<State>*>(state);
    State& watch = *held;
    // No tile of the stage fails. libvips 8.14's pool ends an evaluation that failed by raising its
    // stop flag without the lock under which each worker reads that flag and then asserts it is
    // still down, so a worker between the two aborts the whole process. After a failure or an
    // interruption every tile is blank instead, made at once without the stages before it: the pool
    // runs out as it does for a whole picture, or ends where the writer refuses the rest, and the
    // caller learns from the watch that the pixels are not the picture's.
    if (watch.interruption.stop_requested() || watch.hasFailed()) {
        vips_region_black(out);
        return 0;
    }
    const VipsRect wanted = out->valid;
    if (vips_region_prepare(upstream, &wanted) != 0 ||
        vips_region_region(out, upstream, &wanted, wanted.left, wanted.top) != 0) {
        // libvips' error buffer is shared by every job in the process, so what it holds now may be
        // another picture's words; the watch says what it saw itself.
        watch.note("rows " + std::to_string(wanted.top) + " to " + std::to_string(wanted.top + wanted.height - 1) +
                   " did not decode");
        vips_error_clear();
        vips_region_black(out);
    }
    return 0;
}

void VipsDecodeWatch::release(void* state) { delete static_cast<std::shared_ptr<State>*>(state); }

VipsDecodeWatch::VipsDecodeWatch() : state_(std::make_shared<State>()) {}

vips::VImage VipsDecodeWatch::watched(const vips::VImage& image) const {
    VipsImage* in = image.get_image();
    VipsImage* out = vips_image_new();
    // The stage holds its own share of the record and of its input, both let go when it is
    // finalised (after its last region).
    auto* shared = new std::shared_ptr<State>(state_);
    // libvips' workers read the record from here on.
    passLibraryHandOff();
    g_object_set_data_full(G_OBJECT(out), "quilimage-decode-watch", shared, release);
    g_object_set_data_full(G_OBJECT(out), "quilimage-decode-watch-input", g_object_ref(in), g_object_unref);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
        vips_image_generate(out, vips_start_one, generate, vips_stop_one, in, shared) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

bool VipsDecodeWatch::failed() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

std::string VipsDecodeWatch::message() const {
    std::lock_guard lock(state_->mutex);
    return state_->message;
}

void VipsDecodeWatch::noteFailure(const std::string& message) const { state_->note(message); }

void VipsDecodeWatch::interrupt() const { state_->interruption.request_stop(); }

bool VipsDecodeWatch::interrupted() const { return state_->interruption.stop_requested(); }

std::stop_token VipsDecodeWatch::interruption() const { return state_->interruption.get_token(); }

void VipsDecodeWatch::holdWhileInUse(std::shared_ptr<const void> resource) const {
    std::lock_guard lock(state_->mutex);
    state_->held = std::move(resource);
}

void VipsDecodeWatch::check() const {
    if (state_->interruption.stop_requested()) {
        throw vips::VError("the write was stopped");
    }
    std::lock_guard lock(state_->mutex);
    if (state_->failed) {
        throw vips::VError(state_->message.empty() ? "the picture did not decode" : state_->message);
    }
}

} // namespace quilimage
