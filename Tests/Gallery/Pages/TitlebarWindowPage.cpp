// A client-decorated window: window buttons at the top-leading corner, a header row that starts
// past them, and a sidebar under them that keeps clear of the buttons; left to right, and
// mirrored right to left (buttons at the top right, the header's title left of them).

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Window/QuilTitlebarObserver.hpp"
#include "QuilKit/UI/Window/QuilUnifiedHeaderBar.hpp"
#include "QuilKit/UI/Window/QuilUnifiedTitlebar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

using namespace quilkit;

// Builds a client-decorated window page from a header bar, a sidebar card and a content card on a
// deep indigo ground, once left to right and once mirrored. text makes plain-text labels in a
// given font and colour, so their strings are never read as markup. The layout direction is set on
// the root and inherited by its child widgets, so one factory serves both pages. Once the layout
// is built, the window is configured for the unified header, and a titlebar observer forwards each
// metrics change to the header bar.
QLabel* text(const QString& value, const QFont& font, const QuilColor& color) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, quilColor(color));
    label->setPalette(palette);
    return label;
}

quilgallery::GalleryShot makeTitlebarWindowPage(Qt::LayoutDirection direction) {
    // Zero margins and spacing let the header run up to the window's top edge, as the content
    // card's text says.
    auto [window, rows] = quilgallery::groundColumn(QuilProductPalette::deepIndigo, {0, 0, 0, 0}, 0);
    window->setLayoutDirection(direction);

    auto* header = new QuilUnifiedHeaderBar(quilColor(QuilGlassTokens::surface1()));
    header->contentLayout()->addWidget(text(QStringLiteral("Studio"), QuilTextStyle::headline(),
                                            QuilGlassTokens::textPrimary()));
    header->contentLayout()->addStretch();
    header->contentLayout()->addWidget(new QuilGlassButton(QStringLiteral("Add Media"),
                                                           QStringLiteral("plus.circle.fill"), false));
    rows->addWidget(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    // The sidebar is fixed at 170 wide; a trailing stretch keeps its items at the top.
    auto* sidebar = new QuilGlassCard(14, 12);
    auto* sidebarColumn = new QWidget;
    auto* items = new QVBoxLayout(sidebarColumn);
    items->setContentsMargins(0, 0, 0, 0);
    for (const char* item : {"Queue", "Presets", "Watched folder", "History"}) {
        items->addWidget(text(QString::fromUtf8(item), QuilTextStyle::callout(), QuilGlassTokens::textSecondary()));
    }
    items->addStretch();
    sidebar->setContent(sidebarColumn);
    sidebar->setFixedWidth(170);
    body->addWidget(sidebar);
    auto* content = new QuilGlassCard(20, 14);
    content->setContent(text(QStringLiteral("Content runs up to the window's top edge;\n"
                                            "empty header space moves the window."),
                             QuilTextStyle::callout(), QuilGlassTokens::textMuted()));
    // Stretch factor 1 gives the content card all the width the sidebar leaves.
    body->addWidget(content, 1);
    // The body also takes stretch 1 in the rows layout, so it fills the height below the header.
    rows->addLayout(body, 1);

    QuilUnifiedTitlebar::configure(*window, QuilUnifiedTitlebarMode::unifiedHeader);
    // The observer is parented to the window, which deletes it. onMetricsChange is set before
    // attach, so any metrics reported from attach onward reach the header.
    auto* observer = new QuilTitlebarObserver(window.get());
    observer->onMetricsChange = [header](const QuilUnifiedTitlebarMetrics& metrics) { header->setMetrics(metrics); };
    observer->attach(window.get());
    return {.widget = std::move(window), .size = {720, 420}};
}

// Both directions share the factory; only the direction argument and the page name differ.
const quilgallery::GalleryPageRegistration leftToRight("titlebar-window",
                                                       [] { return makeTitlebarWindowPage(Qt::LeftToRight); });
const quilgallery::GalleryPageRegistration rightToLeft("titlebar-window-rtl",
                                                       [] { return makeTitlebarWindowPage(Qt::RightToLeft); });

} // namespace
