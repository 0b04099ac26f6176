#pragma once

#include "QuilKit/Cloud/Credits/QuilCreditsHealthStatus.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <optional>

namespace quilkit {

class QuilCreditsAccountStore;
class QuilCreditsHeaderPillUIState;
class QuilCreditsStoreWatcher;
class QuilCreditsWalletPopover;

// The credits pill for a toolbar: a health dot, the available balance ("2,500 cr") or "Credits"
// when not connected, and a warning triangle when the account needs attention, on a capsule
// whose border takes the health colour. Its tooltip names the account (or how to connect one)
// and the first budget warning. A click opens the wallet popover under it, made anew each time
// in the pill's language of that moment; a click outside closes it.
//
// Reads everything from the store, which must run on the GUI thread's executor and outlive the
// pill, and follows it when it reports a change. Its language is `language` when given, else
// the interface language, followed when it changes. Shown, it refreshes the account when the
// store's data is older than 300 s. text() is the label. GUI thread only.
class QuilCreditsHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    QuilCreditsHeaderPill(QuilCreditsAccountStore& store, const QColor& accentColor, std::optional<QuilLanguage> language,
                          QWidget* parent = nullptr);
    ~QuilCreditsHeaderPill() override;

    QuilLanguage resolvedLanguage() const;
    QuilCreditsHeaderPillUIState* uiState() const { return uiState_; }
    // The label and the tooltip as plain text (toolTip() holds the tooltip escaped for Qt).
    QString pillLabel() const;
    QString tooltipText() const;
    QuilCreditsHealthStatus health() const { return health_; }
    // The open popover, null while closed.
    QuilCreditsWalletPopover* popover() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void presentPopover(bool presented);
    QFont labelFont() const;

    QuilCreditsAccountStore& store_;
    QColor accentColor_;
    std::optional<QuilLanguage> languageOverride_;
    QuilCreditsHeaderPillUIState* uiState_;
    QuilCreditsStoreWatcher* watcher_;
    QuilCreditsHealthStatus health_ = QuilCreditsHealthStatus::disconnected;
    QPointer<QuilCreditsWalletPopover> popover_;
};

} // namespace quilkit
