#pragma once

#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/AI/QuilAIModelCatalogDocument.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The rules every model choice of the AI settings card goes through: which row the configuration
// uses, which rows the quick picks offer, and the complete configuration a chosen row writes.
// Pure; any thread.
struct QuilModelSelection {
    using Rows = std::vector<QuilUnifiedModelRowItem>;

    // The configured model, trimmed and lower-cased, equals the row's API model id, id or Ollama
    // tag (each lower-cased).
    static bool isRowSelected(const QuilUnifiedModelRowItem& row, const QuilAIConfig& config);

    // The first candidate (in candidate order) that some row's id or API model id equals,
    // ignoring case; that row, else none.
    static std::optional<QuilUnifiedModelRowItem> firstRow(const std::vector<std::string>& candidates, const Rows& rows);
    static std::optional<QuilUnifiedModelRowItem> autoRow(const Rows& rows);
    static std::optional<QuilUnifiedModelRowItem> fastRow(const Rows& rows);
    static std::optional<QuilUnifiedModelRowItem> capableRow(const Rows& rows);
    // The first installed local row, else the first local fallback candidate.
    static std::optional<QuilUnifiedModelRowItem> freeLocalRow(const Rows& rows);

    // The display name of the first selected row; else the configured model as stored; else
    // "Lumigrove Auto".
    static std::string activeModelName(const Rows& rows, const QuilAIConfig& config);

    // The configuration that choosing `row` writes in one go. A local server's address from the
    // catalog is used only when it is a loopback address, and a cloud provider's only when it is
    // https: otherwise a downloaded catalog would choose where prompts and keys go.
    static QuilAIConfig apply(const QuilUnifiedModelRowItem& row, const QuilAIConfig& current,
                              const QuilAIModelCatalogDocument& document);

    static constexpr std::string_view ollamaChatURL = "http://127.0.0.1:11434/api/chat";
    static constexpr std::string_view defaultLocalBaseURL = "http://127.0.0.1:1234/v1";
    static constexpr std::string_view defaultChatPath = "/chat/completions";
};

} // namespace quilkit
