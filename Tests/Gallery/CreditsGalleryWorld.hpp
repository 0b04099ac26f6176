#pragma once

// A credits account for the gallery's pages: a store on a fake gateway (127.0.0.1) with a
// temporary account folder, brought into the wanted state before the page is drawn. Worlds live
// until the gallery has drawn its last page, so the views never outlive their store.

#include "HttpSupport/FakeCreditsGateway.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace quilgallery {

class CreditsGalleryWorld {
public:
    // A new world, kept alive until the program ends.
    static CreditsGalleryWorld& make();
    // Ends every world while the program still runs: a fake gateway's server threads may still be
    // reading a request, and must not meet the HTTP library's statics torn down at exit.
    static void releaseAll();
    ~CreditsGalleryWorld();

    quilkit::QuilCreditsAccountStore& store() { return *store_; }
    quiltest::FakeCreditsGateway& gateway() { return gateway_; }

    // Signs in with the given /v1/me reply and waits for the store to show it.
    void signIn(const std::string& profileJson);
    // Reads the account once, so the views start from fresh data and do not refresh on show.
    void refresh();
    // Runs the store's queued work until `done` holds (or 10 s pass).
    bool runUntil(const std::function<bool()>& done);

private:
    CreditsGalleryWorld();

    QTemporaryDir folder_;
    quiltest::FakeCreditsGateway gateway_;
    std::shared_ptr<quilkit::QuilCreditsAccountManager> manager_;
    std::shared_ptr<quilkit::QuilManualExecutor> executor_;
    std::unique_ptr<quilkit::QuilCreditsAccountStore> store_;
};

} // namespace quilgallery
