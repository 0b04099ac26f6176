// Every glass component in each of its states, on the cobalt ground.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilToastBanner.hpp"
#include "QuilKit/Design/QuilVersionBadge.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds one gallery page that sets out every glass control in captioned rows on a deep cobalt
// ground, and registers it as "glass-components". The row helper lines widgets up left to right,
// 10 pixels apart, with a trailing stretch so each row keeps its widgets at natural width on the
// left. Most states are set while the widgets are built. The primary button's pressed state is
// applied only in the shot's prepare step, which finds that button by object name in the shown
// window. Every widget goes into a layout, so the ground returned as the shot's widget owns them
// all.
QWidget* row(std::initializer_list<QWidget*> widgets) {
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    layout->addStretch();
    return container;
}

quilgallery::GalleryShot makeGlassComponentsPage() {
    // Unpacks the ground, held by a unique pointer until it is returned, and the column layout
    // that every section below is added to.
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 24, 24, 24}, 8);

    column->addWidget(caption(QStringLiteral("Glass buttons: inactive, active, pressed, disabled, with symbols")));
    auto* pressed = new QuilGlassButton(QStringLiteral("Pressed"), false);
    // setDown draws this glass button held without a click; unlike the primary button below, it is
    // set right away.
    pressed->setDown(true);
    auto* disabled = new QuilGlassButton(QStringLiteral("Disabled"), false);
    disabled->setEnabled(false);
    column->addWidget(row({new QuilGlassButton(QStringLiteral("Inactive"), false),
                           new QuilGlassButton(QStringLiteral("Active"), true), pressed, disabled,
                           new QuilGlassButton(QStringLiteral("Add Media"), QStringLiteral("plus.circle.fill"), false),
                           new QuilGlassButton(QStringLiteral("Cancel"), QStringLiteral("stop.fill"), true),
                           new QuilGlassButton(QString(), QStringLiteral("folder.fill"), false)}));

    column->addWidget(caption(QStringLiteral("Primary buttons: resting, pressed, disabled, with a symbol")));
    auto* primaryPressed = new QuilPrimaryButton(QStringLiteral("Pressed"));
    // prepare searches for this name; the pressed state itself is applied there, once the window
    // exists.
    primaryPressed->setObjectName(QStringLiteral("pressedPrimary"));
    auto* primaryDisabled = new QuilPrimaryButton(QStringLiteral("Disabled"));
    primaryDisabled->setEnabled(false);
    column->addWidget(row({new QuilPrimaryButton(QStringLiteral("Convert All"), QStringLiteral("arrow.triangle.2.circlepath")),
                           new QuilPrimaryButton(QStringLiteral("Resting")), primaryPressed, primaryDisabled}));

    column->addWidget(caption(QStringLiteral("Glass input fields: empty with placeholder, filled, multi-line")));
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(QStringLiteral("Model name"));
    // quilGlassInputField styles the plain Qt editor in place; each of the three fields passes it
    // a different set of numbers.
    quilGlassInputField(empty, 8, 10, 6);
    auto* filled = new QLineEdit(QStringLiteral("gpt-4o-mini"));
    quilGlassInputField(filled, 9, 8, 5);
    auto* editor = new QPlainTextEdit(QStringLiteral("A longer message\nover two lines."));
    editor->setFixedHeight(60);
    quilGlassInputField(editor, 10, 10, 8);
    // Both line edits are fixed at 200 wide so the row shows them side by side at a known width;
    // the multi-line editor sits under the row on its own, fixed at 60 high.
    empty->setFixedWidth(200);
    filled->setFixedWidth(200);
    column->addWidget(row({empty, filled}));
    column->addWidget(editor);

    column->addWidget(caption(QStringLiteral("Toasts: error, success, markup shown as text")));
    column->addWidget(row({new QuilToastBanner(QStringLiteral("FFmpeg is missing"), true),
                           new QuilToastBanner(QStringLiteral("Converted 3 files"), false)}));
    // Markup goes in as the message, and the caption calls for the tags to show literally.
    column->addWidget(row({new QuilToastBanner(QStringLiteral("<b>x</b>"), true)}));

    column->addWidget(caption(QStringLiteral("Version badges and a glass card holding a flow layout")));
    // Two badges for the same version that differ only in the final flag.
    column->addWidget(row({new QuilVersionBadge(QuilAppVersion{"1.4.0", "112"}, true),
                           new QuilVersionBadge(QuilAppVersion{"1.4.0", "112"}, false)}));

    auto* card = new QuilGlassCard(20, 14);
    auto* chips = new QWidget;
    // The chips sit in a plain widget with a flow layout, and the card's fixed 480 width bounds
    // the room the eight buttons have.
    auto* flow = new QuilFlowLayout(7, 7, chips);
    for (const char* title : {"Web / SEO", "WhatsApp / Discord <16MB", "YouTube 1080p", "Podcast Audio",
                              "Strip EXIF Copy", "Video to GIF", "Target MB", "EXIF Strip"}) {
        flow->addWidget(new QuilGlassButton(QString::fromUtf8(title), false));
    }
    card->setContent(chips);
    card->setFixedWidth(480);
    column->addWidget(card);
    column->addStretch();

    // The shot is 760 by 700. prepare gets the shown window, so findChild reaches the button
    // through the ground.
    return {.widget = std::move(ground),
            .size = {760, 700},
            .prepare = [](QWidget& window) {
                if (auto* button = window.findChild<QuilPrimaryButton*>(QStringLiteral("pressedPrimary"))) {
                    button->setDown(true);
                    // The pressed signal is emitted by hand alongside setDown, so anything
                    // connected to pressed reacts as it would to a real press.
                    Q_EMIT button->pressed();
                }
            }};
}

// A namespace-scope object, so the page is registered when this file's statics are initialised.
const quilgallery::GalleryPageRegistration registration("glass-components", &makeGlassComponentsPage);

} // namespace
