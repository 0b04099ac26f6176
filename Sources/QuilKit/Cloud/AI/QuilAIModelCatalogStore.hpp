#pragma once

#include "QuilKit/Cloud/AI/QuilAIModelRegistry.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quilkit {

// The catalog as the AI settings views see it: the current document, its sync record, the
// models found on local servers and a busy flag.
//
// Confined to the main executor given at construction: every member is called there, and each
// change of a published field is made there, followed at once by a call of the observers with
// the field that changed. The registry's blocking work runs on a worker thread. Never fails:
// the registry falls back to the last good catalog.
class QuilAIModelCatalogStore {
public:
    enum class Field { document, meta, discoveredLocalModels, isSyncing };
    using Observer = std::function<void(Field)>;
    using Completion = std::function<void()>;

    static constexpr std::string_view defaultOllamaBaseURL = "http://127.0.0.1:11434";
    static constexpr std::string_view defaultLMStudioBaseURL = "http://127.0.0.1:1234/v1";

    // Starts with the fallback document, a `bundled` meta naming the built-in catalog address,
    // no local models, and idle; reads only the fallback resource and sends nothing. The two
    // addresses are where refresh() looks for local model servers.
    explicit QuilAIModelCatalogStore(std::shared_ptr<QuilAIModelRegistry> registry,
                                     std::shared_ptr<QuilExecutor> executor = QuilMainExecutor::shared(),
                                     std::string ollamaBaseURL = std::string(defaultOllamaBaseURL),
                                     std::string lmStudioBaseURL = std::string(defaultLMStudioBaseURL));
    ~QuilAIModelCatalogStore();
    QuilAIModelCatalogStore(const QuilAIModelCatalogStore&) = delete;
    QuilAIModelCatalogStore& operator=(const QuilAIModelCatalogStore&) = delete;

    // The process-wide store over QuilAIModelRegistry::shared() on the main executor; any thread.
    static std::shared_ptr<QuilAIModelCatalogStore> shared();

    // Returns an id for removeObserver().
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    const QuilAIModelCatalogDocument& document() const;
    const QuilAIModelSyncMeta& meta() const;
    const std::vector<QuilAIDiscoveredLocalModel>& discoveredLocalModels() const;
    bool isSyncing() const;
    const std::shared_ptr<QuilAIModelRegistry>& registry() const;

    // Publishes the current pair, then the synchronised one, then (with `discoverLocal`) the
    // local models, and returns to idle; the completion runs on the main executor afterwards.
    // While a refresh runs, returns at once (calling the completion at once) and changes nothing.
    void refresh(bool force, bool discoverLocal, Completion completion = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quilkit
