/*
 * Checks QuilSpinner: its square size hint per size class, that its phase advances only while it
 * is shown and stops once hidden, and that it paints spokes in its colour around a clear centre
 * while letting mouse events through.
 */
#include "QuilKit/Design/QuilSpinner.hpp"

#include "Support/PixelProbe.hpp"

#include <QTest>
#include <gtest/gtest.h>

using namespace quilkit;

TEST(QuilSpinner, SizesFollowTheControlSize) {
    QuilSpinner spinner(QuilSpinnerSize::mini);
    // mini, small and regular give 10, 16 and 24 square.
    EXPECT_EQ(spinner.sizeHint(), QSize(10, 10));
    spinner.setSpinnerSize(QuilSpinnerSize::small);
    EXPECT_EQ(spinner.sizeHint(), QSize(16, 16));
    spinner.setSpinnerSize(QuilSpinnerSize::regular);
    EXPECT_EQ(spinner.sizeHint(), QSize(24, 24));
}

TEST(QuilSpinner, TurnsOnlyWhileShown) {
    QWidget window;
    auto* spinner = new QuilSpinner(QuilSpinnerSize::regular, &window);
    // Nothing spins until the window is shown.
    EXPECT_FALSE(spinner->isSpinning());
    quiltest::showAndSettle(window, {40, 40});
    EXPECT_TRUE(spinner->isSpinning());
    const int start = spinner->phase();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->phase() != start; }, 2000));

    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
    // Once hidden, the phase must stay put for 200 ms.
    const int stopped = spinner->phase();
    QTest::qWait(200);
    EXPECT_EQ(spinner->phase(), stopped);
}

TEST(QuilSpinner, PaintsItsSpokesInItsColourAndTakesNoClicks) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* spinner = new QuilSpinner(QuilSpinnerSize::regular, &window);
    spinner->setColor(QColor(255, 0, 0));
    spinner->move(0, 0);
    spinner->resize(spinner->sizeHint());
    quiltest::showAndSettle(window, {24, 24});
    // Transparent for mouse events, so clicks reach whatever lies beneath.
    EXPECT_TRUE(spinner->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Every spoke is red at some opacity; the centre stays clear.
    const QImage image = quiltest::grabImage(window);
    // (12, 2) lies near the top on the centre line of the 24 by 24 spinner, on a spoke: red over
    // black with no green.
    EXPECT_GT(quiltest::pixel(image, {12, 2}).red(), 60);
    EXPECT_EQ(quiltest::pixel(image, {12, 2}).green(), 0);
    // The centre pixel stays the window's black.
    EXPECT_EQ(quiltest::pixel(image, {12, 12}), QColor(0, 0, 0));
}
