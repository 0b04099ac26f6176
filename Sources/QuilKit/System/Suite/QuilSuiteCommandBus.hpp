#pragma once

#include "QuilKit/System/Platform/QuilDistributedNotificationCenter.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandEnvelope.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandKind.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandResult.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// How one suite application asks another to do something, and how it receives such requests.
// A command goes by the target's command-line tool (headless kinds that have one), else by a
// command file plus the command notification to the running target, else by launching the target,
// which finds its file when it starts listening.
//
// Wire form shared with every suite application:
// - command file: <base>/Commands/<target raw value lower-cased>-cmd.json, one pending command per
//   target (a newer one replaces it), the JSON of QuilSuiteCommandEnvelope; the default base is
//   QuilPaths::applicationSupport()/SuiteTelemetry. The folders are made 0700 and the files 0600:
//   payloads may carry credentials. A folder of this user that others may write to is made 0700
//   again before use; another user's folder is not used at all. A command file is read only when
//   it is a regular file of this user of at most 64 KiB (see QuilSuiteSharedFiles).
// - command notification "com.lumigrove.suite.command.<target raw value lower-cased>" and the
//   data-changed notification "com.lumigrove.suite.datachanged.<raw value lower-cased>", both on
//   QuilDistributedNotificationCenter.
//
// Nothing here throws: failures become false, nothing, or a result with exit code 1, 2 or 127.
// The bus's own state never changes, so every member may be called from any thread; execute()
// and send() block and belong off the GUI thread where a tool may run. Handlers run on the main
// executor given at construction (QuilMainExecutor::shared() when none). Hold a bus in a
// std::shared_ptr: a listener holds it weakly.
class QuilSuiteCommandBus : public std::enable_shared_from_this<QuilSuiteCommandBus> {
public:
    using Date = std::chrono::system_clock::time_point;
    using Observation = QuilDistributedNotificationCenter::Observation;

    // `baseDirectory` absent: QuilPaths::applicationSupport()/SuiteTelemetry. Nothing is created
    // until a command is written.
    explicit QuilSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                 std::shared_ptr<QuilExecutor> mainExecutor = nullptr);
    virtual ~QuilSuiteCommandBus() = default;

    // The process-wide bus, made on first use.
    static std::shared_ptr<QuilSuiteCommandBus> shared();

    // "com.lumigrove.suite.command." + the raw value lower-cased.
    static std::string notificationName(QuilSuiteApp app);

    const std::filesystem::path& commandsDirectory() const { return commandsDirectory_; }
    std::filesystem::path commandFile(QuilSuiteApp app) const;

    // Stores `envelope` as its target's pending command (atomically); true when written.
    bool enqueue(const QuilSuiteCommandEnvelope& envelope) const;

    // The pending command of `app` when it decodes, names `app` as its target and is at most
    // `maxAgeSeconds` away from `now` (either way, bound included). peek leaves the file alone;
    // consume takes it first (so a command written meanwhile is never lost), then reads and
    // deletes it, whatever it holds.
    std::optional<QuilSuiteCommandEnvelope> peekPendingCommand(QuilSuiteApp app, Date now, double maxAgeSeconds) const;
    std::optional<QuilSuiteCommandEnvelope> consumePendingCommand(QuilSuiteApp app, Date now,
                                                                  double maxAgeSeconds) const;

    // Delivers `app`'s commands to `handler` on the main executor: at every command notification,
    // and once about 0.35 s from now (a command written before the listener existed, such as the
    // one the application was launched for). Commands older than 25 s are dropped. Ending the
    // returned observation stops the notifications; the delayed pick-up still runs once.
    Observation startListening(QuilSuiteApp app, std::function<void(const QuilSuiteCommandEnvelope&)> handler);

    // Calls `handler` on the main executor whenever `app` announces that its data changed.
    Observation observeDataChanged(QuilSuiteApp app, std::function<void()> handler);

    // Delivers one command and reports how: the tool's own result for a headless kind with a tool
    // (also when it failed or timed out), else a result of the bus (exit codes 0, 1, 2, 127; a
    // tool found but not trusted is named in the 127 summary when the sibling does not run).
    // Blocks while a tool runs.
    QuilSuiteCommandResult execute(QuilSuiteCommandKind kind, QuilSuiteApp from, QuilSuiteApp to,
                                   std::optional<std::int32_t> targetPID = std::nullopt,
                                   std::optional<std::string> targetName = std::nullopt,
                                   std::optional<std::string> payload = std::nullopt, bool launchIfNeeded = true,
                                   bool bringToFront = true,
                                   const std::vector<std::string>& extraCLISearchDirectories = {},
                                   double timeoutSeconds = 45) const;

    // Hands one command to a means of delivery without waiting for a tool (which then runs on a
    // thread of its own, its outcome dropped); true when handed over.
    bool send(QuilSuiteCommandKind kind, QuilSuiteApp from, QuilSuiteApp to,
              std::optional<std::int32_t> targetPID = std::nullopt, std::optional<std::string> targetName = std::nullopt,
              std::optional<std::string> payload = std::nullopt, bool launchIfNeeded = true,
              bool bringToFront = true) const;

private:
    QuilSuiteCommandEnvelope makeEnvelope(QuilSuiteCommandKind kind, QuilSuiteApp from, QuilSuiteApp to,
                                          std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                          std::optional<std::string> payload) const;
    bool foldersArePrivate() const;
    std::optional<QuilSuiteCommandEnvelope> accept(const std::string& bytes, QuilSuiteApp app, Date now,
                                                   double maxAgeSeconds) const;
    void deliverPending(QuilSuiteApp app,
                        const std::shared_ptr<std::function<void(const QuilSuiteCommandEnvelope&)>>& handler) const;
    std::shared_ptr<QuilExecutor> executor() const;

    std::filesystem::path commandsDirectory_;
    std::shared_ptr<QuilExecutor> mainExecutor_;
};

} // namespace quilkit
