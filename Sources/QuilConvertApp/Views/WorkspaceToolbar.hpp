#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"

#include <QElapsedTimer>
#include <QSize>

#include <chrono>
#include <optional>
#include <string>

class QHBoxLayout;
class QLayout;
class QLabel;

namespace quilkit {
class QuilFeedbackButton;
class QuilGlassButton;
class QuilLanguageMenuButton;
class QuilPrimaryButton;
class QuilVersionBadgeButton;
}

namespace quilconvert {

class CapsuleLabel;
class ConverterViewModel;

// The workspace's top bar: brand mark, product name, maker line, version badge, feedback button
// and tagline on the leading side; the language menu, "Add Media" and "Convert All" (or "Cancel"
// while a batch runs) on the trailing side. The version badge opens the version-and-logs sheet
// and follows the model's showVersionLogsSheet both ways. GUI thread only.
class WorkspaceToolbar final : public quilkit::QuilGlassCard {
    Q_OBJECT
public:
    // How long a batch button that took the other's place without being asked (the batch ended,
    // or a watched folder started one) ignores presses: a press in that time was aimed at the
    // button the screen still showed, and the one now there would do the opposite.
    static constexpr std::chrono::milliseconds swapSettleTime{500};
    // The version-and-logs sheet's size.
    static constexpr QSize versionSheetSize{720, 580};
    // The sheet's size on a screen whose free area is `available`: the size above, as far as it
    // fits with room for the window's frame.
    static QSize versionSheetSizeOn(QSize available);

    explicit WorkspaceToolbar(ConverterViewModel& model, QWidget* parent = nullptr);

    quilkit::QuilGlassButton* addButton() const { return add_; }
    quilkit::QuilPrimaryButton* convertButton() const { return convert_; }
    quilkit::QuilGlassButton* cancelButton() const { return cancel_; }
    quilkit::QuilLanguageMenuButton* languageButton() const { return language_; }
    QLabel* tagline() const { return tagline_; }
    quilkit::QuilVersionBadgeButton* versionBadge() const { return versionBadge_; }
    quilkit::QuilFeedbackButton* feedbackButton() const { return feedback_; }

    // How much longer "Convert All" ignores presses because it took Cancel's place unasked (the
    // batch ended on its own); zero when it takes them. The window's Convert All command follows
    // it, so the menu item and its shortcut keep the same rule as the button.
    std::chrono::milliseconds convertSettlingLeft() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How much longer presses on `button` do nothing after it took the other's place unasked.
    std::chrono::milliseconds settlingLeft(const QWidget* button) const;
    // Hides the pieces that only name the app, as many as the width asks for.
    void fitToWidth();
    void refresh();
    void rebuildVersionBadge();

    ConverterViewModel& model_;
    QHBoxLayout* row_ = nullptr;
    QLayout* names_ = nullptr;
    QLayout* brand_ = nullptr;
    QHBoxLayout* titleRow_;
    QLabel* product_ = nullptr;
    CapsuleLabel* maker_ = nullptr;
    bool fitting_ = false;
    struct FitKey {
        int width = 0;
        std::string language;
        bool converting = false;
        bool operator==(const FitKey&) const = default;
    };
    std::optional<FitKey> fitted_;
    // The batch state the buttons show, and whether the running change comes from a press on
    // one of them (then the other is the press's own answer, and takes presses at once).
    std::optional<bool> shownConverting_;
    bool pressing_ = false;
    QWidget* arrivedUnasked_ = nullptr;
    QElapsedTimer arrivedAt_;
    QLabel* tagline_;
    quilkit::QuilLanguageMenuButton* language_;
    quilkit::QuilGlassButton* add_;
    quilkit::QuilPrimaryButton* convert_;
    quilkit::QuilGlassButton* cancel_;
    quilkit::QuilVersionBadgeButton* versionBadge_ = nullptr;
    quilkit::QuilFeedbackButton* feedback_ = nullptr;
};

} // namespace quilconvert
