#pragma once

#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace quiltest {

// A session that answers from a script and remembers every request it was asked to send.
// Applies the framework's request rules first, like the real session.
class FakeHttpSession final : public quilkit::QuilHttpSession {
public:
    using Script = std::function<quilkit::QuilHttpResponse(const quilkit::QuilHttpRequest&)>;

    explicit FakeHttpSession(Script script = {}) : script_(std::move(script)) {}

    quilkit::QuilHttpResponse perform(const quilkit::QuilHttpRequest& request, const BodySink& sink,
                                      std::stop_token) override {
        checkPolicy(request);
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        quilkit::QuilHttpResponse response = script_ ? script_(request) : quilkit::QuilHttpResponse{200, {}, ""};
        if (sink) {
            quilkit::QuilHttpResponse head = response;
            head.body.clear();
            if (!response.body.empty()) {
                sink(head, response.body);
            }
            return head;
        }
        return response;
    }

    std::vector<quilkit::QuilHttpRequest> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    Script script_;
    mutable std::mutex lock_;
    std::vector<quilkit::QuilHttpRequest> requests_;
};

} // namespace quiltest
