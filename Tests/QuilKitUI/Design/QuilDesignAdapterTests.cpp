/*
 * Checks the adapters from design values to Qt: colours keep their components and opacity, and
 * font sizes given in logical pixels become fractional point sizes through the primary screen's
 * logical DPI. Font designs map to the system fixed font or the application font, text styles
 * carry set sizes and weights, and a widget's own font takes precedence over a component font.
 */
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

using namespace quilkit;

TEST(QuilColorAdapter, KeepsComponentsAndOpacity) {
    const QColor color = quilColor(QuilColor::rgb255(92, 196, 255, 0.5));
    EXPECT_EQ(color.red(), 92);
    EXPECT_EQ(color.green(), 196);
    EXPECT_EQ(color.blue(), 255);
    EXPECT_NEAR(color.alphaF(), 0.5, 1e-3);
    EXPECT_NEAR(quilColor(QuilGlassTokens::surface2()).alphaF(), 0.10, 1e-3);
    // Masking off the alpha byte shows surface2 is white at 10% opacity.
    EXPECT_EQ(quilColor(QuilGlassTokens::surface2()).rgb() & 0xFFFFFFu, 0xFFFFFFu);
}

TEST(QuilFontSizes, AreLogicalPixelsIncludingFractions) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    struct Case { qreal px; QuilFontWeight weight; QFont::Weight expected; };
    for (const Case& c : {Case{12.5, QuilFontWeight::medium, QFont::Medium},
                          Case{13, QuilFontWeight::semibold, QFont::DemiBold},
                          Case{13, QuilFontWeight::bold, QFont::Bold},
                          Case{11, QuilFontWeight::regular, QFont::Normal}}) {
        SCOPED_TRACE(c.px);
        const QFont font = quilFont(c.px, c.weight);
        // Pixels become points as px × 72 / dpi; at 96 dpi, 12.5 px is 9.375 pt.
        EXPECT_NEAR(font.pointSizeF(), c.px * 72 / dpi, 1e-6);
        EXPECT_EQ(font.weight(), c.expected);
        // A pixel size of -1 means the font was set in points, so fractions survive.
        EXPECT_EQ(font.pixelSize(), -1) << "sizes must stay fractional points, not whole pixels";
    }
}

TEST(QuilFontDesigns, MonospacedIsTheFixedFontAndRoundedTheDefaultFace) {
    EXPECT_EQ(quilFont(12, QuilFontWeight::regular, QuilFontDesign::monospaced).family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // The rounded design takes the application's default family.
    EXPECT_EQ(quilFont(12, QuilFontWeight::regular, QuilFontDesign::rounded).family(), QGuiApplication::font().family());
}

TEST(QuilTextStyles, HaveTheirSizesAndWeights) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    struct Case { const char* name; QFont font; qreal px; QFont::Weight weight; };
    for (const Case& c : {Case{"headline", QuilTextStyle::headline(), 13, QFont::Bold},
                          Case{"callout", QuilTextStyle::callout(), 12, QFont::Normal},
                          Case{"subheadline", QuilTextStyle::subheadline(), 11, QFont::Normal},
                          Case{"caption", QuilTextStyle::caption(), 10, QFont::Normal},
                          Case{"caption2", QuilTextStyle::caption2(), 10, QFont::Normal}}) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.font.pointSizeF(), c.px * 72 / dpi, 1e-6);
        EXPECT_EQ(c.font.weight(), c.weight);
    }
}

TEST(QuilEffectiveFont, TheCallersFontWins) {
    QLabel label;
    const QFont component = quilFont(20, QuilFontWeight::bold);
    // A label with no font of its own gets the component font unchanged; once it is given one, its
    // size wins.
    EXPECT_EQ(quilEffectiveFont(label, component), component);
    QFont own = quilFont(9);
    label.setFont(own);
    EXPECT_EQ(quilEffectiveFont(label, component).pointSizeF(), own.pointSizeF());
}
