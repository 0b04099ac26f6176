#include "QuilKit/Design/QuilTextDirectionStyle.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QTextLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using quilkit::QuilTextDirectionStyle;

namespace {

const QChar lre(0x202A);
const QChar rle(0x202B);
const QChar pdf(0x202C);

TEST(QuilTextDirectionStyle, EnclosesOnlyTextsRunningAgainstTheLayout) {
    struct Case {
        const char* name;
        QString text;
        Qt::LayoutDirection layout;
        QString expected;
    };
    const QString english = QStringLiteral("Add Media Files...");
    const QString arabic = QString::fromUtf8("إضافة ملفات...");
    for (const Case& c : {
             Case{"English in a right-to-left window", english, Qt::RightToLeft, lre + english + pdf},
             Case{"English in a left-to-right window", english, Qt::LeftToRight, english},
             Case{"a translation in its own direction", arabic, Qt::RightToLeft, arabic},
             Case{"Arabic in a left-to-right window", arabic, Qt::LeftToRight, rle + arabic + pdf},
             Case{"English after a number", QStringLiteral("3 queued."), Qt::RightToLeft,
                  lre + QStringLiteral("3 queued.") + pdf},
             Case{"a file name in Arabic inside English", QString::fromUtf8("Added ملف.mp4."), Qt::RightToLeft,
                  lre + QString::fromUtf8("Added ملف.mp4.") + pdf},
             Case{"no letter at all", QStringLiteral("42% (3/5)"), Qt::RightToLeft, QStringLiteral("42% (3/5)")},
             Case{"empty", QString(), Qt::RightToLeft, QString()},
             Case{"already enclosed", lre + english + pdf, Qt::RightToLeft, lre + english + pdf},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuilTextDirectionStyle::directed(c.text, c.layout), c.expected);
    }
}

// Where `piece` of `text`, laid out as a paragraph of `layout` direction, stands on the line: the x
// of the cursor after its first letter, which lies inside the piece's own run (the cursor before it
// sits where two runs meet, at either one's edge).
double xOfPiece(const QString& text, const QString& piece, Qt::LayoutDirection layout) {
    QTextLayout line(text);
    QTextOption option;
    option.setTextDirection(layout);
    line.setTextOption(option);
    line.beginLayout();
    QTextLine only = line.createLine();
    only.setLineWidth(2000);
    line.endLayout();
    return only.cursorToX(int(text.indexOf(piece)) + 1);
}

TEST(QuilTextDirectionStyle, KeepsAWordOfTheOtherDirectionInItsPlaceInsideTheText) {
    // An English label naming a language in its own script, in a mirrored window: read left to
    // right, the English comes first and the bracketed name after it.
    struct Case {
        const char* name;
        QString text;
        QString first;
        QString after;
        Qt::LayoutDirection layout;
    };
    const QString arabic = QString::fromUtf8("العربية");
    const QString hebrew = QString::fromUtf8("עברית");
    for (const Case& c : {
             Case{"a language's name in brackets", QStringLiteral("System Language (") + arabic + QStringLiteral(")"),
                  QStringLiteral("System"), arabic, Qt::RightToLeft},
             Case{"a file name inside a message", QStringLiteral("Added (") + hebrew + QStringLiteral(".mp4) to the queue"),
                  QStringLiteral("Added"), hebrew, Qt::RightToLeft},
         }) {
        SCOPED_TRACE(c.name);
        const QString drawn = QuilTextDirectionStyle::directed(c.text, c.layout);
        EXPECT_LT(xOfPiece(drawn, c.first, c.layout), xOfPiece(drawn, c.after, c.layout))
            << "the word of the other direction is drawn before the text it stands in";
    }
}

// The columns of `image` inside `area` holding ink: pixels far from the background colour at
// the area's left edge.
struct Ink {
    int left = -1;
    int right = -1;
    int top = -1;
    int bottom = -1;
    // The highest inked row of the leftmost and rightmost inked columns.
    int leftTop = -1;
    int rightTop = -1;
};

std::optional<Ink> inkIn(const QImage& image, const QRect& area, const QColor& background) {
    const auto inked = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.lightness() - background.lightness()) > 90;
    };
    Ink ink;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (!inked(x, y)) {
                continue;
            }
            if (ink.left < 0) {
                ink.left = x;
            }
            ink.right = x;
            ink.top = ink.top < 0 ? y : std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    if (ink.left < 0) {
        return std::nullopt;
    }
    const auto columnTop = [&](int x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (inked(x, y)) {
                return y;
            }
        }
        return area.bottom();
    };
    ink.leftTop = columnTop(ink.left);
    ink.rightTop = columnTop(ink.right);
    return ink;
}

// "Media Files..." reads right when its tall "M" is at the left end of the ink and the low
// dots at the right end; drawn as a right-to-left paragraph the dots came first.
void expectDotsAfterTheWords(const QImage& image, const QRect& area, const QColor& background) {
    const std::optional<Ink> ink = inkIn(image, area, background);
    ASSERT_TRUE(ink.has_value()) << "no text drawn";
    const int middle = (ink->top + ink->bottom) / 2;
    EXPECT_LT(ink->leftTop, middle) << "the text begins with dots";
    EXPECT_GT(ink->rightTop, middle) << "the text does not end with dots";
}

TEST(QuilTextDirectionStyle, EnglishWithTrailingDotsReadsRightInARightToLeftWindow) {
    const std::unique_ptr<QStyle> style(new QuilTextDirectionStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Its first letter's left edge is a whole stem, its last ink a dot.
    const QString text = QStringLiteral("Media Files...");
    QPalette palette = style->standardPalette();
    const QColor background(250, 250, 250);
    const QColor ink(0, 0, 0);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Button, background);
        palette.setColor(group, QPalette::Base, background);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            palette.setColor(group, role, ink);
        }
    }
    struct Case {
        const char* name;
        std::function<std::pair<QImage, QRect>()> draw;
    };
    const std::vector<Case> cases{
        {"button",
         [&] {
             QPushButton button(text);
             button.setStyle(style.get());
             button.setLayoutDirection(Qt::RightToLeft);
             button.setPalette(palette);
             button.resize(300, 34);
             return std::pair{button.grab().toImage(), button.rect().adjusted(6, 6, -6, -6)};
         }},
        {"menu item",
         [&] {
             QMenu menu;
             menu.setStyle(style.get());
             menu.setLayoutDirection(Qt::RightToLeft);
             menu.setPalette(palette);
             QAction* action = menu.addAction(text);
             menu.adjustSize();
             return std::pair{menu.grab().toImage(), menu.actionGeometry(action).adjusted(2, 2, -2, -2)};
         }},
    };
    // The app turns the whole application around for a right-to-left language; a grab paints
    // with the application's direction.
    struct RightToLeft {
        RightToLeft() { QGuiApplication::setLayoutDirection(Qt::RightToLeft); }
        ~RightToLeft() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    } rightToLeft;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [image, area] = c.draw();
        expectDotsAfterTheWords(image, area, background);
    }
}

} // namespace
