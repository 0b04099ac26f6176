#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"

class QHBoxLayout;
class QLabel;

namespace quilkit {
class QuilGlassButton;
class QuilLanguageMenuButton;
class QuilPrimaryButton;
}

namespace quilconvert {

class ConverterViewModel;

// The workspace's top bar: brand mark, product name, maker line and tagline on the leading side;
// the language menu, "Add Media" and "Convert All" (or "Cancel" while a batch runs) on the
// trailing side. GUI thread only.
class WorkspaceToolbar final : public quilkit::QuilGlassCard {
    Q_OBJECT
public:
    explicit WorkspaceToolbar(ConverterViewModel& model, QWidget* parent = nullptr);

    quilkit::QuilGlassButton* addButton() const { return add_; }
    quilkit::QuilPrimaryButton* convertButton() const { return convert_; }
    quilkit::QuilGlassButton* cancelButton() const { return cancel_; }
    quilkit::QuilLanguageMenuButton* languageButton() const { return language_; }
    QLabel* tagline() const { return tagline_; }
    // The row beside the product name that holds the version badge and the feedback button.
    QHBoxLayout* titleRow() const { return titleRow_; }

private:
    void refresh();

    ConverterViewModel& model_;
    QHBoxLayout* titleRow_;
    QLabel* tagline_;
    quilkit::QuilLanguageMenuButton* language_;
    quilkit::QuilGlassButton* add_;
    quilkit::QuilPrimaryButton* convert_;
    quilkit::QuilGlassButton* cancel_;
};

} // namespace quilconvert
