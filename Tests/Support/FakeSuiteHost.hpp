/*
 * Stands in for the suite registry's desktop host. FakeSuiteHost answers runningApplications from
 * a list the test sets, records every activate and open call and the thread of every query, and
 * hands copies of these records back through its readers. Every member takes the one mutex, so the
 * registry may call from any thread while the test reads. ScopedSuiteHost installs a host when it
 * is made and installs nullptr when it ends.
 */
#pragma once

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quiltest {

// A desktop for the suite registry: tests say what runs and read back what was activated or
// opened. Installed as the process-wide host for the lifetime of a ScopedSuiteHost.
class FakeSuiteHost final : public quilkit::QuilSuiteHost {
public:
    std::vector<quilkit::QuilSuiteRunningApp> runningApplications() const override {
        std::lock_guard guard(lock_);
        // askedFrom_ is mutable so that this const override can record the caller's thread under
        // the same lock.
        askedFrom_.push_back(std::this_thread::get_id());
        return running_;
    }
    bool activate(const quilkit::QuilSuiteRunningApp& app) override {
        std::lock_guard guard(lock_);
        activated_.push_back(app);
        // Always true: the call is only recorded.
        return true;
    }
    bool open(const std::filesystem::path& installed, bool activate) override {
        std::lock_guard guard(lock_);
        opened_.emplace_back(installed, activate);
        return true;
    }

    void setRunning(std::vector<quilkit::QuilSuiteRunningApp> running) {
        std::lock_guard guard(lock_);
        running_ = std::move(running);
    }
    std::vector<quilkit::QuilSuiteRunningApp> activated() const {
        std::lock_guard guard(lock_);
        return activated_;
    }
    std::vector<std::pair<std::filesystem::path, bool>> opened() const {
        std::lock_guard guard(lock_);
        return opened_;
    }
    // The threads that asked what runs, in order.
    std::vector<std::thread::id> askedFrom() const {
        std::lock_guard guard(lock_);
        return askedFrom_;
    }

private:
    mutable std::mutex lock_;
    std::vector<quilkit::QuilSuiteRunningApp> running_;
    std::vector<quilkit::QuilSuiteRunningApp> activated_;
    std::vector<std::pair<std::filesystem::path, bool>> opened_;
    mutable std::vector<std::thread::id> askedFrom_;
};

class ScopedSuiteHost {
public:
    explicit ScopedSuiteHost(std::shared_ptr<quilkit::QuilSuiteHost> host) { quilkit::QuilSuiteHost::install(std::move(host)); }
    // Leaves no host installed afterwards, not whichever host was installed before.
    ~ScopedSuiteHost() { quilkit::QuilSuiteHost::install(nullptr); }
    ScopedSuiteHost(const ScopedSuiteHost&) = delete;
    ScopedSuiteHost& operator=(const ScopedSuiteHost&) = delete;
};

} // namespace quiltest
