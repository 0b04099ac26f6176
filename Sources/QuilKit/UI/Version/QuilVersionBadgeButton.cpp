/*
 * Builds the clickable version badge, with an optional feedback button beside it, and opens the
 * version-and-logs screen in a window-modal dialog when the badge is clicked. BadgeFace wraps the
 * badge so that the badge only paints and the button receives input. VisibilityWatch turns the
 * dialog's Show and Hide events into updatePresented calls, and updatePresented emits
 * isPresentedChanged only when the state changes. While dialog_ points to a live dialog, present
 * reuses it; closing deletes the dialog, so the next click builds a new screen.
 */
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"

#include "QuilKit/Design/QuilVersionBadge.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quilkit {
namespace {

// A plain button whose whole face is the version badge.
class BadgeFace final : public QAbstractButton {
public:
    // Takes the badge as a child and lets mouse events pass through it, so clicks and the cursor
    // land on the button itself.
    BadgeFace(QuilVersionBadge* badge, QWidget* parent) : QAbstractButton(parent), badge_(badge) {
        badge_->setParent(this);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge_->move(0, 0);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override { return badge_->sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws nothing, because the child badge paints the whole face.
    void paintEvent(QPaintEvent*) override {}
    // Keeps the badge covering the whole button whenever the layout resizes it.
    void resizeEvent(QResizeEvent*) override { badge_->resize(size()); }

private:
    QuilVersionBadge* badge_;
};

// Reports the dialog's visibility to the button, however the dialog is shown or hidden.
class VisibilityWatch final : public QObject {
public:
    VisibilityWatch(QObject* parent, std::function<void(bool)> onChange)
        : QObject(parent), onChange_(std::move(onChange)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            onChange_(true);
        } else if (event->type() == QEvent::Hide) {
            onChange_(false);
        }
        // Returns the base result, so Show and Hide still reach the dialog; the filter only
        // watches.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> onChange_;
};

} // namespace

// A null logger falls back to the shared logger for this app name, and the reference is handed to
// every screen this button opens.
QuilVersionBadgeButton::QuilVersionBadgeButton(std::string appName, QuilAppVersion version, QuilAppLogger* logger,
                                               QuilProductPalette palette, QuilLanguage language, bool showBuild,
                                               bool showFeedbackButton, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)),
      logger_(logger != nullptr ? *logger : QuilAppLogger::shared(appName_)), palette_(palette),
      language_(language), showBuild_(showBuild), showFeedbackButton_(showFeedbackButton) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // The badge starts without a parent; BadgeFace reparents it on the next line.
    badge_ = new QuilVersionBadge(version_, showBuild_);
    badgeButton_ = new BadgeFace(badge_, this);
    badgeButton_->setObjectName(QStringLiteral("versionBadgeButton"));
    const std::string shown = version_.detailedDisplay();
    const QString tip = QString::fromStdString(
        quilText("Version " + shown + " — Click to view Release History & Logs",
                 "Sürüm " + shown + " — Sürüm Geçmişi ve Logları görmek için tıklayın", language_));
    badgeButton_->setToolTip(tip);
    badge_->setToolTip(tip);
    connect(badgeButton_, &QAbstractButton::clicked, this, [this] { setPresented(true); });
    row->addWidget(badgeButton_);
    if (showFeedbackButton_) {
        auto* feedback = new QuilFeedbackButton(appName_, version_, QuilFeedbackKind::feature, language_,
                                                QuilFeedbackButtonStyle::compactIcon, std::nullopt, this);
        feedback->setObjectName(QStringLiteral("versionBadgeFeedback"));
        // Forwards the feedback button's signal, so the host hears of a missing browser from the
        // badge row as well as from the open screen.
        connect(feedback, &QuilFeedbackButton::browserUnavailable, this,
                &QuilVersionBadgeButton::feedbackBrowserUnavailable);
        row->addWidget(feedback);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString QuilVersionBadgeButton::badgeText() const { return badge_->text(); }

QDialog* QuilVersionBadgeButton::dialog() const { return dialog_.data(); }

void QuilVersionBadgeButton::setPresented(bool presented) {
    if (presented) {
        present();
    } else {
        dismiss();
    }
}

void QuilVersionBadgeButton::present() {
    // A second click while the dialog lives brings it forward instead of opening another.
    if (dialog_ != nullptr) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("versionLogsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QString::fromStdString(appName_));
    dialog->setMinimumSize(minimumDialogWidth, minimumDialogHeight);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    // Closing deletes the dialog and its screen, so the next opening starts afresh.
    QPointer<QDialog> guard(dialog);
    // Passes no fallback releases, so the history comes only from the program's resources. The
    // close action goes through guard, which reads null once the dialog is deleted.
    auto* screen = new QuilVersionAndLogsView(appName_, version_, logger_, palette_, language_, {}, [guard] {
        if (guard != nullptr) {
            guard->close();
        }
    });
    connect(screen, &QuilVersionAndLogsView::feedbackBrowserUnavailable, this,
            &QuilVersionBadgeButton::feedbackBrowserUnavailable);
    column->addWidget(screen);
    // The dialog belongs to the window and may outlive this button.
    QPointer<QuilVersionBadgeButton> self(this);
    // The watch is a child of the dialog and dies with it. self guards the case where the button
    // was deleted first.
    dialog->installEventFilter(new VisibilityWatch(dialog, [self](bool visible) {
        if (self != nullptr) {
            self->updatePresented(visible);
        }
    }));
    // Hide already reports false on close; this also covers deletion without a Hide event. With
    // this as context, the connection goes away if the button is destroyed first.
    connect(dialog, &QObject::destroyed, this, [this] { updatePresented(false); });
    dialog_ = dialog;
    dialog->show();
}

void QuilVersionBadgeButton::dismiss() {
    if (dialog_ != nullptr) {
        // Closing sets off WA_DeleteOnClose, so the dialog and its screen are deleted afterwards.
        dialog_->close();
    }
}

void QuilVersionBadgeButton::updatePresented(bool presented) {
    // Emits only on a real change: Hide and then destroyed both pass false, but only the first
    // emits.
    if (isPresented_ != presented) {
        isPresented_ = presented;
        Q_EMIT isPresentedChanged(presented);
    }
}

} // namespace quilkit
