// The feedback button in both looks and in English, Turkish and Arabic, on the cobalt ground.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// One row: the compact-icon button, then the labelled pill, both for the same app, version and
// feedback kind, followed by a stretch that pushes them to the leading edge.
QWidget* buttons(QuilLanguage language) {
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const QuilAppVersion version{"1.4.0", "112"};
    for (const QuilFeedbackButtonStyle style : {QuilFeedbackButtonStyle::compactIcon, QuilFeedbackButtonStyle::labeledPill}) {
        layout->addWidget(new QuilFeedbackButton("QuilConvert", version, QuilFeedbackKind::general, language, style,
                                                 std::nullopt));
    }
    layout->addStretch();
    // Only right-to-left languages mirror the row, so for Arabic the buttons start at the right
    // and the stretch takes the left.
    if (language.isRTL()) {
        container->setLayoutDirection(Qt::RightToLeft);
    }
    return container;
}

// For each of the three languages, adds a caption and a button row to the column from
// groundColumn; the closing stretch keeps them at the top of the 420 by 200 shot.
quilgallery::GalleryShot makeFeedbackButtonsPage() {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 24, 24, 24}, 8);
    for (const auto& [title, language] : {std::pair{"English: compact icon, labelled pill", QuilLanguage::en},
                                          std::pair{"Turkish", QuilLanguage::tr},
                                          std::pair{"Arabic (right to left)", QuilLanguage::ar}}) {
        column->addWidget(caption(QString::fromUtf8(title)));
        column->addWidget(buttons(language));
    }
    column->addStretch();
    return {.widget = std::move(ground), .size = {420, 200}};
}

const quilgallery::GalleryPageRegistration registration("feedback-buttons", &makeFeedbackButtonsPage);

} // namespace
