// Runs an application through QuilAppKitLauncher for the launcher's test: its delegate shows two
// main windows and a plain window, reports what each menu bar holds once they are up, and ends
// the event loop with code 7. Everything it reports goes to standard output, one fact a line.

#include "QuilKit/UI/Menu/QuilAppKitLauncher.hpp"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using namespace quilkit;

void report(const char* name, QMainWindow& window) {
    std::printf("%s:", name);
    for (QAction* action : window.menuBar()->actions()) {
        std::printf(" %s", qPrintable(action->text()));
    }
    std::printf("\n");
}

class Delegate final : public QuilApplicationDelegate {
public:
    ~Delegate() override {
        std::printf("delegate destroyed: application %s, controller %s\n",
                    QCoreApplication::instance() != nullptr ? "alive" : "gone",
                    QuilAppKitLauncher::menuController() != nullptr ? "alive" : "gone");
    }

    void applicationDidFinishLaunching() override {
        std::printf("launched: controller %s\n", QuilAppKitLauncher::menuController() != nullptr ? "alive" : "gone");
        first_ = std::make_unique<QMainWindow>();
        second_ = std::make_unique<QMainWindow>();
        plain_ = std::make_unique<QWidget>();
        first_->show();
        plain_->show();
        QTimer::singleShot(0, [this] {
            second_->show();
            QTimer::singleShot(0, [this] {
                report("first", *first_);
                report("second", *second_);
                // Shown again: the menus are not added twice.
                first_->hide();
                first_->show();
                report("first again", *first_);
                QCoreApplication::exit(7);
            });
        });
    }

    void applicationWillTerminate() override { std::printf("will terminate\n"); }

private:
    std::unique_ptr<QMainWindow> first_;
    std::unique_ptr<QMainWindow> second_;
    std::unique_ptr<QWidget> plain_;
};

} // namespace

int main(int argc, char** argv) {
    QuilAppMenuController::Configuration configuration;
    configuration.appName = "Launcher Child";
    configuration.language = [] { return QuilLanguage(QuilLanguage::en); };
    configuration.closeWindowKeyEquivalent = "w";
    configuration.closeWindowModifiers = QuilModifierFlags::command;
    const int code = QuilAppKitLauncher::run(argc, argv, std::make_unique<Delegate>(), std::move(configuration));
    std::printf("returned %d\n", code);
    return code;
}
