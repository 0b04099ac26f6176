#pragma once

#include "QuilKit/Cloud/Feedback/QuilFeedbackKind.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButtonStyle.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"

#include <optional>
#include <string>

namespace quilkit {

// The small button every window may carry to invite feedback. Clicking it opens the web feedback
// page for its application, version, topic and language in the browser
// (QuilFeedbackService::openInBrowser); it opens nothing when no trusted page address can be
// formed, and keeps no state beyond the values it passes on. When the page has an address but no
// browser takes it, it says so with browserUnavailable, for its window to tell the user.
//
// compactIcon paints the feedback symbol in `textSecondary` on a `surface2` capsule outlined in
// `borderSubtle` and uses its tooltip as accessible name; labeledPill is a resting glass button
// with the symbol and "Send Feedback & Ideas" in caption medium. Both carry the tooltip. Texts
// follow the button's own language, never the application's current one. GUI thread only.
class QuilFeedbackButton : public QuilGlassButton {
    Q_OBJECT
public:
    static constexpr qreal compactSymbolSize = 10;
    static constexpr qreal compactHorizontalPadding = 6.5;
    static constexpr qreal compactVerticalPadding = 3;

    QuilFeedbackButton(std::string appName, QuilAppVersion version, QuilFeedbackKind kind, QuilLanguage language,
                       QuilFeedbackButtonStyle style, std::optional<std::string> baseURL,
                       QWidget* parent = nullptr);

    const std::string& appName() const { return appName_; }
    const QuilAppVersion& version() const { return version_; }
    QuilFeedbackKind kind() const { return kind_; }
    QuilLanguage language() const { return language_; }
    QuilFeedbackButtonStyle style() const { return style_; }
    const std::optional<std::string>& baseURL() const { return baseURL_; }

    // The owner hands the button a new language (e.g. after the user switched it); texts follow.
    void setLanguage(QuilLanguage language);

    // "Listening to you — Report a bug or share an idea" and "Send Feedback & Ideas" in `language`.
    static QString helpText(QuilLanguage language);
    static QString title(QuilLanguage language);
    static QString symbolName();
    // The side of the compact look's glyph, in logical pixels.
    static qreal compactGlyphSide();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A click found the page's address but no browser to open it (none installed, or it did not
    // start).
    void browserUnavailable();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void applyTexts();
    void openPage();

    std::string appName_;
    QuilAppVersion version_;
    QuilFeedbackKind kind_;
    QuilLanguage language_;
    QuilFeedbackButtonStyle style_;
    std::optional<std::string> baseURL_;
};

} // namespace quilkit
