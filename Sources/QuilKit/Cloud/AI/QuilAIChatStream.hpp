#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quilkit {

// The answer of a streamed chat request, piece by piece, produced by a thread of its own that
// QuilAIClient::completeStreaming starts. Pieces are non-empty and come in arrival order,
// untrimmed; the caller joins them. The producer waits while a few MiB of pieces are unread.
//
// next() and cancel() may be called from any thread (one consumer at a time). Call next() away
// from the main executor: the producer may wait there to report the credits balance.
class QuilAIChatStream {
public:
    // Blocks for the next piece; absent at the end of the answer and after cancel(). Throws the
    // stream's failure (QuilAIClientError, QuilHttpError, ...) once the pieces before it are read.
    std::optional<std::string> next();
    // Stops the transfer at once; next() then returns absent. No balance is reported.
    void cancel();

    QuilAIChatStream(QuilAIChatStream&&) noexcept = default;
    QuilAIChatStream& operator=(QuilAIChatStream&&) noexcept;
    // Cancels a stream that is still running.
    ~QuilAIChatStream();

    struct State;
    explicit QuilAIChatStream(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

} // namespace quilkit
