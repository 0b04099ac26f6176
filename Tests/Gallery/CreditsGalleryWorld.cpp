/*
 * Builds credits worlds for the gallery pages and keeps each one in a function-local static list
 * until releaseAll empties it. Each world sets up an account manager that keeps its token in a
 * temporary folder and calls the fake gateway's URL. A store on top of it queues its work on a
 * manual executor, which runs nothing until runUntil drains it between Qt event passes. signIn
 * sets the gateway's profile and saves a token, then refreshes, so the store holds that profile
 * before a page is drawn.
 */
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"

#include <QCoreApplication>

#include <chrono>
#include <thread>
#include <vector>

namespace quilgallery {

namespace {

std::vector<std::unique_ptr<CreditsGalleryWorld>>& worlds() {
    static std::vector<std::unique_ptr<CreditsGalleryWorld>> made;
    return made;
}

} // namespace

CreditsGalleryWorld& CreditsGalleryWorld::make() {
    worlds().push_back(std::unique_ptr<CreditsGalleryWorld>(new CreditsGalleryWorld));
    return *worlds().back();
}

void CreditsGalleryWorld::releaseAll() { worlds().clear(); }

// Relies on declaration order: folder_ and gateway_ are built before manager_ reads the folder
// path and the gateway URL, and executor_ is built before store_ takes it.
CreditsGalleryWorld::CreditsGalleryWorld()
    : manager_(std::make_shared<quilkit::QuilCreditsAccountManager>(
          std::filesystem::path(folder_.filePath(QStringLiteral("account")).toStdString()), std::nullopt, gateway_.url(),
          std::make_shared<quilkit::QuilCurlHttpSession>())),
      executor_(std::make_shared<quilkit::QuilManualExecutor>()),
      store_(std::make_unique<quilkit::QuilCreditsAccountStore>(manager_, executor_)) {}

CreditsGalleryWorld::~CreditsGalleryWorld() { store_->cancelPendingSignIn(); }

// Each pass drains the queue, pumps Qt events, then checks done, polling every 2 ms. Once done
// holds, one more drain and pump let work that the finished step queued land before returning.
bool CreditsGalleryWorld::runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        executor_->drain();
        QCoreApplication::processEvents();
        if (done()) {
            executor_->drain();
            QCoreApplication::processEvents();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void CreditsGalleryWorld::signIn(const std::string& profileJson) {
    gateway_.setProfile(profileJson);
    manager_->saveToken("gallery-token");
    refresh();
}

void CreditsGalleryWorld::refresh() {
    bool done = false;
    store_->refresh([&done] { done = true; });
    runUntil([&done] { return done; });
}

} // namespace quilgallery
