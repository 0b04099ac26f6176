// The colour tokens and text styles: every palette's accent and ground stops, the glass tokens
// over a dark ground, and a line in each text style.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QPainter>
#include <QWidget>

namespace {

using namespace quilkit;

// Paints everything in one paintEvent, moving a y cursor down through three sections: palettes,
// glass tokens and text styles. The page supplies the 480 by 620 size.
class DesignTokensSheet final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // One flat fill, the bottom-right ground stop of deepIndigo, sits under all three
        // sections.
        painter.fillRect(rect(), quilColor(QuilProductPalette(QuilProductPalette::deepIndigo).groundStops().bottomRight));
        painter.setPen(quilColor(QuilGlassTokens::textPrimary()));

        int y = 16;
        painter.setFont(QuilTextStyle::headline());
        // drawText takes a baseline, so y + 12 puts the headline inside the 24-pixel band that the
        // next line reserves.
        painter.drawText(16, y + 12, QStringLiteral("Palettes: accent, top-left, middle, bottom-right"));
        y += 24;
        painter.setFont(QuilTextStyle::caption());
        // Each palette gets a 24-pixel row: four 36 by 20 swatches at a 40-pixel pitch, then its
        // raw name. For example, the name starts at x = 16 + 4 × 40 + 6 = 182.
        for (const QuilProductPalette& palette : QuilProductPalette::allCases()) {
            const QuilGroundStops stops = palette.groundStops();
            const QuilColor colors[] = {palette.accentColor(), stops.topLeft, stops.middle, stops.bottomRight};
            int x = 16;
            for (const QuilColor& color : colors) {
                painter.fillRect(QRect(x, y, 36, 20), quilColor(color));
                x += 40;
            }
            // The pen stays secondary after this loop and is set back to primary before the next
            // headline.
            painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
            painter.drawText(x + 6, y + 14, QString::fromStdString(palette.rawValue()));
            y += 24;
        }

        y += 12;
        painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
        painter.setFont(QuilTextStyle::headline());
        painter.drawText(16, y + 12, QStringLiteral("Glass tokens"));
        y += 24;
        struct Token { const char* name; const QuilColor& color; };
        const Token tokens[] = {
            {"surface1", QuilGlassTokens::surface1()},       {"surface2", QuilGlassTokens::surface2()},
            {"surface3", QuilGlassTokens::surface3()},       {"borderSubtle", QuilGlassTokens::borderSubtle()},
            {"borderStrong", QuilGlassTokens::borderStrong()}, {"textPrimary", QuilGlassTokens::textPrimary()},
            {"textSecondary", QuilGlassTokens::textSecondary()}, {"textMuted", QuilGlassTokens::textMuted()},
            {"success", QuilGlassTokens::success()},          {"warning", QuilGlassTokens::warning()},
            {"danger", QuilGlassTokens::danger()},            {"accentViolet", QuilGlassTokens::accentViolet()},
            {"accentCyan", QuilGlassTokens::accentCyan()},
        };
        painter.setFont(QuilTextStyle::caption());
        // Tokens go three to a row at a 150-pixel pitch, and y advances 26 after every third
        // token. The thirteen tokens therefore fill four rows, plus one token on a fifth row that
        // does not advance y.
        int column = 0;
        for (const Token& token : tokens) {
            const int x = 16 + column * 150;
            painter.fillRect(QRect(x, y, 28, 20), quilColor(token.color));
            painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
            painter.drawText(x + 34, y + 14, QString::fromLatin1(token.name));
            if (++column == 3) {
                column = 0;
                y += 26;
            }
        }
        // The last token row did not move y, so this 40-pixel step clears its 20-pixel swatches
        // before the first style line.
        y += 40;

        struct Style { const char* name; QFont font; };
        const Style styles[] = {
            {"headline 13 bold", QuilTextStyle::headline()}, {"callout 12", QuilTextStyle::callout()},
            {"subheadline 11", QuilTextStyle::subheadline()}, {"caption 10", QuilTextStyle::caption()},
            {"12.5 medium", quilFont(12.5, QuilFontWeight::medium)},
            {"13 semibold", quilFont(13, QuilFontWeight::semibold)},
            {"12 monospaced", quilFont(12, QuilFontWeight::regular, QuilFontDesign::monospaced)},
        };
        painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
        for (const Style& style : styles) {
            painter.setFont(style.font);
            // Unlike the headlines, the style lines use y itself as the baseline, stepping 22
            // pixels each.
            painter.drawText(16, y, QStringLiteral("%1: The quick brown fox converts 42 files").arg(QLatin1String(style.name)));
            y += 22;
        }
    }
};

quilgallery::GalleryShot makeDesignTokensPage() {
    return {.widget = std::make_unique<DesignTokensSheet>(), .size = {480, 620}};
}

const quilgallery::GalleryPageRegistration registration("design-tokens", &makeDesignTokensPage);

} // namespace
