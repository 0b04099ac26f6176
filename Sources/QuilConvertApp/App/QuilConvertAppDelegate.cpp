/*
 * Passes desktop start-up and opened files to the shared view model and main window; opened files
 * are queued from a zero-delay timer and the window is then raised.
 */
#include "QuilConvertApp/App/QuilConvertAppDelegate.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"

#include <QTimer>

namespace quilconvert {

QuilConvertAppDelegate::QuilConvertAppDelegate(ConverterViewModel& model, MainWindow& window, QObject* parent)
    : QObject(parent), model_(model), window_(window) {}

void QuilConvertAppDelegate::applicationDidFinishLaunching() { window_.showAndRaise(); }

void QuilConvertAppDelegate::openFiles(std::vector<std::filesystem::path> files) {
    if (files.empty()) {
        return;
    }
    // Runs from the event loop, after whatever handed the files over has returned.
    QTimer::singleShot(0, this, [this, files = std::move(files)] {
        // false queues without converting; nullopt leaves each job on the model's current output
        // folder.
        model_.addFiles(files, false, std::nullopt);
        window_.showAndRaise();
    });
}

} // namespace quilconvert
