/*
 * Checks how Progress objects form a tree, where a child's fraction fills a share of its parent's
 * units, and how changes below reach an observer above.
 */
#include "Kx/SimpleLogger/Progress.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Progress, RunningChildCountsItsShareAndFinishedChildHandsOverItsUnits) {
    auto parent = Progress::create(4);
    parent->addCompletedUnits(1);
    // The child has 10 units of its own and stands for 2 of the parent's 4. At 5 of 10 it adds one
    // unit's worth: (1 + 0.5 * 2) / 4 = 0.5.
    auto child = parent->makeChild(10, 2);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    child->setCompletedUnitCount(5);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    EXPECT_EQ(parent->completedUnitCount(), 1);
    child->setCompletedUnitCount(10);
    // Only on finishing does the child add its 2 units to the parent's own count.
    EXPECT_EQ(parent->completedUnitCount(), 3);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.75);
    EXPECT_FALSE(parent->isFinished());
    parent->addCompletedUnits(1);
    EXPECT_TRUE(parent->isFinished());
}

TEST(Progress, ObserversOfEveryLevelHearAChange) {
    auto root = Progress::create(1);
    auto middle = root->makeChild(2, 1);
    auto leaf = middle->makeChild(4, 1);
    std::vector<double> heard;
    root->setObserver([&](double fraction) { heard.push_back(fraction); });
    leaf->setCompletedUnitCount(2);
    ASSERT_EQ(heard.size(), 1u);
    // Half the leaf is half of one of middle's two units: 0.5 / 2 = 0.25.
    EXPECT_DOUBLE_EQ(heard.back(), 0.25);
}

TEST(Progress, EmptyTotalReportsNothingDone) {
    auto progress = Progress::create(0);
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.0);
    EXPECT_FALSE(progress->isFinished());
}

}  // namespace
}  // namespace kx
