/*
 * Passes suite commands between sibling applications. A sender writes one JSON envelope per target
 * into a private "Commands" folder and posts a distributed notification named for the target. The
 * listener's handler, run on the bus's executor, claims that file by renaming it, checks it and
 * hands it on. Headless kinds first try the sibling's command-line tool through QuilSuiteCLIBridge
 * and fall back to the file only when the tool cannot run and the target is running. execute
 * reports a full result with a localized summary, while send only answers whether something was
 * dispatched.
 */
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"
#include "QuilKit/System/Suite/QuilSuiteSharedFiles.hpp"
#include "QuilKit/Utilities/QuilAtomicFile.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/SerialQueue.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quilkit {
namespace {

// Seconds a command may have waited before a listener consumes it; older envelopes are dropped,
// not delivered.
constexpr double listenerMaxAge = 25;
// How long after startListening the one catch-up read waits before it is posted to the executor.
constexpr auto listenerCatchUpDelay = std::chrono::milliseconds(350);

// One serial queue, created on first use, that only fires delayed catch-up items; the delivery
// itself still runs on the bus's executor.
SerialQueue& timerQueue() {
    static SerialQueue queue("com.lumigrove.suite.timers");
    return queue;
}

// Bus results never carry tool output, so standard output is always empty here.
QuilSuiteCommandResult busResult(bool succeeded, std::int32_t exitCode, std::string stderr,
                                 QuilSuiteCommandTransport transport, std::string summary) {
    return {succeeded, exitCode, "", std::move(stderr), std::move(transport), std::move(summary)};
}

} // namespace

// The folder is <base>/Commands when a base is given (standardized first), else <application
// support>/SuiteTelemetry/Commands. A null executor is allowed; executor() then falls back to the
// main one.
QuilSuiteCommandBus::QuilSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory,
                                         std::shared_ptr<QuilExecutor> mainExecutor)
    : commandsDirectory_((baseDirectory ? QuilPaths::standardized(*baseDirectory)
                                        : QuilPaths::applicationSupport() / "SuiteTelemetry") /
                         "Commands"),
      mainExecutor_(std::move(mainExecutor)) {}

// One bus, built on first call with the constructor's default arguments and held by a shared_ptr,
// which startListening's weak_from_this relies on.
std::shared_ptr<QuilSuiteCommandBus> QuilSuiteCommandBus::shared() {
    static const std::shared_ptr<QuilSuiteCommandBus> bus = std::make_shared<QuilSuiteCommandBus>();
    return bus;
}

// For a raw value "Atlas" this gives "com.lumigrove.suite.command.atlas"; sender and listener must
// derive the same name.
std::string QuilSuiteCommandBus::notificationName(QuilSuiteApp app) {
    return "com.lumigrove.suite.command." + UnicodeText::lowercased(app.rawValue());
}

// One file per target, so a newer command replaces an older one that was never read.
std::filesystem::path QuilSuiteCommandBus::commandFile(QuilSuiteApp app) const {
    return commandsDirectory_ / (UnicodeText::lowercased(app.rawValue()) + "-cmd.json");
}

std::shared_ptr<QuilExecutor> QuilSuiteCommandBus::executor() const {
    return mainExecutor_ ? mainExecutor_ : QuilMainExecutor::shared();
}

