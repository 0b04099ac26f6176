/*
 * Tests the feedback button in both styles: text, tooltip and accessible name per the button's own
 * language, the page it opens through the service's replaceable URL opener, how an explicit base
 * address and the environment variable pick the page's base, bases that open nothing, the signal
 * sent when no browser takes the page, and the compact look painted on a black backdrop.
 * OpenedPages swaps the opener for a test's lifetime and records each page instead of starting a
 * browser. A last test uses an event filter counting paints and layout requests to show that
 * setting the same language again costs neither, for both button styles and the language menu.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"

#include "Support/PixelProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

using namespace quilkit;

namespace {

// The version every button and the expected page are built with.
const QuilAppVersion version{"2.3.1", "41"};

// Captures what the buttons open instead of starting a browser.
class OpenedPages {
public:
    OpenedPages() {
        // Returning true tells the service a browser took the page; returning false leads to
        // browserUnavailable.
        QuilFeedbackService::setURLOpener([this](const std::string& url) {
            pages.push_back(url);
            return true;
        });
    }
    // Clears the opener, so no later click calls a lambda that still points at this destroyed
    // object.
    ~OpenedPages() { QuilFeedbackService::setURLOpener({}); }
    std::vector<std::string> pages;
};

void click(QuilFeedbackButton& button) {
    quiltest::showAndSettle(button);
    // Shown and settled first, then a real mouse click at the centre, so the click goes through
    // mouse events.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QRect(QPoint(), button.size()).center());
}

} // namespace

TEST(QuilFeedbackButton, TextsFollowTheButtonsLanguageNotTheCurrentOne) {
    QuilLanguage::setCurrent(QuilLanguage::en);
    OpenedPages opened;
    // The current language is English but the button's is Turkish, and the texts must follow the
    // button.
    QuilFeedbackButton pill("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::tr,
                            QuilFeedbackButtonStyle::labeledPill, std::string("https://s.invalid"));
    EXPECT_EQ(pill.toolTip(), QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"));
    EXPECT_EQ(pill.text(), QStringLiteral("Geri Bildirim & Fikir Gönder"));
    click(pill);
    ASSERT_EQ(opened.pages.size(), 1u);
    // The page is exactly what the service builds for the same inputs, with the Turkish path
    // segment.
    EXPECT_EQ(opened.pages[0], QuilFeedbackService::webFeedbackURL("QuilConvert", version, QuilFeedbackKind::bug,
                                                                    QuilLanguage::tr, std::string("https://s.invalid")));
    EXPECT_NE(opened.pages[0].find("/tr/"), std::string::npos) << opened.pages[0];

    // A later language change updates both the text and the tooltip.
    pill.setLanguage(QuilLanguage::en);
    EXPECT_EQ(pill.toolTip(), QStringLiteral("Listening to you — Report a bug or share an idea"));
    EXPECT_EQ(pill.text(), QStringLiteral("Send Feedback & Ideas"));
}

TEST(QuilFeedbackButton, BothLooksOpenTheSamePageAndOnlyTheCompactOneNamesItself) {
    OpenedPages opened;
    QuilFeedbackButton compact("Quil Convert", version, QuilFeedbackKind::newApp, QuilLanguage::en,
                               QuilFeedbackButtonStyle::compactIcon, std::string("http://127.0.0.1:9"));
    QuilFeedbackButton pill("Quil Convert", version, QuilFeedbackKind::newApp, QuilLanguage::en,
                            QuilFeedbackButtonStyle::labeledPill, std::string("http://127.0.0.1:9"));
    click(compact);
    click(pill);
    ASSERT_EQ(opened.pages.size(), 2u);
    EXPECT_EQ(opened.pages[0], opened.pages[1]);
    // The compact style has no text, so its accessible name carries the help text; the pill leaves
    // it empty.
    EXPECT_EQ(compact.accessibleName(), QuilFeedbackButton::helpText(QuilLanguage::en));
    EXPECT_TRUE(pill.accessibleName().isEmpty());
    EXPECT_EQ(compact.toolTip(), pill.toolTip());
    EXPECT_TRUE(compact.text().isEmpty());
}

TEST(QuilFeedbackButton, BaseAddressOverrideIsPassedOnAndAbsentUsesTheServicesOwn) {
    OpenedPages opened;
    // Sets the variable for this test's scope only.
    quiltest::ScopedEnv env("LUMIGROVE_FEEDBACK_BASE_URL", "https://env.invalid");
    QuilFeedbackButton usual("QuilConvert", version, QuilFeedbackKind::general, QuilLanguage::en,
                             QuilFeedbackButtonStyle::compactIcon, std::nullopt);
    QuilFeedbackButton given("QuilConvert", version, QuilFeedbackKind::general, QuilLanguage::en,
                             QuilFeedbackButtonStyle::compactIcon, std::string("https://given.invalid/"));
    click(usual);
    click(given);
    ASSERT_EQ(opened.pages.size(), 2u);
    // rfind at position 0 is a prefix check: no override uses the variable's base, an explicit one
    // wins over it.
    EXPECT_EQ(opened.pages[0].rfind("https://env.invalid/", 0), 0u) << opened.pages[0];
    EXPECT_EQ(opened.pages[1].rfind("https://given.invalid/", 0), 0u) << opened.pages[1];
}

TEST(QuilFeedbackButton, OpensNothingWhenNoTrustedPageCanBeFormed) {
    OpenedPages opened;
    // None of these bases may reach the opener.
    for (const char* base : {"file:///etc", "javascript:alert(1)", "http://feedback.invalid", "::"}) {
        SCOPED_TRACE(base);
        QuilFeedbackButton button("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                  QuilFeedbackButtonStyle::labeledPill, std::string(base));
        click(button);
    }
    EXPECT_TRUE(opened.pages.empty());
}

TEST(QuilFeedbackButton, CompactLookIsASmallOutlinedCapsule) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* button = new QuilFeedbackButton("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                          QuilFeedbackButtonStyle::compactIcon, std::nullopt, &window);
    const QSize size = button->sizeHint();
    // Wider than tall and shorter than 24 px.
    EXPECT_GT(size.width(), size.height());
    EXPECT_LT(size.height(), 24);
    button->move(10, 10);
    button->resize(size);
    // The window is 20 px larger than the button at (10, 10), so black backdrop shows around it.
    quiltest::showAndSettle(window, size + QSize(20, 20));
    const QImage image = quiltest::grabImage(window);
    const QColor black(0, 0, 0);
    // Inside the capsule beside the glyph: the surface fill.
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, QPoint(10 + 3, 10 + size.height() / 2)),
                                    quiltest::over(quilColor(QuilGlassTokens::surface2()), black), 8));
    // A rounded corner leaves the backdrop showing.
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, QPoint(10, 10)), black, 8));
    // The glyph is drawn in the secondary text colour somewhere in the middle.
    bool glyph = false;
    // Scans the middle third of the width and all but 2 px at the top and bottom of the button.
    for (int x = 10 + size.width() / 3; x < 10 + 2 * size.width() / 3; ++x) {
        for (int y = 12; y < 8 + size.height(); ++y) {
            glyph = glyph || quiltest::pixel(image, QPoint(x, y)).lightness() > 120;
        }
    }
    EXPECT_TRUE(glyph);
    // Big enough to read as two speech bubbles, not a blob of a few pixels: its ink spans at least
    // 11 columns and rows.
    int left = size.width(), right = -1, top = size.height(), bottom = -1;
    for (int x = 0; x < size.width(); ++x) {
        for (int y = 0; y < size.height(); ++y) {
            if (quiltest::pixel(image, QPoint(10 + x, 10 + y)).lightness() > 100) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GE(right - left + 1, 11);
    EXPECT_GE(bottom - top + 1, 11);
}

TEST(QuilFeedbackButton, SaysSoWhenNoBrowserTakesThePage) {
    struct Case {
        const char* name;
        std::string base;
        bool browserTakesIt;
        bool saysSo;
    };
    // A browser refusing the page gives one signal; an http base never asks the opener and never
    // signals.
    for (const Case& c : std::vector<Case>{{"a browser opens it", "https://s.invalid", true, false},
                                           {"no browser", "https://s.invalid", false, true},
                                           // Nothing to open: the button stays as silent as before.
                                           {"no trusted address", "http://s.invalid", false, false}}) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // Counts the calls and answers with the case's browserTakesIt.
        QuilFeedbackService::setURLOpener([&](const std::string&) {
            ++asked;
            return c.browserTakesIt;
        });
        QuilFeedbackButton button("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                  QuilFeedbackButtonStyle::compactIcon, c.base);
        int said = 0;
        QObject::connect(&button, &QuilFeedbackButton::browserUnavailable, [&] { ++said; });
        click(button);
        // Cleared before the next case, because the lambda refers to this iteration's locals.
        QuilFeedbackService::setURLOpener({});
        // Only the https base asks the opener, once per click.
        EXPECT_EQ(asked, c.base.starts_with("https") ? 1 : 0);
        EXPECT_EQ(said, c.saysSo ? 1 : 0);
    }
}

namespace {

// Counts the paints of one widget and the layout requests of its parent.
class RedrawCounter : public QObject {
public:
    // Watches the widget for paints and its parent for layout requests.
    RedrawCounter(QWidget& widget, QWidget& parent) {
        widget.installEventFilter(this);
        parent.installEventFilter(this);
        widget_ = &widget;
    }
    // Any event on a watched object other than the widget is the parent's; returning false lets
    // every event through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            ++paints;
        } else if (watched != widget_ && event->type() == QEvent::LayoutRequest) {
            ++layouts;
        }
        return false;
    }
    int paints = 0;
    int layouts = 0;

private:
    QWidget* widget_ = nullptr;
};

} // namespace

// A toolbar sets its buttons' language on every change of the jobs it shows; the same language
// again must cost nothing, or a long batch redraws the toolbar hundreds of times.
TEST(QuilToolbarLanguageButtons, TheSameLanguageAgainIsNeitherLaidOutNorDrawn) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        std::function<void(QWidget*, QuilLanguage)> setLanguage;
    };
    // Each case builds its widget under a parent and casts it back to set the language.
    const Case cases[] = {
        {"feedback pill",
         [](QWidget* parent) {
             return new QuilFeedbackButton("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                           QuilFeedbackButtonStyle::labeledPill, std::nullopt, parent);
         },
         [](QWidget* button, QuilLanguage language) { static_cast<QuilFeedbackButton*>(button)->setLanguage(language); }},
        {"feedback icon",
         [](QWidget* parent) {
             return new QuilFeedbackButton("QuilConvert", version, QuilFeedbackKind::bug, QuilLanguage::en,
                                           QuilFeedbackButtonStyle::compactIcon, std::nullopt, parent);
         },
         [](QWidget* button, QuilLanguage language) { static_cast<QuilFeedbackButton*>(button)->setLanguage(language); }},
        {"language menu",
         [](QWidget* parent) { return new QuilLanguageMenuButton(QuilLanguage::en, nullptr, parent); },
         [](QWidget* button, QuilLanguage language) { static_cast<QuilLanguageMenuButton*>(button)->setLanguage(language); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        QWidget* button = c.make(&window);
        layout->addWidget(button);
        quiltest::showAndSettle(window);
        // Installed after the first show has settled, so its paints and layouts are not counted.
        RedrawCounter counter(*button, window);
        for (int i = 0; i < 3; ++i) {
            c.setLanguage(button, QuilLanguage::en);
        }
        // Gives posted paints and layout requests time to arrive before the counts are read.
        QTest::qWait(50);
        EXPECT_EQ(counter.paints, 0);
        EXPECT_EQ(counter.layouts, 0);

        c.setLanguage(button, QuilLanguage::tr);
        QTest::qWait(50);
        // A real change must show, proving the counter would have seen a redraw.
        EXPECT_GT(counter.paints + counter.layouts, 0) << "a new language still shows";
    }
}
