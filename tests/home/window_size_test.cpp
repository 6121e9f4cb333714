/*
 * Checks how the first window's size is fitted to the screen's available area and how a window is
 * centred in it. Fitting caps each axis separately at the available size and never enlarges a
 * window. Centring places the window so its centre matches the area's centre.
 */
#include "app/window_size.h"

#include <gtest/gtest.h>

TEST(WindowSize, TheFirstWindowFitsTheAvailableScreen) {
    struct Case {
        const char* name;
        QSize wanted;
        QSize available;
        QSize expected;
    };
    const Case cases[] = {
        {"fits: kept", {1200, 800}, {1920, 1040}, {1200, 800}},
        {"exactly the screen", {1200, 800}, {1200, 800}, {1200, 800}},
        // 1366 x 768 at 200 %: 683 x 384 device-independent pixels, less a panel.
        {"200 % on a small laptop", {1200, 800}, {683, 360}, {683, 360}},
        {"only too tall", {1200, 800}, {1600, 700}, {1200, 700}},
        {"only too wide", {1200, 800}, {1000, 900}, {1000, 800}},
        {"minimum larger than a tiny screen", {640, 480}, {600, 400}, {600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For example, "only too tall" asks for 1200 x 800 in 1600 x 700. The width fits and the
        // height is capped, giving 1200 x 700. A 640 x 480 minimum is capped as well.
        EXPECT_EQ(WindowSize::fitted(c.wanted, c.available), c.expected);
    }
}

TEST(WindowSize, AShrunkWindowIsCentredInTheAvailableArea) {
    // The available area starts below a top panel.
    const QRect available(0, 32, 683, 352);
    // A window the size of the area fills it exactly, including the 32-pixel offset below the
    // panel.
    const QRect place = WindowSize::centred(QSize(683, 352), available);
    EXPECT_EQ(place, available);
    const QRect smaller = WindowSize::centred(QSize(400, 200), available);
    EXPECT_TRUE(available.contains(smaller)) << smaller.x() << "," << smaller.y();
    // A 400 x 200 window in 683 x 352 shares the area's centre and stays inside it.
    EXPECT_EQ(smaller.center(), available.center());
}
