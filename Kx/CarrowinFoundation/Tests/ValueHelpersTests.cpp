#include "Kx/CarrowinFoundation/ValueHelpers.hpp"

#include "Platform/Core/Error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace carrowin;

TEST(ValueHelpersTest, Results) {
    const platform::Result<int> success = 4;
    const platform::Result<int> failure = std::unexpected(platform::Error("test", 7, "failed"));
    EXPECT_TRUE(isSuccess(success));
    EXPECT_FALSE(isFailure(success));
    EXPECT_TRUE(isFailure(failure));
    EXPECT_EQ(value(success), 4);
    EXPECT_EQ(value(failure), std::nullopt);
    EXPECT_EQ(error(success), std::nullopt);
    ASSERT_TRUE(error(failure));
    EXPECT_EQ(error(failure)->code(), 7);
}

TEST(ValueHelpersTest, OptionalAssignments) {
    std::optional<int> target = 1;
    assignIfAbsent(target, 2);
    EXPECT_EQ(target, 1);
    target.reset();
    assignIfAbsent(target, 2);
    EXPECT_EQ(target, 2);

    std::string text = "kept";
    assignIfPresent(text, std::optional<std::string>());
    EXPECT_EQ(text, "kept");
    assignIfPresent(text, std::optional<std::string>("new"));
    EXPECT_EQ(text, "new");

    std::vector<int> list{1};
    assignIfPresent(list, std::optional<std::vector<int>>());
    EXPECT_EQ(list, std::vector<int>{1});
    assignIfPresent(list, std::optional<std::vector<int>>(std::vector<int>{}));
    EXPECT_TRUE(list.empty());

    std::optional<int> optionalTarget = 3;
    assignIfPresent(optionalTarget, std::optional<int>());
    EXPECT_EQ(optionalTarget, 3);
}

TEST(ValueHelpersTest, AbsentOrEmpty) {
    EXPECT_TRUE(isNilOrEmpty(std::optional<std::vector<int>>()));
    EXPECT_TRUE(isNilOrEmpty(std::optional<std::string>("")));
    EXPECT_FALSE(isNilOrEmpty(std::optional<std::string>("x")));
    EXPECT_EQ(count(std::optional<std::vector<int>>()), 0u);
    EXPECT_EQ(count(std::optional<std::vector<int>>({1, 2})), 2u);
    EXPECT_TRUE(zeroOrNil(std::nullopt));
    EXPECT_TRUE(zeroOrNil(0));
    EXPECT_FALSE(zeroOrNil(-1));
    EXPECT_EQ(orEmpty(std::nullopt), "");
    EXPECT_EQ(orEmpty("x"), "x");
    EXPECT_FALSE(orFalse(std::nullopt));
    EXPECT_TRUE(orFalse(true));
}

TEST(ValueHelpersTest, AbsentTextsCompareAndSortFirst) {
    using Text = std::optional<std::string>;
    EXPECT_TRUE(Text() == Text());
    EXPECT_FALSE(Text() == Text(""));
    EXPECT_TRUE(Text("a") == Text("a"));
    EXPECT_FALSE(Text() < Text());
    EXPECT_TRUE(Text() < Text(""));
    EXPECT_FALSE(Text("") < Text());
    EXPECT_TRUE(Text("a") < Text("b"));
}

TEST(ValueHelpersTest, Points) {
    const Point p{1, 2};
    EXPECT_EQ(p.distance(p), 0);
    EXPECT_EQ(p.distance({4, 6}), 5);
    EXPECT_EQ(Point::distance({0, 0}, {-3, -4}), 5);
    EXPECT_EQ((p + Point{1, 1}), (Point{2, 3}));
    EXPECT_EQ((p - Point{1, 1}), (Point{0, 1}));
    EXPECT_EQ(p * 2, (Point{2, 4}));
    EXPECT_EQ(2 * p, (Point{2, 4}));
    Point q = p;
    q += Point{1, 0};
    q -= Point{0, 1};
    q *= 3;
    EXPECT_EQ(q, (Point{6, 3}));
    EXPECT_EQ(Point::distance({0, 0}, {1e200, 1e200}), std::hypot(1e200, 1e200));
}
