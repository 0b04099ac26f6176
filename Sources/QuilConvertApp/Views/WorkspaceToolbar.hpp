#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"

#include <QSize>

class QHBoxLayout;
class QLabel;

namespace quilkit {
class QuilFeedbackButton;
class QuilGlassButton;
class QuilLanguageMenuButton;
class QuilPrimaryButton;
class QuilVersionBadgeButton;
}

namespace quilconvert {

class ConverterViewModel;

// The workspace's top bar: brand mark, product name, maker line, version badge, feedback button
// and tagline on the leading side; the language menu, "Add Media" and "Convert All" (or "Cancel"
// while a batch runs) on the trailing side. The version badge opens the version-and-logs sheet
// and follows the model's showVersionLogsSheet both ways. GUI thread only.
class WorkspaceToolbar final : public quilkit::QuilGlassCard {
    Q_OBJECT
public:
    // The version-and-logs sheet's size.
    static constexpr QSize versionSheetSize{720, 580};

    explicit WorkspaceToolbar(ConverterViewModel& model, QWidget* parent = nullptr);

    quilkit::QuilGlassButton* addButton() const { return add_; }
    quilkit::QuilPrimaryButton* convertButton() const { return convert_; }
    quilkit::QuilGlassButton* cancelButton() const { return cancel_; }
    quilkit::QuilLanguageMenuButton* languageButton() const { return language_; }
    QLabel* tagline() const { return tagline_; }
    quilkit::QuilVersionBadgeButton* versionBadge() const { return versionBadge_; }
    quilkit::QuilFeedbackButton* feedbackButton() const { return feedback_; }

private:
    void refresh();
    void rebuildVersionBadge();

    ConverterViewModel& model_;
    QHBoxLayout* titleRow_;
    QLabel* tagline_;
    quilkit::QuilLanguageMenuButton* language_;
    quilkit::QuilGlassButton* add_;
    quilkit::QuilPrimaryButton* convert_;
    quilkit::QuilGlassButton* cancel_;
    quilkit::QuilVersionBadgeButton* versionBadge_ = nullptr;
    quilkit::QuilFeedbackButton* feedback_ = nullptr;
};

} // namespace quilconvert
