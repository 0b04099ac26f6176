#pragma once

#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"

#include <QPointer>
#include <QWidget>

#include <string>

class QAbstractButton;
class QDialog;

namespace quilkit {

class QuilAppLogger;
class QuilVersionBadge;

// A version pill for toolbars, optionally followed by the compact feedback button (feature
// ideas): clicking the pill opens the version-and-logs screen in a window-modal
// dialog of at least 720 × 560 over the button's window; the screen's close button and Escape
// close it. The tooltip always names the build. Each opening shows a fresh screen. GUI thread
// only; the logger must outlive the button.
class QuilVersionBadgeButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumDialogWidth = 720;
    static constexpr int minimumDialogHeight = 560;

    // Without a logger, the application's shared logger registered under `appName` (created on
    // first use).
    QuilVersionBadgeButton(std::string appName, QuilAppVersion version, QuilAppLogger* logger,
                           QuilProductPalette palette, QuilLanguage language, bool showBuild,
                           bool showFeedbackButton, QWidget* parent = nullptr);

    const std::string& appName() const { return appName_; }
    QuilAppLogger& logger() const { return logger_; }
    bool showBuild() const { return showBuild_; }
    bool showFeedbackButton() const { return showFeedbackButton_; }

    // The pill's text: "v1.4.0 (112)" with the build, "v1.4.0" without.
    QString badgeText() const;
    QAbstractButton* badgeButton() const { return badgeButton_; }

    // True while the screen's dialog is visible.
    bool isPresented() const { return isPresented_; }
    // Opens the dialog (a fresh screen) or closes it.
    void setPresented(bool presented);
    // The open dialog; null while none is shown.
    QDialog* dialog() const;

Q_SIGNALS:
    void isPresentedChanged(bool presented);
    // Its own feedback button, or the one on the screen it opened, found no browser for the page.
    void feedbackBrowserUnavailable();

private:
    void present();
    void dismiss();
    void updatePresented(bool presented);

    std::string appName_;
    QuilAppVersion version_;
    QuilAppLogger& logger_;
    QuilProductPalette palette_;
    QuilLanguage language_;
    bool showBuild_;
    bool showFeedbackButton_;
    bool isPresented_ = false;
    QAbstractButton* badgeButton_ = nullptr;
    QuilVersionBadge* badge_ = nullptr;
    QPointer<QDialog> dialog_;
};

} // namespace quilkit
