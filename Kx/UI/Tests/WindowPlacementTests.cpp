/*
 * Checks window placement in two parts. The tables exercise the plain arithmetic of fitted() and
 * shared() without any window. The remaining tests place a hidden window, show it and process
 * events, so that the frame reported by the platform replaces the assumed one, and then compare
 * the geometry before and after.
 */
#include "Kx/UI/Tests/QtTestMain.hpp"
#include "Kx/UI/WindowPlacement.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kx::WindowPlacement;

// `name` becomes part of the test's name, so it must be unique in its table and made of letters
// and digits.
struct FitCase {
    std::string name;
    QRect frame;
    QRect area;
    QRect expected;
};

class WindowPlacementFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowPlacementFitTest, TheFrameEndsInsideTheArea) {
    EXPECT_EQ(WindowPlacement::fitted(GetParam().frame, GetParam().area), GetParam().expected);
}

// A laptop's 1366x768 with a 32 px panel at the bottom.
const QRect laptop(0, 0, 1366, 736);

// A frame that is too far down or right ends flush with the edge: 736 - 500 = 236 and 1366 - 800 =
// 566. The one 880 high is first cut to 736, which leaves 0 as its only possible top.
INSTANTIATE_TEST_SUITE_P(
    Frames, WindowPlacementFitTest,
    ::testing::Values(FitCase{"InsideStays", QRect(10, 10, 800, 500), laptop, QRect(10, 10, 800, 500)},
                      FitCase{"TitleBarAboveTheTopComesDown", QRect(10, -10, 800, 500), laptop, QRect(10, 0, 800, 500)},
                      FitCase{"PastTheBottomMovesUp", QRect(10, 400, 800, 500), laptop, QRect(10, 236, 800, 500)},
                      FitCase{"TallerThanTheAreaIsCut", QRect(10, 100, 800, 880), laptop, QRect(10, 0, 800, 736)},
                      FitCase{"PastTheRightMovesLeft", QRect(900, 10, 800, 500), laptop, QRect(566, 10, 800, 500)},
                      FitCase{"AnAreaBelowAPanelAtTheTop", QRect(0, 0, 400, 300), QRect(0, 28, 1366, 740),
                              QRect(0, 28, 400, 300)}),
    [](const auto& info) { return info.param.name; });

// `lengths`, `minimums` and `expected` are matched by index.
struct ShareCase {
    std::string name;
    std::vector<int> lengths;
    std::vector<int> minimums;
    int room;
    std::vector<int> expected;
};

class WindowPlacementShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(WindowPlacementShareTest, LengthsGiveUpWhatTheyHaveAboveTheirMinimums) {
    EXPECT_EQ(WindowPlacement::shared(GetParam().lengths, GetParam().minimums, GetParam().room), GetParam().expected);
}

// In the proportional case the first share, 56.8, is rounded up to 57 and the second gives the
// remaining 227, so 743 + 593 is exactly 1336. With room for 1000 the excess of 620 is more than
// the 400 available, and both stop at their minimums. Without slack in the first, the second gives
// all 204.
INSTANTIATE_TEST_SUITE_P(
    Rooms, WindowPlacementShareTest,
    ::testing::Values(ShareCase{"EnoughRoom", {800, 820}, {720, 500}, 1640, {800, 820}},
                      // 284 too much: 80 and 320 to give, a fifth and four fifths of it.
                      ShareCase{"InProportion", {800, 820}, {720, 500}, 1336, {743, 593}},
                      ShareCase{"NotBelowTheMinimums", {800, 820}, {720, 500}, 1000, {720, 500}},
                      ShareCase{"OneWithoutSlack", {720, 820}, {720, 500}, 1336, {720, 616}}),
    [](const auto& info) { return info.param.name; });

// The offscreen platform frames a window only once it is shown, as a window
// manager does after mapping it.
TEST(WindowPlacementTest, AWindowPlacedBeforeItIsFramedIsPlacedAgainByItsFrame) {
    testApplication();
    QWidget window;
    window.resize(300, 200);
    const QMargins assumed = WindowPlacement::frameMargins(window);
    EXPECT_GT(assumed.top(), 0) << "a title bar is assumed while the frame is unknown";
    const QRect frame(20, 0, 320, 240);
    WindowPlacement::setFrameGeometry(window, frame);
    // The frame starts at 0, so the content's top equals the assumed title bar.
    EXPECT_EQ(window.geometry().top(), assumed.top());
    window.show();
    // Lets the move and resize events that follow showing arrive; the second placement hangs on
    // them.
    QApplication::processEvents();
    const QMargins reported = WindowPlacement::frameMargins(window);
    // Stops the test here when guess and report agree, since the checks below would then say
    // nothing about a second placement.
    ASSERT_NE(reported, assumed) << "the platform frames the window differently from the guess";
    EXPECT_EQ(window.frameGeometry(), frame);
    EXPECT_EQ(WindowPlacement::frameGeometry(window), frame);
}

// A window put back where it was on the last launch, framed by the window
// manager only after the placement: it stays where it was.
TEST(WindowPlacementTest, ContentThatFitsKeepsItsPlaceWhenTheFrameTurnsOutOtherThanGuessed) {
    testApplication();
    QWidget window;
    // The content lies well away from the edges of this area, so a guessed and a reported frame
    // both fit around it.
    const QRect area(0, 0, 800, 590);
    const QRect content(100, 120, 300, 200);
    WindowPlacement::fitContent(window, content, area);
    EXPECT_EQ(window.geometry(), content);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.geometry(), content);
}

TEST(WindowPlacementTest, ContentWhoseFrameSticksOutMovesInByTheReportedFrame) {
    testApplication();
    QWidget window;
    const QRect area(0, 0, 800, 590);
    // Too tall for the area and with no room above for a title bar, so the frame must be both
    // moved and cut.
    WindowPlacement::fitContent(window, QRect(100, 0, 300, 700), area);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.frameGeometry().top(), area.top()) << "the title bar on the screen";
    EXPECT_EQ(window.frameGeometry().bottom(), area.bottom()) << "cut to the area";
    // With the frame added, the left edge is still inside the area, so nothing shifts sideways.
    EXPECT_EQ(window.geometry().x(), 100) << "the content keeps its left edge";
}

}  // namespace
