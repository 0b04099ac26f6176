/*
 * Runs the application. run creates the QApplication on its stack and stores the delegate and a
 * new menu controller in static owners. It installs an application-wide event filter that attaches
 * the menus to each QMainWindow when that window gets a Show event. The launch callback is queued
 * with a zero timer so it runs once the event loop has started, and the terminate callback hangs
 * on aboutToQuit. After exec returns, the filter is removed, then the controller and then the
 * delegate are released, all before the QApplication goes out of scope.
 */
#include "QuilKit/UI/Menu/QuilAppKitLauncher.hpp"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace quilkit {

std::unique_ptr<QuilApplicationDelegate> QuilAppKitLauncher::strongDelegate;
std::unique_ptr<QuilAppMenuController> QuilAppKitLauncher::strongMenuController;

namespace {

// Gives every main window the application's menus the first time it is shown.
class MainWindowWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // Only top-level main windows are handled; attach ignores a window it already holds,
            // so repeated Show events add no menus twice.
            if (auto* window = qobject_cast<QMainWindow*>(watched); window != nullptr && window->isWindow()) {
                if (QuilAppMenuController* controller = QuilAppKitLauncher::menuController()) {
                    controller->attach(window);
                }
            }
        }
        // The base filter is returned, so the event is never consumed here.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QuilAppMenuController* QuilAppKitLauncher::menuController() { return strongMenuController.get(); }

int QuilAppKitLauncher::run(int& argc, char** argv, std::unique_ptr<QuilApplicationDelegate> delegate,
                            QuilAppMenuController::Configuration configuration) {
    QApplication application(argc, argv);
    strongDelegate = std::move(delegate);
    strongMenuController = std::make_unique<QuilAppMenuController>(std::move(configuration));

    MainWindowWatch watch;
    application.installEventFilter(&watch);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] {
        if (strongDelegate) {
            strongDelegate->applicationWillTerminate();
        }
    });
    QTimer::singleShot(0, &application, [] {
        if (strongDelegate) {
            strongDelegate->applicationDidFinishLaunching();
        }
    });

    const int code = QApplication::exec();
    application.removeEventFilter(&watch);
    // Menus and windows are widgets: they must go while the application still exists.
    strongMenuController.reset();
    strongDelegate.reset();
    return code;
}

} // namespace quilkit
