#include "QuilKit/UI/Window/QuilAppActivationDelegate.hpp"

#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>


namespace quilkit {
namespace {

// Top-level windows in the order they were made. QApplication::topLevelWidgets() comes from a
// hash and says nothing about order, so a filter notes each window as it is created (or when a
// child becomes a window). Whether a noted widget still is a normal window is judged when asked.
class WindowCreationOrder final : public QObject {
public:
    static WindowCreationOrder& instance() {
        static auto* order = new WindowCreationOrder;
        return *order;
    }

    std::vector<QWidget*> windows() {
        std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
        std::vector<QWidget*> result;
        for (const auto& w : windows_) {
            result.push_back(w.data());
        }
        return result;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Create || event->type() == QEvent::ParentChange) {
            // Window flags are set before a widget announces its creation, so a dialog with a
            // parent counts as the window it is.
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
                note(widget);
            }
        }
        return false;
    }

private:
    WindowCreationOrder() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            note(widget);
        }
        qApp->installEventFilter(this);
    }

    void note(QWidget* widget) {
        for (const auto& known : windows_) {
            if (known == widget) {
                return;
            }
        }
        windows_.emplace_back(widget);
    }

    std::vector<QPointer<QWidget>> windows_;
};

bool isNormalWindow(const QWidget* widget) {
    if (!widget->isWindow()) {
        return false;
    }
    // Floating panels are tool windows; popups, tool tips and splash screens are never main.
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

QuilAppActivationDelegate::QuilAppActivationDelegate(QObject* parent) : QObject(parent) {
    WindowCreationOrder::instance();
}

void QuilAppActivationDelegate::setBundleNamesProvider(BundleNamesProvider provider) {
    bundleNames_ = std::move(provider);
}

void QuilAppActivationDelegate::launchWhenEventLoopRuns() {
    QTimer::singleShot(0, this, &QuilAppActivationDelegate::applicationDidFinishLaunching);
}

std::string QuilAppActivationDelegate::applicationName(const BundleNames& names) {
    if (names.displayName) {
        return *names.displayName;
    }
    if (names.name) {
        return *names.name;
    }
    return QuilBundle::processName();
}

std::string QuilAppActivationDelegate::operatingSystemDescription() { return QuilBundle::operatingSystemDescription(); }

void QuilAppActivationDelegate::applicationDidFinishLaunching() {
    BundleNames names;
    if (bundleNames_) {
        names = bundleNames_();
    } else {
        const QuilBundle bundle = QuilBundle::main();
        names = {.displayName = bundle.displayName, .name = bundle.name};
    }
    const std::string name = applicationName(names);
    const QuilAppVersion version = QuilAppVersion::current(QuilBundle::main(), "1.0.0", "100");
    QuilAppLogger::shared(name).log(QuilLogLevel::info, "lifecycle",
                                    name + " v" + version.shortVersion + " (" + version.buildNumber +
                                        ") launched (" + operatingSystemDescription() + ")");
    // A desktop program is a regular application from the start: there is no policy to set.
    QTimer::singleShot(launchActivationDelayMs, this, [] { bringStudioWindowToFront(); });
}

bool QuilAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) {
        bringStudioWindowToFront();
    } else {
        QuilNotificationCenter::defaultCenter().post(reopenStudioWindowNotification);
    }
    return true;
}

void QuilAppActivationDelegate::handleReopenFrom(QuilSingleInstanceChannel& channel) {
    connect(&channel, &QuilSingleInstanceChannel::argumentsReceived, this,
            [this] { applicationShouldHandleReopen(hasVisibleWindows()); });
}

QWidget* QuilAppActivationDelegate::studioWindow() {
    for (QWidget* window : WindowCreationOrder::instance().windows()) {
        if (isNormalWindow(window)) {
            return window;
        }
    }
    return nullptr;
}

bool QuilAppActivationDelegate::hasVisibleWindows() {
    for (QWidget* window : WindowCreationOrder::instance().windows()) {
        if (isNormalWindow(window) && window->isVisible() && !window->isMinimized()) {
            return true;
        }
    }
    return false;
}

void QuilAppActivationDelegate::bringStudioWindowToFront() {
    QWidget* window = studioWindow();
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace quilkit
