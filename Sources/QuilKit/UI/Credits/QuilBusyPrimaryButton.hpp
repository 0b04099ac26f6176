#pragma once

#include "QuilKit/Design/QuilPrimaryButton.hpp"

namespace quilkit {

class QuilSpinner;

// A primary button whose label can lead with a mini spinner while its work runs: busy, the
// spinner takes the symbol's place (`spacing` before the text); idle, the button is a plain
// QuilPrimaryButton with its symbol. GUI thread only.
class QuilBusyPrimaryButton : public QuilPrimaryButton {
    Q_OBJECT
public:
    QuilBusyPrimaryButton(const QString& text, const QString& symbol, qreal spacing, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    QuilSpinner* spinner() const { return spinner_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont font13() const;
    // Where the spinner and the text go when busy.
    qreal busyLabelLeft() const;
    void placeSpinner();

    qreal spacing_;
    bool busy_ = false;
    QuilSpinner* spinner_;
};

} // namespace quilkit
