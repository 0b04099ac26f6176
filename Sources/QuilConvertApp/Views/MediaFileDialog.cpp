#include "QuilConvertApp/Views/MediaFileDialog.hpp"

#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTreeView>

namespace quilconvert {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& text) { return quilkit::QuilPaths::standardized(fs::path(text.toStdString())); }

// Shared by both panels for the app's run, the way one app's open panels pick up where the last
// one left off. GUI thread only, as the panels are.
QString& lastFolder() {
    static QString folder;
    return folder;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Where the chosen entries were taken from: a path typed whole from another folder counts, not
// the folder the panel happened to show.
void rememberFolderOf(const std::vector<fs::path>& chosen) {
    if (!chosen.empty()) {
        lastFolder() = QString::fromStdString(chosen.front().parent_path().string());
    }
}

} // namespace

MediaFileDialog::MediaFileDialog(Mode mode, const QString& acceptText, QWidget* parent)
    : QFileDialog(parent != nullptr ? parent : QApplication::activeWindow()), mode_(mode), acceptText_(acceptText) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(acceptText);
    setLabelText(QFileDialog::Accept, acceptText);
    setDirectory(startFolder());
    if (mode == Mode::media) {
        setFileMode(QFileDialog::ExistingFiles);
        setNameFilter(mediaNameFilter());
        // The type field showed the filter's hundred-odd patterns in one line, cut off: right to
        // left the line stood at the field's far end, so only its tail ("*.wmv *.WMV)") showed
        // and never the name. The patterns still filter; the field shows only "Media".
        setOption(QFileDialog::HideNameFilterDetails, true);
    } else {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
    }
    // Qt renames the accept button "Open" while a folder is selected, because its own accept
    // would enter the folder; ours takes it (accept() below), so the button keeps saying what it
    // does. These connections run after Qt's own on the same signals.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(name, &QLineEdit::textChanged, this, &MediaFileDialog::restoreAcceptText);
    }
    connect(this, &QFileDialog::currentChanged, this, &MediaFileDialog::restoreAcceptText);
    connect(this, &QFileDialog::directoryEntered, this, &MediaFileDialog::restoreAcceptText);
    fitDetailColumns();
}

void MediaFileDialog::fitDetailColumns() {
    // Qt measures the size, type and date columns on short samples ("128.88 GB", "mp3Folder")
    // and opens the panel at its smallest, so real sizes and kinds ("JPEG Image") and the dates
    // showed cut off. Those columns now follow what they hold, and the panel opens wide enough
    // for them beside a readable name.
    auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (tree == nullptr) {
        return;
    }
    QHeaderView* header = tree->header();
    for (int column = 1; column < header->count(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    QSize wanted = sizeHint().expandedTo(QSize(preferredWidth, preferredHeight));
    if (const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 0.9);
    }
    resize(wanted);
}

QPushButton* MediaFileDialog::acceptButton() const {
    const auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
}

void MediaFileDialog::showEvent(QShowEvent* event) {
    // Fusion lays a button's label out wrongly right to left when the button has an icon, as
    // desktop themes give the panel's buttons: the text sat on the frame at the far edge, away
    // from its icon, and the Arabic "Cancel" read as cut off. Without the icon the label centres.
    if (isRightToLeft()) {
        if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            for (QAbstractButton* button : buttons->buttons()) {
                button->setIcon(QIcon());
            }
        }
    }
    QFileDialog::showEvent(event);
}

void MediaFileDialog::restoreAcceptText() {
    if (QPushButton* button = acceptButton(); button != nullptr && button->text() != acceptText_) {
        button->setText(acceptText_);
    }
}

QString MediaFileDialog::startFolder() {
    if (isFolder(lastFolder())) {
        return lastFolder();
    }
    if (const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); isFolder(pictures)) {
        return pictures;
    }
    return QDir::homePath();
}

void MediaFileDialog::forgetLastFolder() { lastFolder().clear(); }

QString MediaFileDialog::mediaNameFilter() {
    QStringList patterns;
    for (const std::string& extension : MediaKind::allSupportedExtensions()) {
        const QString lower = QString::fromStdString(extension);
        patterns << QStringLiteral("*.") + lower;
        if (lower.toUpper() != lower) {
            patterns << QStringLiteral("*.") + lower.toUpper();
        }
    }
    return QString::fromStdString(quilkit::quilText("Media", "Medya")) + QStringLiteral(" (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void MediaFileDialog::accept() {
    chosen_.clear();
    const QStringList selected = selectedFiles();
    if (mode_ == Mode::media) {
        // Qt's own accept() enters a selected folder instead of returning it; take every selected
        // entry that exists, folders included, and fall back to Qt only for typed names that do not.
        bool allExist = !selected.isEmpty();
        for (const QString& entry : selected) {
            allExist = allExist && QFileInfo::exists(entry);
        }
        if (!allExist) {
            QFileDialog::accept();
            return;
        }
        for (const QString& entry : selected) {
            chosen_.push_back(toPath(entry));
        }
        rememberFolderOf(chosen_);
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    for (const QString& entry : selectedFiles()) {
        chosen_.push_back(toPath(entry));
    }
    if (result() == QDialog::Accepted) {
        rememberFolderOf(chosen_);
    }
}

std::vector<fs::path> MediaFileDialog::chooseMedia(const std::string& acceptText, QWidget* parent) {
    MediaFileDialog dialog(Mode::media, QString::fromStdString(acceptText), parent);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.chosen();
}

std::optional<fs::path> MediaFileDialog::chooseFolder(const std::string& acceptText, QWidget* parent) {
    MediaFileDialog dialog(Mode::folder, QString::fromStdString(acceptText), parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const std::vector<fs::path> chosen = dialog.chosen();
    if (chosen.empty()) {
        return std::nullopt;
    }
    return chosen.front();
}

} // namespace quilconvert
