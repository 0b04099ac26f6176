#pragma once

#include <QObject>

#include <filesystem>
#include <vector>

namespace quilconvert {

class ConverterViewModel;
class MainWindow;

// The app's answers to the desktop: start-up, and files opened with the app (from the file
// manager, the command line, or a later launch handing its files over). GUI thread only.
class QuilConvertAppDelegate final : public QObject {
    Q_OBJECT
public:
    QuilConvertAppDelegate(ConverterViewModel& model, MainWindow& window, QObject* parent = nullptr);

    // Shows the main window and brings it forward (as far as the window manager allows).
    void applicationDidFinishLaunching();

    // An empty list does nothing. Otherwise, once the event loop runs, queues the files without
    // converting them (unsupported ones get the queue's error toast) and raises the window.
    void openFiles(std::vector<std::filesystem::path> files);

private:
    ConverterViewModel& model_;
    MainWindow& window_;
};

} // namespace quilconvert
