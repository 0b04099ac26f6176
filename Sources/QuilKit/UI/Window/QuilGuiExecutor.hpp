#pragma once

#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <functional>

namespace quilkit {

// The main executor of a Qt program: jobs run on the GUI thread, queued behind the events already
// waiting there. Without a QCoreApplication a job has nowhere to run and is dropped. Any thread.
class QuilGuiExecutor final : public QuilExecutor {
public:
    void post(std::function<void()> job) override;
    bool isCurrent() const override;

    // Makes a QuilGuiExecutor the process-wide main executor (QuilMainExecutor) unless one
    // already is, so the suite's services hand their handlers to the GUI thread. Idempotent; the
    // suite widgets call it when they are made. Any thread.
    static void installAsMain();
};

} // namespace quilkit
