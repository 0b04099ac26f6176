#pragma once

#include "QuilKit/UI/Menu/QuilAppMenuController.hpp"

#include <memory>

namespace quilkit {

// What an application built on the launcher does at the two ends of its run. GUI thread only.
class QuilApplicationDelegate {
public:
    virtual ~QuilApplicationDelegate() = default;
    // Called once the event loop runs: make and show the windows here.
    virtual void applicationDidFinishLaunching() = 0;
    // Called when the event loop is about to end, while every window still exists.
    virtual void applicationWillTerminate() {}
};

// Runs a suite application that describes its main menu as data: makes the QApplication, keeps
// the delegate and the menu controller, adds the menus to every QMainWindow as it is first shown
// and runs the event loop. GUI thread only (the thread that calls run()).
class QuilAppKitLauncher {
public:
    QuilAppKitLauncher() = delete;

    // Returns the event loop's exit code. Before it returns, the controller (with its menus) and
    // then the delegate are destroyed, both while the QApplication still exists. `argc` and `argv`
    // must stay valid for the whole run.
    static int run(int& argc, char** argv, std::unique_ptr<QuilApplicationDelegate> delegate,
                   QuilAppMenuController::Configuration configuration);

    // The running application's menu controller; null outside run().
    static QuilAppMenuController* menuController();

private:
    static std::unique_ptr<QuilApplicationDelegate> strongDelegate;
    static std::unique_ptr<QuilAppMenuController> strongMenuController;
};

} // namespace quilkit
