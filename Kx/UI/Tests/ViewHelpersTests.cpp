/*
 * Checks two small view helpers: tint(), on a three-pixel image, and fillToSuperview(), on a label
 * inside a parent that is resized after being shown.
 */
#include "Kx/UI/ImageTint.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"
#include "Kx/UI/ViewLayout.hpp"

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(ImageTintTest, EveryPixelTakesTheColourAndKeepsItsOpacity) {
    QImage image(3, 1, QImage::Format_ARGB32);
    // Opaque, fully transparent and half transparent pixels, with different colours that must not
    // show through in the result.
    image.setPixelColor(0, 0, QColor(0, 0, 0, 255));
    image.setPixelColor(1, 0, QColor(10, 200, 30, 0));
    image.setPixelColor(2, 0, QColor(255, 255, 255, 128));
    const QImage tinted = kx::tint(image, QColor(255, 0, 0)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(tinted.size(), image.size());
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(tinted.pixelColor(1, 0).alpha(), 0);
    const QColor half = tinted.pixelColor(2, 0);
    // Partial opacity may be off by a rounding step, hence the tolerances.
    EXPECT_NEAR(half.alpha(), 128, 1);
    EXPECT_NEAR(half.red(), 255, 2);
    EXPECT_EQ(half.green(), 0);
    EXPECT_EQ(half.blue(), 0);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0, 255)) << "the original is left alone";
}

TEST(ViewLayoutTest, FilledViewFollowsItsParentWithTheInsets) {
    testApplication();
    QWidget parent;
    auto* view = new QLabel("content", &parent);
    kx::fillToSuperview(*view, 5, 3);
    parent.resize(200, 100);
    parent.show();
    // The insets count on both sides: 200 - 2 * 5 = 190 and 100 - 2 * 3 = 94.
    EXPECT_EQ(view->geometry(), QRect(5, 3, 190, 94));
    parent.resize(300, 120);
    // Has the layout settle now, without running the event loop.
    parent.layout()->activate();
    EXPECT_EQ(view->geometry(), QRect(5, 3, 290, 114));
}

}  // namespace
