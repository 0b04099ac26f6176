#include "QuilConvertApp/App/MainWindow.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/MainWorkspaceView.hpp"
#include "QuilConvertApp/Views/WorkspaceToolbar.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <fmt/format.h>

#include <chrono>
#include <exception>

namespace quilconvert {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

MainWindow::MainWindow(ConverterViewModel& model, std::function<bool()> trayAvailable, QWidget* parent)
    : QMainWindow(parent), model_(model), trayAvailable_(std::move(trayAvailable)) {
    setObjectName("main");
    // The same in every language.
    setWindowTitle(QString::fromUtf8("QuilConvert \u2014 by Lumigrove"));
    // A laptop screen, or a large one at twice the scale, has less room than the default size:
    // opened at that size, the window ran off the screen and hid its status line; where even the
    // minimum does not fit, it could not be made small enough to reach.
    if (screen() != nullptr) {
        setMinimumSize(minimumSizeOn(screen()->availableGeometry().size()));
        resize(openingSize(screen()->availableGeometry().size()));
    } else {
        setMinimumSize(minimumWindowSize);
        resize(defaultWindowSize);
    }
    workspace_ = new MainWorkspaceView(model_, this);
    setCentralWidget(workspace_);
    settled_ = new QTimer(this);
    settled_->setSingleShot(true);
    connect(settled_, &QTimer::timeout, this, &MainWindow::refreshEnabledStates);
    buildMenus();
    retitle();
    refreshEnabledStates();

    connect(&model_, &ConverterViewModel::languageChanged, this, &MainWindow::retitle);
    connect(&model_, &ConverterViewModel::jobsChanged, this, &MainWindow::refreshEnabledStates);
    // Connected after the toolbar's own (made with the workspace above), so the toolbar has
    // already seen a batch's end when the command asks it how that end came.
    connect(&model_, &ConverterViewModel::isConvertingChanged, this, &MainWindow::refreshEnabledStates);
}

namespace {
// The window manager's title bar and borders, which the free area must hold as well.
constexpr QSize windowFrame{16, 48};
} // namespace

QSize MainWindow::minimumSizeOn(QSize available) { return minimumWindowSize.boundedTo(available - windowFrame); }

QSize MainWindow::openingSize(QSize available) {
    return defaultWindowSize.boundedTo(available - windowFrame).expandedTo(minimumSizeOn(available));
}

void MainWindow::buildMenus() {
    fileMenu_ = menuBar()->addMenu(QString());
    fileMenu_->setObjectName("fileMenu");

    addFiles_ = fileMenu_->addAction(QString());
    addFiles_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(addFiles_, &QAction::triggered, this, [this] { model_.chooseFilesPanel(); });

    convertAll_ = fileMenu_->addAction(QString());
    convertAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(convertAll_, &QAction::triggered, this, [this] { model_.startConversion(); });

    fileMenu_->addSeparator();

    clearCompleted_ = fileMenu_->addAction(QString());
    clearCompleted_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    connect(clearCompleted_, &QAction::triggered, this, [this] { model_.clearCompleted(); });

    languageMenu_ = fileMenu_->addMenu(QString());
    languageMenu_->setObjectName("languageMenu");
    systemLanguage_ = languageMenu_->addAction(QString());
    connect(systemLanguage_, &QAction::triggered, this, &MainWindow::followSystemLanguage);
    languageMenu_->addSeparator();
    for (const quilkit::QuilLanguage language : quilkit::QuilLanguage::sortedCases()) {
        QAction* action = languageMenu_->addAction(qs(language.displayName()));
        action->setFont(quilkit::quilLanguageNameFont(action->font(), language));
        action->setData(qs(language.rawValue()));
        connect(action, &QAction::triggered, this, [this, language] { model_.setLanguage(language); });
    }
    // The toolbar's language menu, the tray or a second window may have changed the preference
    // since this menu was last open: it reads the stored choice each time it opens.
    connect(languageMenu_, &QMenu::aboutToShow, this, &MainWindow::markChosenLanguage);

    // Linux has no application menu: Quit ends the File menu.
    fileMenu_->addSeparator();
    quit_ = fileMenu_->addAction(QString());
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::NoRole);
    connect(quit_, &QAction::triggered, this, &MainWindow::quitRequested);
}

void MainWindow::retitle() {
    fileMenu_->setTitle(qs(model_.text("File", "Dosya")));
    addFiles_->setText(qs(model_.text("Add Media Files...", "Medya Dosyası Ekle...")));
    convertAll_->setText(qs(model_.text("Convert All", "Tümünü Dönüştür")));
    clearCompleted_->setText(qs(model_.text("Clear Completed Jobs", "Tamamlananları Temizle")));
    languageMenu_->setTitle(qs(model_.text("Language", "Dil")));
    systemLanguage_->setText(qs(model_.text("System Language", "Sistem Dili") + " (" +
                                quilkit::QuilLanguage::systemResolved().nativeName() + ")"));
    quit_->setText(qs(model_.text("Quit", "Çık")));
}

void MainWindow::markChosenLanguage() {
    // Only the chosen entry is checkable, as in the toolbar's menu, so the others read as plain
    // text rather than as empty check boxes.
    const bool followingSystem = quilkit::QuilLanguage::isFollowingSystem();
    const QString chosen = qs(model_.language().rawValue());
    for (QAction* entry : languageMenu_->actions()) {
        if (entry->isSeparator()) {
            continue;
        }
        const bool marked = entry == systemLanguage_ ? followingSystem
                                                     : !followingSystem && entry->data().toString() == chosen;
        entry->setCheckable(marked);
        entry->setChecked(marked);
    }
}

void MainWindow::refreshEnabledStates() {
    // A batch that ends on its own turns Convert All on under a Ctrl+R or a menu click aimed at
    // the command while it was off: with every job done it would only report that nothing is
    // pending. The command waits as long as the toolbar's button does, disabled meanwhile, so an
    // open menu shows why the click did nothing.
    const std::chrono::milliseconds settling = workspace_->toolbar()->convertSettlingLeft();
    if (settling > std::chrono::milliseconds::zero()) {
        settled_->start(settling);
    }
    convertAll_->setEnabled(!model_.jobs().empty() && !model_.isConverting() &&
                            settling == std::chrono::milliseconds::zero());
    clearCompleted_->setEnabled(model_.completedCount() > 0);
}

void MainWindow::followSystemLanguage() {
    try {
        quilkit::QuilLanguage::applyFollowSystem([this] { model_.setLanguage(quilkit::QuilLanguage::systemResolved()); });
    } catch (const std::exception& error) {
        // Nothing switched: switching without the stored preference would bring the old one back
        // at the next start.
        model_.appLogger().error(fmt::format("Cannot follow the system language: {}", error.what()), "converter");
    }
}

void MainWindow::showAndRaise() {
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!trayAvailable_ || !trayAvailable_()) {
        Q_EMIT quitRequested();
    }
}

} // namespace quilconvert
