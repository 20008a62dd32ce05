/*
 * Checks the list helpers, the one-line text helpers and the observer tokens by comparing results
 * with fixed expected values. The pure helpers need no setup, but the logging test swaps the
 * process-wide shared logger for one that writes to a temporary folder, then reads the log file
 * back. The observer test posts through the default notification center, also shared by the whole
 * process. Both therefore have to undo their registration before their locals go away.
 */
#include "Kx/CarrowinFoundation/CollectionHelpers.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace carrowin;

TEST(CollectionHelpersTest, ClosestValueSnapsToTheNearestEntry) {
    const std::vector<int64_t> rates{1200, 2400, 4800};
    struct Case {
        std::vector<int64_t> list;
        int64_t value;
        int64_t expected;
    };
    // A tie goes to the larger neighbour: 1800 is 600 away from both 1200 and 2400 and gives 2400.
    // An empty list gives the value itself back. The last two rows have distances that don't fit
    // in int64_t: from 0 the minimum is 2^63 away and the maximum 2^63 - 1, so the maximum wins,
    // and from -1 it is the other way round.
    const Case cases[] = {
        {rates, 100, 1200},   {rates, 1200, 1200}, {rates, 1799, 1200}, {rates, 1800, 2400},
        {rates, 1801, 2400},  {rates, 2400, 2400}, {rates, 4000, 4800}, {rates, 9600, 4800},
        {{}, 57600, 57600},   {{9600}, 115200, 9600}, {{9600}, 0, 9600},
        {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, 0, std::numeric_limits<int64_t>::max()},
        {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, -1, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(closestValue(c.list, c.value), c.expected) << c.value;
    }
}

TEST(CollectionHelpersTest, UniquedDuplicatesAndRemove) {
    // The first occurrence of a value sets its place, so the later 3 and 1 drop out and 3, 1, 2
    // remains.
    EXPECT_EQ(uniqued(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(uniqued(std::vector<int>{}), std::vector<int>{});

    // Sorted before comparing, so the test doesn't depend on the order of the result. The 3 occurs
    // three times but is reported once.
    auto repeated = duplicates(std::vector<int>{1, 2, 2, 3, 3, 3});
    std::sort(repeated.begin(), repeated.end());
    EXPECT_EQ(repeated, (std::vector<int>{2, 3}));
    EXPECT_EQ(duplicates(std::vector<std::string>{"a", "b"}), std::vector<std::string>{});

    std::vector<int> list{2, 1, 2, 3};
    remove(list, 2);
    EXPECT_EQ(list, (std::vector<int>{1, 3}));
}

TEST(CollectionHelpersTest, OneLineJoinsTrimmedLines) {
    // Each line is trimmed, including the tab and the carriage return, and the pieces are joined
    // with ", ". The double comma is the one that ends "a," followed by the separator.
    EXPECT_EQ(detail::oneLine("[\n  a,\n\tb\r\n]"), "[, a,, b, ]");
    // An empty line still counts as a piece, which leaves two separators in a row.
    EXPECT_EQ(detail::oneLine("x\n\ny"), "x, , y");
    EXPECT_EQ(detail::oneLine("  one line  "), "one line");
}

TEST(CollectionHelpersTest, SequenceDescriptionQuotesTextsAndNests) {
    EXPECT_EQ(sequenceDescription(std::vector<std::string>{"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
    EXPECT_EQ(sequenceDescription(std::vector<std::vector<int>>{{1, 2}, {}}), "[[1, 2], []]");
}

namespace {

struct MultiLine {
    std::string description() const { return "first\n   second  \nthird"; }
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(CollectionHelpersTest, PrintDescriptionLogsOneLineAndReturnsTheSequence) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folderTemplate[] = "/tmp/carrowin-collections-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder(folderTemplate);
    auto logger = std::make_shared<kx::SimpleLogger>(folder);
    kx::setSharedLogger(logger);

    const std::vector<MultiLine> rows(1);
    const auto& returned = printDescription(rows, "rows: ");
    // Comparing addresses shows that the caller gets its own sequence back, not a copy.
    EXPECT_EQ(&returned, &rows);

    // The line has to reach the file before readAll opens it.
    logger->flushCurrentFile();
    kx::setSharedLogger(nullptr);
    ASSERT_TRUE(logger->currentFilePath());
    const std::string log = readAll(*logger->currentFilePath());
    EXPECT_NE(log.find("rows: [first, second, third]"), std::string::npos) << log;
    EXPECT_NE(log.find("| printDescription(_:) ("), std::string::npos) << log;
    logger.reset();
    std::filesystem::remove_all(folder);
}

TEST(CollectionHelpersTest, ObserverTokensListenPerSenderAndGoAllAtOnce) {
    ObserverTokens tokens;
    removeObservers(tokens);  // harmless on an empty list
    EXPECT_TRUE(tokens.empty());

    int central = 0;
    int other = 0;
    std::vector<std::string> seen;
    // The block captures locals by reference, so the tokens must be removed before the test
    // returns. The sender serves as an identity here: the address of central is compared, not its
    // value.
    addObserver(tokens, "StateChanged", &central, nullptr, [&](const platform::UserInfo& info) {
        seen.push_back(info.empty() ? "empty" : std::any_cast<std::string>(info.at("state")));
    });
    int anySender = 0;
    // A null sender listens to every sender, so this block counts all three posts below, while the
    // first one skips the post from other.
    const auto token = addObserver(tokens, "StateChanged", nullptr, nullptr, [&](const platform::UserInfo&) { ++anySender; });
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens.back(), token);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("StateChanged", &central, {{"state", std::string("on")}});
    center.post("StateChanged", &other, {{"state", std::string("off")}});
    center.post("StateChanged", &central);
    EXPECT_EQ(seen, (std::vector<std::string>{"on", "empty"}));
    EXPECT_EQ(anySender, 3);

    removeObservers(tokens);
    EXPECT_TRUE(tokens.empty());
    // Posted after the removal, so neither the list nor the counter may change.
    center.post("StateChanged", &central, {{"state", std::string("late")}});
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(anySender, 3);
}
