#pragma once

#include <QFileDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace quilconvert {

// The app's open panels. Qt's own (non-native) file dialog, because a native one cannot offer
// files and folders in one choice: the media panel accepts any mix of selected media files and
// folders, and a folder selected alone is taken rather than entered (double-click enters it).
// The accept text is the panel's title and its accept button's label, whatever is selected; Qt's
// other texts follow the translation the app installed. Without a parent the panel belongs to
// the active window. GUI thread only; the panels are modal.
class MediaFileDialog final : public QFileDialog {
    Q_OBJECT
public:
    enum class Mode { media, folder };

    MediaFileDialog(Mode mode, const QString& acceptText, QWidget* parent = nullptr);

    // The chosen files and folders, absolute; empty when cancelled. Offers the extensions every
    // media kind recognises.
    static std::vector<std::filesystem::path> chooseMedia(const std::string& acceptText, QWidget* parent = nullptr);
    // One folder (new folders can be made in the panel); none when cancelled.
    static std::optional<std::filesystem::path> chooseFolder(const std::string& acceptText,
                                                             QWidget* parent = nullptr);

    // What was chosen when the dialog was accepted.
    const std::vector<std::filesystem::path>& chosen() const { return chosen_; }

    // The name filter of the media panel: "Media (*.jpg *.JPG ...)" ("Medya" in Turkish).
    static QString mediaNameFilter();

    // The size the panel opens at, where the screen has room for it.
    static constexpr int preferredWidth = 880;
    static constexpr int preferredHeight = 540;

    // The accept ("Open") button of the dialog's button box.
    QPushButton* acceptButton() const;

    // The folder a new panel opens in: the one the last accepted panel was showing, while it
    // still exists; otherwise the user's Pictures folder, else the home folder. Never the folder
    // the app happened to be started from.
    static QString startFolder();
    // Forgets the last panel's folder (a new session's state).
    static void forgetLastFolder();

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restoreAcceptText();
    void fitDetailColumns();

    Mode mode_;
    QString acceptText_;
    std::vector<std::filesystem::path> chosen_;
};

} // namespace quilconvert
