#include "Kx/CarrowinFoundation/CollectionAccess.hpp"
#include "Kx/CarrowinFoundation/UrlParts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace carrowin {
namespace {

using Parameters = UrlParts::Parameters;

TEST(UrlParts, QueryParameters) {
    struct Case {
        const char* url;
        std::optional<Parameters> expected;
    };
    const Case cases[] = {
        {"https://h.example/p?a=1&b=2&a=3", Parameters{{"a", "3"}, {"b", "2"}}},
        {"https://h.example/p", std::nullopt},
        {"https://h.example/p?a", Parameters{}},
        {"https://h.example/p?a=1&a", Parameters{}},
        {"https://h.example/p?", Parameters{}},
        {"https://h.example/p?name=J%C3%BCrgen%20K&x=", Parameters{{"name", "Jürgen K"}, {"x", ""}}},
        {"https://h.example/p?a=1#frag?b=2", Parameters{{"a", "1"}}},
        {"not a url?a=1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlParts::queryParameters(c.url), c.expected) << c.url;
    }
}

TEST(UrlParts, QueryValueTakesTheFirstItem) {
    EXPECT_EQ(UrlParts::queryValue("https://h/p?a=1&a=3", "a"), "1");
    EXPECT_EQ(UrlParts::queryValue("https://h/p?a=1&a=3", "A"), std::nullopt);
    EXPECT_EQ(UrlParts::queryValue("https://h/p?a&a=3", "a"), std::nullopt) << "the first item has no value";
    EXPECT_EQ(UrlParts::queryValue("https://h/p", "a"), std::nullopt);
}

TEST(UrlParts, AppendingKeepsItemsAndEncodesValues) {
    EXPECT_EQ(UrlParts::appendingQueryParameters("https://h/p?x=1", {{"a", "b c"}, {"k", "1&admin=true"}}),
              "https://h/p?x=1&a=b%20c&k=1%26admin%3Dtrue");
    EXPECT_EQ(UrlParts::appendingQueryParameters("https://h/p#top", {{"a", "1"}}), "https://h/p?a=1#top");
    EXPECT_EQ(UrlParts::appendingQueryParameters("https://h/p", {}), "https://h/p");
    std::string url = "https://h/p";
    UrlParts::appendQueryParameters(url, {{"q", "ä"}});
    EXPECT_EQ(url, "https://h/p?q=%C3%A4");
    EXPECT_EQ(UrlParts::queryParameters(url), (Parameters{{"q", "ä"}})) << "round trip";
}

TEST(UrlParts, DeletingAllPathComponents) {
    EXPECT_EQ(UrlParts::deletingAllPathComponents("https://h.example/a/b/c"), "https://h.example/");
    EXPECT_EQ(UrlParts::deletingAllPathComponents("https://h.example"), "https://h.example");
    std::string url = "https://h.example/a/b?x=1";
    UrlParts::deleteAllPathComponents(url);
    EXPECT_EQ(url, "https://h.example/?x=1");
}

TEST(UrlParts, DroppedScheme) {
    EXPECT_EQ(UrlParts::droppedScheme("https://h.example/a"), "h.example/a");
    EXPECT_EQ(UrlParts::droppedScheme("//h.example/a"), "h.example/a");
    EXPECT_EQ(UrlParts::droppedScheme("/just/a/path"), "/just/a/path");
    EXPECT_EQ(UrlParts::droppedScheme("https://"), std::nullopt) << "nothing left is no URL";
}

TEST(CollectionAccess, MergingRightSideWins) {
    const std::map<std::string, int> left{{"a", 1}, {"b", 1}};
    const std::map<std::string, int> right{{"a", 2}};
    EXPECT_EQ(merging(left, right), (std::map<std::string, int>{{"a", 2}, {"b", 1}}));
    auto target = left;
    mergeInto(target, right);
    EXPECT_EQ(target, merging(left, right));
}

TEST(CollectionAccess, SafeElement) {
    const std::vector<int> list{10, 20};
    EXPECT_EQ(safeElement(list, 1), 20);
    EXPECT_EQ(safeElement(list, 2), std::nullopt);
    EXPECT_EQ(safeElement(list, -1), std::nullopt);
    EXPECT_TRUE(isNotEmpty(list));
    EXPECT_FALSE(isNotEmpty(std::vector<int>{}));
}

} // namespace
} // namespace carrowin
