#pragma once

#include <QWidget>

class QLabel;

namespace quilkit {

// A message pill: a warning triangle in `warning` (isError) or a check-mark circle in `success`,
// then the message in white, on a black capsule at 0.84 with a `borderSubtle` inner line and a
// soft shadow. The message is shown as plain text, never as markup. It has no timer: the host
// shows and hides it. GUI thread only.
class QuilToastBanner : public QWidget {
    Q_OBJECT
public:
    QuilToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);

    QString message() const;
    bool isError() const { return isError_; }
    // The symbol shown: "exclamationmark.triangle.fill" or "checkmark.circle.fill".
    QString symbolName() const;

    QLabel* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFonts();

    bool isError_;
    QLabel* icon_;
    QLabel* message_;
};

} // namespace quilkit
