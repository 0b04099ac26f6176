#pragma once

#include "HttpSupport/FakeCreditsGateway.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "Support/TestEnvironment.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quiltest {

// A credits store on the fake gateway (127.0.0.1) with a temporary account folder. The store's
// "main executor" is drained on the test's own (GUI) thread by pump(), so a test decides when
// the store's results arrive, and the views see them as they would on the GUI thread.
struct CreditsViewFixture : ::testing::Test {
    TempDir dir;
    FakeCreditsGateway gateway;
    std::shared_ptr<quilkit::QuilCreditsAccountManager> manager = std::make_shared<quilkit::QuilCreditsAccountManager>(
        dir / "account", std::nullopt, gateway.url(), std::make_shared<quilkit::QuilCurlHttpSession>());
    std::shared_ptr<quilkit::QuilManualExecutor> executor = std::make_shared<quilkit::QuilManualExecutor>();
    std::unique_ptr<quilkit::QuilCreditsAccountStore> store =
        std::make_unique<quilkit::QuilCreditsAccountStore>(manager, executor);
    std::mutex openedLock;
    std::vector<std::string> openedPages;

    void SetUp() override {
        quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
        quilkit::QuilUrlOpener::setHandler([this](const std::string& url) {
            std::lock_guard guard(openedLock);
            openedPages.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        store->cancelPendingSignIn();
        pump();
        quilkit::QuilUrlOpener::setHandler({});
    }
    // A worker still running when the test ends (a cancelled sign-in waking up, a refresh) holds
    // the store's state and posts its result to `executor` after the last pump; left queued, that
    // result would keep the state alive, and the state the executor: a leak. So the store goes
    // first and its late results run until nothing but this fixture holds the executor.
    ~CreditsViewFixture() override {
        store.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (executor.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            executor->drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<std::string> opened() {
        std::lock_guard guard(openedLock);
        return openedPages;
    }

    // Runs the store's queued work, then the Qt events it caused (queued view updates).
    void pump() {
        for (int round = 0; round < 3; ++round) {
            executor->drain();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Saves a token and refreshes against `profileJson`; the views then show that account.
    void signIn(const std::string& profileJson) {
        gateway.setProfile(profileJson);
        manager->saveToken("tok");
        refresh();
        ASSERT_TRUE(store->isSignedIn());
    }
    void refresh() {
        bool done = false;
        store->refresh([&done] { done = true; });
        ASSERT_TRUE(pumpUntil([&done] { return done; }));
        pump();
    }
};

} // namespace quiltest