// Both the parent and the Commands folder must be private before anything is written. The atomic
// write with mode 0600 keeps a reader from seeing half a file. Any exception, from serializing or
// writing, turns into false.
bool QuilSuiteCommandBus::enqueue(const QuilSuiteCommandEnvelope& envelope) const {
    try {
        if (!QuilSuiteSharedFiles::makePrivateFolder(commandsDirectory_.parent_path()) ||
            !QuilSuiteSharedFiles::makePrivateFolder(commandsDirectory_)) {
            return false;
        }
        const std::string text = nlohmann::json(envelope).dump();
        QuilAtomicFile::write(commandFile(envelope.targetApp), text, 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Refuses bytes that do not parse as an envelope, envelopes addressed to another application, and
// ones older than maxAgeSeconds.
std::optional<QuilSuiteCommandEnvelope> QuilSuiteCommandBus::accept(const std::string& bytes, QuilSuiteApp app,
                                                                    Date now, double maxAgeSeconds) const {
    QuilSuiteCommandEnvelope envelope;
    try {
        envelope = nlohmann::json::parse(bytes).get<QuilSuiteCommandEnvelope>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A file under this target's name that names another target is not delivered.
    if (envelope.targetApp != app) {
        return std::nullopt;
    }
    // Written so that NaN (an age that cannot be compared) is refused too.
    if (!(QuilSuiteLiveness::secondsApart(envelope.timestamp, now) <= maxAgeSeconds)) {
        return std::nullopt;
    }
    return envelope;
}

// Both folder levels are checked, the same two that enqueue creates.
bool QuilSuiteCommandBus::foldersArePrivate() const {
    return QuilSuiteSharedFiles::isPrivateFolder(commandsDirectory_.parent_path()) &&
           QuilSuiteSharedFiles::isPrivateFolder(commandsDirectory_);
}

// Reads without removing, so the command stays for a later consume; a concurrent consume may take
// it first.
std::optional<QuilSuiteCommandEnvelope> QuilSuiteCommandBus::peekPendingCommand(QuilSuiteApp app, Date now,
                                                                                double maxAgeSeconds) const {
    if (!foldersArePrivate()) {
        return std::nullopt;
    }
    const auto record = QuilSuiteSharedFiles::readRecord(commandFile(app));
    if (!record.isOk()) {
        return std::nullopt;
    }
    return accept(record.bytes, app, now, maxAgeSeconds);
}

std::optional<QuilSuiteCommandEnvelope> QuilSuiteCommandBus::consumePendingCommand(QuilSuiteApp app, Date now,
                                                                                   double maxAgeSeconds) const {
    // A folder that others could write to may hold a command that no suite application wrote.
    if (!foldersArePrivate()) {
        return std::nullopt;
    }
    // Claim first: reading and then deleting the shared name would delete a command that a
    // sender wrote in between, unread.
    const auto file = commandFile(app);
    // For "atlas-cmd.json" the claim name is ".atlas-cmd.json.claimed-XXXXXX" in the same folder,
    // so the rename stays on one filesystem. mkostemp replaces the X's and creates the file,
    // reserving a unique name.
    std::string claimed = (commandsDirectory_ / ("." + file.filename().string() + ".claimed-XXXXXX")).string();
    {
        const int placeholder = ::mkostemp(claimed.data(), O_CLOEXEC);
        if (placeholder < 0) {
            return std::nullopt;
        }
        ::close(placeholder);
    }
    // rename atomically swaps the command in over the placeholder. When there is no pending
    // command this fails, and the placeholder is removed.
    if (::rename(file.c_str(), claimed.c_str()) != 0) {
        ::unlink(claimed.c_str());
        return std::nullopt;
    }
    const auto record = QuilSuiteSharedFiles::readRecord(claimed);
    // Only a read that failed outright is put back; every other failure is discarded below.
    if (record.status == QuilSuiteSharedFiles::Record::Status::unreadable) {
        // Put it back unless a newer command took the name meanwhile.
        if (::renameat2(AT_FDCWD, claimed.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
            ::unlink(claimed.c_str());
        }
        return std::nullopt;
    }
    // A refused one (a link, a FIFO, another user's file, too large) goes like a rejected one.
    ::unlink(claimed.c_str());
    if (!record.isOk()) {
        return std::nullopt;
    }
    return accept(record.bytes, app, now, maxAgeSeconds);
}

// Consumes with the current time and the 25 s limit and calls the handler on the calling thread;
// both callers post this onto the executor.
void QuilSuiteCommandBus::deliverPending(
    QuilSuiteApp app, const std::shared_ptr<std::function<void(const QuilSuiteCommandEnvelope&)>>& handler) const {
    if (auto envelope = consumePendingCommand(app, std::chrono::system_clock::now(), listenerMaxAge)) {
        (*handler)(*envelope);
    }
}

// Notifications carry no data and only trigger a consume of the file. The bus is held weakly, so
// neither the observation nor the timer keeps it alive. The handler is shared by the notification
// closure and the catch-up closure.
QuilSuiteCommandBus::Observation
QuilSuiteCommandBus::startListening(QuilSuiteApp app, std::function<void(const QuilSuiteCommandEnvelope&)> handler) {
    auto shared = std::make_shared<std::function<void(const QuilSuiteCommandEnvelope&)>>(std::move(handler));
    std::weak_ptr<QuilSuiteCommandBus> weak = weak_from_this();
    auto observation = QuilDistributedNotificationCenter::shared().observe(
        notificationName(app), [weak, app, shared](const std::string&, const std::string&) {
            if (auto bus = weak.lock()) {
                // The posted item holds the bus strongly, so once posted it runs even if the last
                // other owner lets go.
                bus->executor()->post([bus, app, shared] { bus->deliverPending(app, shared); });
            }
        });
    // The command a sibling was launched for was written before anyone listened.
    auto catchUp = std::make_shared<SerialQueue::WorkItem>([weak, app, shared] {
        if (auto bus = weak.lock()) {
            // Captures the weak pointer again, so a bus that goes away before the item runs is
            // skipped, not kept alive.
            bus->executor()->post([weak, app, shared] {
                if (auto bus = weak.lock()) {
                    bus->deliverPending(app, shared);
                }
            });
        }
    });
    timerQueue().asyncAfter(listenerCatchUpDelay, catchUp);
    return observation;
}

// Captures the executor given at construction, not the bus. When that is null, the main executor
// is looked up at each notification.
QuilSuiteCommandBus::Observation QuilSuiteCommandBus::observeDataChanged(QuilSuiteApp app, std::function<void()> handler) {
    auto chosen = mainExecutor_;
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    return QuilDistributedNotificationCenter::shared().observe(
        QuilSuiteCLIBridge::dataChangedNotificationName(app), [chosen, shared](const std::string&, const std::string&) {
            (chosen ? chosen : QuilMainExecutor::shared())->post([shared] { (*shared)(); });
        });
}

// A fresh random identifier and the current time; accept measures the command's age from this
// timestamp.
QuilSuiteCommandEnvelope QuilSuiteCommandBus::makeEnvelope(QuilSuiteCommandKind kind, QuilSuiteApp from,
                                                           QuilSuiteApp to, std::optional<std::int32_t> targetPID,
                                                           std::optional<std::string> targetName,
                                                           std::optional<std::string> payload) const {
    return {Uuid::random(), std::chrono::system_clock::now(), from, to, kind, targetPID, std::move(targetName),
            std::move(payload)};
}

// Order of attempts: check the process id; for headless kinds try the tool, then the running
// target's file. Otherwise deliver to a running target, else launch an installed one with the file
// already written.
QuilSuiteCommandResult QuilSuiteCommandBus::execute(QuilSuiteCommandKind kind, QuilSuiteApp from, QuilSuiteApp to,
                                                    std::optional<std::int32_t> targetPID,
                                                    std::optional<std::string> targetName,
                                                    std::optional<std::string> payload, bool launchIfNeeded,
                                                    bool bringToFront,
                                                    const std::vector<std::string>& extraCLISearchDirectories,
                                                    double timeoutSeconds) const {
    const std::string K = kind.rawValue();
    const std::string T = to.rawValue();
    // A process id of 0, 1 or below is refused with exit code 2 before any envelope is built or
    // sent.
    if (targetPID && *targetPID <= 1) {
        return busResult(false, 2, "Invalid target PID.", QuilSuiteCommandTransport::none(),
                         quilText("Invalid target process ID.", "Geçersiz hedef süreç kimliği."));
    }
    const auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    auto& center = QuilDistributedNotificationCenter::shared();

    // runCLI returns nothing only when the envelope has no command line or no tool is found. A
    // tool that ran and failed is returned as is.
    if (kind.isHeadlessFeature()) {
        if (auto result = QuilSuiteCLIBridge::runCLI(envelope, extraCLISearchDirectories, timeoutSeconds)) {
            return *result;
        }
        // With no usable tool and no running target, nothing can carry the command.
        if (!to.isRunning()) {
            // A tool that is there but may not be run is named, so that the user can act on it.
            if (const auto call = QuilSuiteCLIBridge::invocation(envelope)) {
                const auto search = call->targetApp.cliSearch(extraCLISearchDirectories);
                // The untrusted text names the invocation's sibling, whose tool would have run,
                // rather than the envelope's target.
                if (const auto untrusted = search.untrustedText(call->targetApp)) {
                    return busResult(false, 127, *search.untrustedText(call->targetApp, true) + " " + T + " is not running.",
                                     QuilSuiteCommandTransport::none(),
                                     quilText(*untrusted + " " + T + " is not running.",
                                              *untrusted + " " + T + " arka planda çalışmıyor."));
                }
            }
            return busResult(false, 127, T + " CLI is unavailable and " + T + " is not running.",
                             QuilSuiteCommandTransport::none(),
                             quilText(T + " CLI not found and app is not running in background.",
                                      T + " CLI bulunamadı ve arka planda çalışmıyor."));
        }
        // A running target gets the file and a notification; a failed write is reported over the
        // live transport.
        if (!enqueue(envelope)) {
            return busResult(false, 1, "Failed to enqueue silent IPC command.", QuilSuiteCommandTransport::liveDaemon(),
                             quilText("Failed to send command to " + T + ".", T + " uygulamasına komut gönderilemedi."));
        }
        center.post(notificationName(to));
        return busResult(true, 0, "", QuilSuiteCommandTransport::liveDaemon(),
                         quilText("Sent " + K + " silently to running " + T + ".",
                                  T + " arka plan işlemine sessizce iletildi."));
    }

    // Activation only applies to kinds that open a window and only when bringing to front was
    // asked for.
    const bool activate = bringToFront && kind.executionStyle() == QuilSuiteCommandExecutionStyle::openUI;
    auto dispatched = [&](QuilSuiteCommandTransport transport) {
        return busResult(true, 0, "", std::move(transport),
                         quilText("Dispatched " + K + " to " + T + ".", T + " uygulamasına iletildi."));
    };
    // Also returned when writing the file fails for a running target or when an installed target
    // has no location.
    const auto notInstalled = busResult(false, 1, T + " is not installed or unavailable.",
                                        QuilSuiteCommandTransport::none(),
                                        quilText(T + " is not installed.", T + " kurulu değil."));
    if (to.isRunning()) {
        if (!enqueue(envelope)) {
            return notInstalled;
        }
        center.post(notificationName(to));
        if (activate) {
            to.launch();
        }
        return dispatched(QuilSuiteCommandTransport::liveDaemon());
    }
    // Launch needs permission, an installed target and a written file, since the launched sibling
    // picks the file up in its catch-up read.
    if (launchIfNeeded && to.isInstalled() && enqueue(envelope)) {
        const auto installed = to.installedURL();
        if (!installed) {
            return notInstalled;
        }
        // No notification: the launched sibling picks the file up when it starts listening.
        QuilSuiteHost::shared()->open(*installed, activate);
        return dispatched(QuilSuiteCommandTransport::launched());
    }
    return notInstalled;
}

// Same routing as execute but never blocks on a tool, and it only reports whether something was
// dispatched.
bool QuilSuiteCommandBus::send(QuilSuiteCommandKind kind, QuilSuiteApp from, QuilSuiteApp to,
                               std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                               std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) const {
    if (targetPID && *targetPID < 2) {
        return false;
    }
    const auto envelope = makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    auto& center = QuilDistributedNotificationCenter::shared();

    if (kind.isHeadlessFeature()) {
        // The tool that would run is the invocation's sibling's: checking the target's instead
        // would answer true and deliver nothing when the two differ.
        const auto call = QuilSuiteCLIBridge::invocation(envelope);
        // Only the default search directories are checked, the same ones the background run uses.
        if (call && call->targetApp.cliExecutableURL({})) {
            // The tool runs on a detached thread with a 45 s limit, and its result is discarded.
            std::thread([envelope] { QuilSuiteCLIBridge::runCLI(envelope, {}, 45); }).detach();
            return true;
        }
        // Used only when no tool exists for the invocation's sibling, or when the envelope has no
        // command line.
        if (to.isRunning() && enqueue(envelope)) {
            center.post(notificationName(to));
            return true;
        }
        return false;
    }

    const bool activate = bringToFront && kind.executionStyle() == QuilSuiteCommandExecutionStyle::openUI;
    if (to.isRunning()) {
        if (!enqueue(envelope)) {
            return false;
        }
        center.post(notificationName(to));
        if (activate) {
            to.launch();
        }
        return true;
    }
    if (launchIfNeeded && to.isInstalled() && enqueue(envelope)) {
        const auto installed = to.installedURL();
        if (!installed) {
            return false;
        }
        QuilSuiteHost::shared()->open(*installed, activate);
        return true;
    }
    return false;
}

} // namespace quilkit
