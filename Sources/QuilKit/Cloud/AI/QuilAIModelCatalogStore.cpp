/*
 * Keeps the store's fields in a shared State so that jobs posted to the main executor and the
 * detached worker thread in refresh() can outlive the store object. refresh() sets the busy flag,
 * then on a worker thread asks the registry for the current pair, the synchronised pair and,
 * optionally, the local models. Each result is posted back to the executor, where publish()
 * assigns the field and calls the observers. The last posted job clears the busy flag and runs the
 * completion, so isSyncing turns false only after every earlier result has been published.
 * Observers sit in a map keyed by increasing ids, so they are called in the order they were added.
 */
#include "QuilKit/Cloud/AI/QuilAIModelCatalogStore.hpp"

#include <map>
#include <thread>

namespace quilkit {

using Field = QuilAIModelCatalogStore::Field;

// enable_shared_from_this lets onMain and the worker thread hold strong references. Destroying the
// store then only drops its own reference, and pending jobs still find a live State.
struct QuilAIModelCatalogStore::State : std::enable_shared_from_this<State> {
    // Fixed at construction; any thread.
    std::shared_ptr<QuilAIModelRegistry> registry;
    std::shared_ptr<QuilExecutor> executor;
    std::string ollamaBaseURL;
    std::string lmStudioBaseURL;

    // Main executor only.
    QuilAIModelCatalogDocument document;
    QuilAIModelSyncMeta meta;
    std::vector<QuilAIDiscoveredLocalModel> discoveredLocalModels;
    bool isSyncing = false;
    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextObserver = 1;

    // The field is assigned before any observer runs, so an observer that reads the store sees the
    // new value. Every publish notifies every observer, even when the new value equals the old
    // one.
    template <typename T> void publish(T& field, T value, Field which) {
        field = std::move(value);
        // A copy: an observer may add or remove observers.
        const auto current = observers;
        for (const auto& [id, observer] : current) {
            observer(which);
        }
    }

    // The captured shared pointer keeps State alive until the posted job has run.
    void onMain(std::function<void(State&)> work) {
        executor->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
    }
};

QuilAIModelCatalogStore::QuilAIModelCatalogStore(std::shared_ptr<QuilAIModelRegistry> registry,
                                                 std::shared_ptr<QuilExecutor> executor, std::string ollamaBaseURL,
                                                 std::string lmStudioBaseURL)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.registry = std::move(registry);
    s.executor = std::move(executor);
    s.ollamaBaseURL = std::move(ollamaBaseURL);
    s.lmStudioBaseURL = std::move(lmStudioBaseURL);
    // Only the bundled resource is read here. If it is missing or does not decode,
    // loadBundledFallback returns a document with no models.
    s.document = QuilAIModelRegistry::loadBundledFallback();
    s.meta.sourceUrl = std::string(QuilAIModelRegistry::defaultCatalogURL);
    s.meta.origin = QuilAICatalogOrigin::bundled;
}

QuilAIModelCatalogStore::~QuilAIModelCatalogStore() = default;

std::shared_ptr<QuilAIModelCatalogStore> QuilAIModelCatalogStore::shared() {
    // A function-local static, so it is created once on first use, and C++ makes that
    // initialisation thread-safe.
    static const auto store = std::make_shared<QuilAIModelCatalogStore>(QuilAIModelRegistry::shared());
    return store;
}

std::uint64_t QuilAIModelCatalogStore::addObserver(Observer observer) {
    // Ids start at 1 and are never reused. Removing an id twice, or an id that was never handed
    // out, erases nothing.
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return id;
}

void QuilAIModelCatalogStore::removeObserver(std::uint64_t id) { state_->observers.erase(id); }

const QuilAIModelCatalogDocument& QuilAIModelCatalogStore::document() const { return state_->document; }
const QuilAIModelSyncMeta& QuilAIModelCatalogStore::meta() const { return state_->meta; }
const std::vector<QuilAIDiscoveredLocalModel>& QuilAIModelCatalogStore::discoveredLocalModels() const {
    return state_->discoveredLocalModels;
}
bool QuilAIModelCatalogStore::isSyncing() const { return state_->isSyncing; }
const std::shared_ptr<QuilAIModelRegistry>& QuilAIModelCatalogStore::registry() const { return state_->registry; }

void QuilAIModelCatalogStore::refresh(bool force, bool discoverLocal, Completion completion) {
    State& s = *state_;
    if (s.isSyncing) {
        if (completion) {
            completion();
        }
        return;
    }
    // The flag is set before the worker starts. A second refresh() on the main executor in the
    // meantime sees it and returns at once.
    s.publish(s.isSyncing, true, Field::isSyncing);
    // The executor runs the posted jobs in order, so the views see the pairs in the order made.
    std::thread([self = state_->shared_from_this(), force, discoverLocal, completion = std::move(completion)] {
        // Document and meta go out in one posted job, so observers never see a document next to a
        // meta from a different step. The document is always published before its meta.
        const auto publishPair = [&self](QuilAIModelCatalogDocument document, QuilAIModelSyncMeta meta) {
            self->onMain([document = std::move(document), meta = std::move(meta)](State& s) mutable {
                s.publish(s.document, std::move(document), Field::document);
                s.publish(s.meta, std::move(meta), Field::meta);
            });
        };
        auto current = self->registry->loadCurrent();
        publishPair(std::move(current.document), std::move(current.meta));
        // syncIfNeeded calls loadCurrent again, which returns the pair the first call already kept
        // in memory.
        auto synced = self->registry->syncIfNeeded(force);
        publishPair(std::move(synced.document), std::move(synced.meta));
        if (discoverLocal) {
            auto models = self->registry->discoverLocalModels(self->ollamaBaseURL, self->lmStudioBaseURL);
            self->onMain([models = std::move(models)](State& s) mutable {
                s.publish(s.discoveredLocalModels, std::move(models), Field::discoveredLocalModels);
            });
        }
        // Posted last, and the executor runs jobs in order, so isSyncing is cleared and the
        // completion runs only after all earlier publishes.
        self->onMain([completion](State& s) {
            s.publish(s.isSyncing, false, Field::isSyncing);
            if (completion) {
                completion();
            }
        });
    }).detach();
}

} // namespace quilkit
