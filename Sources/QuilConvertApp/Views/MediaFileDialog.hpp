#pragma once

#include <QFileDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilconvert {

// The app's open panels. Qt's own (non-native) file dialog, because a native one cannot offer
// files and folders in one choice: the media panel accepts any mix of selected media files and
// folders, and a folder selected alone is taken rather than entered (double-click enters it).
// GUI thread only; the panels are modal.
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

    // The name filter of the media panel: "Media (*.jpg *.JPG ...)".
    static QString mediaNameFilter();

public Q_SLOTS:
    void accept() override;

private:
    Mode mode_;
    std::vector<std::filesystem::path> chosen_;
};

} // namespace quilconvert
