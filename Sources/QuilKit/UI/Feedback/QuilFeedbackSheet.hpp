#pragma once

#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

class QuilFeedbackSheetState;

// The in-app feedback composer: topic, e-mail, optional name, short title, details and up to five
// screenshots (pasted from the clipboard or chosen from disk), posted to the feedback site through
// QuilFeedbackService::submit; a successful post gives way to a receipt card with the site's
// reference code. A footer button opens the web feedback page instead. Every text follows
// `language`, which also sets the layout direction; server texts and file names are shown as plain
// text. The host decides how to present the sheet (a window, a dialog) at 560 × 540 or more.
//
// `onClose`, when given, is called by the header's close button, the receipt's "Done" and the
// Escape key; without it there is no close button, no "Done" and Escape does nothing, also
// inside a QDialog. The sheet never closes itself.
//
// The form's state is shared between the sheet and a submission in flight: the post runs on a
// worker thread, its result comes back queued to the GUI thread and is written into that state
// even when the sheet was closed meanwhile, and the sheet is repainted only while it still exists.
// GUI thread only.
class QuilFeedbackSheet : public QWidget {
    Q_OBJECT
public:
    // Asks the user for image files; an empty list when the user cancels.
    using FileChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;
    // Makes the session one submission posts with; called on the GUI thread once per submission.
    using SessionFactory = std::function<std::shared_ptr<QuilHttpSession>()>;

    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 540;

    QuilFeedbackSheet(std::string appName, QuilAppVersion version, QuilProductPalette palette, QuilLanguage language,
                      std::optional<std::string> baseURL, std::function<void()> onClose, QWidget* parent = nullptr);
    ~QuilFeedbackSheet() override;

    // Replaces the file chooser; an empty function restores the default (a modal QFileDialog for
    // several PNG, JPEG, WebP or GIF files).
    void setFileChooser(FileChooser chooser);
    // Replaces how a submission's session is made; an empty function restores the default
    // (QuilCurlHttpSession).
    void setSessionFactory(SessionFactory factory);

    static FileChooser defaultFileChooser();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Widgets;
    friend class QuilFeedbackSheetState;

    void build();
    QWidget* headerRow();
    QWidget* composerForm();
    QWidget* receiptCard();
    QWidget* field(const QString& label, QWidget* input);

    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    void submitFeedback();
    void sendAnotherNote();
    void requestClose();

    // Shows the state: the face, the topic, the fields, the strip, the hint, the banner, the send
    // button and the receipt.
    void refresh();
    void rebuildStrip();

    std::string appName_;
    QuilAppVersion version_;
    QuilProductPalette palette_;
    QuilLanguage language_;
    std::optional<std::string> baseURL_;
    std::function<void()> onClose_;
    FileChooser fileChooser_;
    SessionFactory sessionFactory_;
    std::shared_ptr<QuilFeedbackSheetState> uiState_;
    std::unique_ptr<Widgets> widgets_;
};

} // namespace quilkit
