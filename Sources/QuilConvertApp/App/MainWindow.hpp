#pragma once

#include <QMainWindow>

#include <functional>

class QAction;
class QMenu;
class QTimer;

namespace quilconvert {

class ConverterViewModel;
class MainWorkspaceView;

// The workspace window, titled "QuilConvert — by Lumigrove" in every language, at least 960 × 620
// (less only where the screen is smaller) and 1140 × 730 when first shown. Its File menu holds the converter's commands (add files,
// convert all, clear completed jobs, the language menu) and Quit; titles follow the model's
// language and enabled states follow its signals, so a disabled command's shortcut does nothing;
// Convert All stays off for the toolbar's settle time after a batch ends on its own.
// GUI thread only.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{960, 620};
    static constexpr QSize defaultWindowSize{1140, 730};
    // The least size on a screen whose free area is `available`: the minimum above, as far as
    // the screen holds it with the window's frame (a small screen at a large scale does not).
    static QSize minimumSizeOn(QSize available);
    // The size the window opens at on a screen whose free area is `available`: the default, as
    // far as it fits with room for the window's frame, and never below `minimumSizeOn`.
    static QSize openingSize(QSize available);

    // `trayAvailable` is asked when the window is closed: true hides the window (the tray can
    // bring it back), false asks to quit, since nothing could reach a windowless app.
    MainWindow(ConverterViewModel& model, std::function<bool()> trayAvailable, QWidget* parent = nullptr);

    // Shows the same window again (restored when minimised), raised and activated. Activation is
    // up to the window manager.
    void showAndRaise();

    QAction* addFilesAction() const { return addFiles_; }
    QAction* convertAllAction() const { return convertAll_; }
    QAction* clearCompletedAction() const { return clearCompleted_; }
    QAction* quitAction() const { return quit_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* languageMenu() const { return languageMenu_; }
    // The language menu's follow-the-system entry; the languages follow it after a separator.
    QAction* systemLanguageAction() const { return systemLanguage_; }

Q_SIGNALS:
    // Quit was chosen, or the window was closed with no tray to come back from.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void retitle();
    void markChosenLanguage();
    void refreshEnabledStates();
    void followSystemLanguage();

    ConverterViewModel& model_;
    std::function<bool()> trayAvailable_;
    MainWorkspaceView* workspace_ = nullptr;
    // Brings Convert All back once a batch's end has settled.
    QTimer* settled_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QAction* addFiles_ = nullptr;
    QAction* convertAll_ = nullptr;
    QAction* clearCompleted_ = nullptr;
    QAction* systemLanguage_ = nullptr;
    QAction* quit_ = nullptr;
};

} // namespace quilconvert
