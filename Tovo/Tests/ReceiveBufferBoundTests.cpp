#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace receive_buffer_bound_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// A run's later cuts are counted too, and told once as the run ends: within
// the cap again, or by endCuts() when the buffer goes.
TEST(ReceiveBufferBound, KeepsTheNewestBytesAndReportsEachRunAsItBeginsAndAsItEnds) {
    ReceiveBufferBound bound("test buffer", 8);
    Data buffer = Data::fromString("0123456789");
    EXPECT_EQ(bound.cut(buffer), "[tovo] test buffer over 8 bytes without end byte, dropped 2 oldest bytes");
    EXPECT_EQ(buffer, Data::fromString("23456789"));
    buffer.append(std::string_view("AB"));
    EXPECT_EQ(bound.cut(buffer), std::nullopt) << "the same run";
    EXPECT_EQ(buffer, Data::fromString("456789AB"));
    buffer.append(std::string_view("CDE"));
    EXPECT_EQ(bound.cut(buffer), std::nullopt) << "the same run";
    Data within = Data::fromString("1234");
    EXPECT_EQ(bound.cut(within),
              "[tovo] test buffer over 8 bytes without end byte, dropped 5 more oldest bytes in the same run");
    EXPECT_EQ(within, Data::fromString("1234"));
    EXPECT_EQ(bound.cut(within), std::nullopt) << "told once";
    Data again = Data::fromString("abcdefghi");
    EXPECT_EQ(bound.cut(again), "[tovo] test buffer over 8 bytes without end byte, dropped 1 oldest bytes");
    again.append(std::string_view("j"));
    EXPECT_EQ(bound.cut(again), std::nullopt);
    EXPECT_EQ(bound.endCuts(),
              "[tovo] test buffer over 8 bytes without end byte, dropped 1 more oldest bytes in the same run");
    EXPECT_EQ(bound.endCuts(), std::nullopt);
    Data next = Data::fromString("klmnopqrs");
    EXPECT_EQ(bound.cut(next), "[tovo] test buffer over 8 bytes without end byte, dropped 1 oldest bytes")
        << "endCuts() began a new run";
}

TEST(ReceiveBufferBound, CompleteFramesAtTheFrontStayAndOnlyTheRunAfterThemIsCut) {
    ReceiveBufferBound bound("test buffer", 4);
    Data buffer = Data::fromString("ab\rcd\r0123456");
    EXPECT_EQ(bound.cut(buffer, 6), "[tovo] test buffer over 4 bytes without end byte, dropped 3 oldest bytes");
    EXPECT_EQ(buffer, Data::fromString("ab\rcd\r3456"));
    Data framesOnly = Data::fromString("0123456789\r");
    EXPECT_EQ(bound.cut(framesOnly, framesOnly.size()), std::nullopt);
    EXPECT_EQ(framesOnly, Data::fromString("0123456789\r"));
}

// A run past the cap goes whole, so that none of it can be glued to the
// frame after it; with the end byte known, the bytes up to it go too, and
// one line gives the run's length.
TEST(ReceiveBufferBound, ARunPastTheCapIsDroppedWholeAndToldOnceWithItsLength) {
    ReceiveBufferBound bound("test buffer", 8);
    Data buffer = Data::fromString("ab\r012345678");
    EXPECT_TRUE(bound.cutUntilEnd(buffer, 3));
    EXPECT_EQ(buffer, Data::fromString("ab\r"));
    EXPECT_TRUE(bound.dropping());
    bound.drop(5);
    EXPECT_EQ(bound.end(), "[tovo] test buffer over 8 bytes without end byte, dropped the run of 14 bytes whole");
    EXPECT_FALSE(bound.dropping());
    Data within = Data::fromString("01234567");
    EXPECT_FALSE(bound.cutUntilEnd(within));
    EXPECT_EQ(bound.dropRun(within), std::nullopt);
    within.append(std::string_view("8"));
    EXPECT_EQ(bound.dropRun(within), "[tovo] test buffer over 8 bytes without end byte, dropped the run of 9 bytes whole");
    EXPECT_TRUE(within.empty());
    EXPECT_FALSE(bound.dropping());
}

// A link whose bytes nobody takes, and one whose request never accepts its
// answer: neither buffer grows past the cap, and each keeps the newest bytes.
class ReceiveBufferBoundOnALink : public ::testing::Test {
protected:
    static constexpr size_t limit = ReceiveBufferBound::defaultLimit;

    void pushInPieces(size_t total) {
        for (size_t sent = 0; sent < total; sent += piece) {
            link->push(Data(std::vector<uint8_t>(std::min(piece, total - sent), 'x')));
        }
        link->push(Data::fromString("newest"));
        dt::settle();
    }

    static constexpr size_t piece = 64 * 1024;
    dt::ManualClockScope clock;
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
};

// Without a device nobody tells the link its end byte: each run past the cap
// goes whole as it passes, and the bytes after it start a new run.
TEST_F(ReceiveBufferBoundOnALink, TheReceiveBufferDropsEachRunPastTheCapWhole) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.find("without end byte") != std::string_view::npos) lines.emplace_back(line);
    });
    pushInPieces(3 * limit);
    setLogObserver(nullptr);
    const Data kept = link->receivedData();
    EXPECT_LE(kept.size(), limit);
    EXPECT_TRUE(kept.hasSuffix(std::string_view("newest")));
    const std::string line = "[tovo] receive buffer over 1048576 bytes without end byte, dropped the run of " +
                             std::to_string(limit + piece) + " bytes whole";
    EXPECT_EQ(lines, std::vector<std::string>(2, line));
}

// Replacing the buffer outright, or taking it whole, settles the run being
// dropped up to its end byte too: it is told then, once, and the bytes that
// come after it are a frame of their own again.
TEST_F(ReceiveBufferBoundOnALink, ReplacingOrTakingTheBufferEndsTheRunBeingDropped) {
    for (const bool taking : {false, true}) {
        SCOPED_TRACE(taking ? "taken" : "replaced");
        link = peers::ScriptedTransport::create();
        link->splitReceivedData('\r', [](Data buffer, size_t&) { return buffer; });
        std::vector<std::string> lines;
        setLogObserver([&](std::string_view line) {
            if (line.find("without end byte") != std::string_view::npos) lines.emplace_back(line);
        });
        link->push(Data::fromString("front\r"));
        pushInPieces(limit + piece);
        EXPECT_TRUE(lines.empty()) << "the run waits for its end byte";
        const uint64_t replacements = link->receivedDataReplacements();
        if (taking) {
            EXPECT_EQ(link->takeReceivedData(), Data::fromString("front\r"));
        } else {
            link->setReceivedData(Data::fromString("kept\r"));
        }
        EXPECT_EQ(link->receivedDataReplacements(), replacements + 1);
        link->push(Data::fromString("next\r"));
        dt::settle();
        setLogObserver(nullptr);
        EXPECT_EQ(link->receivedData().utf8String(), taking ? "next\r" : "kept\rnext\r");
        EXPECT_EQ(lines, std::vector<std::string>{"[tovo] receive buffer over 1048576 bytes without end byte, dropped "
                                                  "the run of " + std::to_string(limit + piece + 6) + " bytes whole"});
    }
}

// An answer cut to its newest bytes could pass the check as a whole one: the
// request fails at once instead, without waiting for its time-out.
TEST_F(ReceiveBufferBoundOnALink, AnAnswerPastTheCapFailsItsRequest) {
    link->expectSilence(Data::fromString("ask"));
    size_t largest = 0;
    std::optional<platform::Result<Data>> result;
    link->send(Data::fromString("ask"),
               [&](const Data& answer) {
                   largest = std::max(largest, answer.size());
                   return false;
               },
               [&](platform::Result<Data> r) { result = std::move(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->written().size() == 1; }));
    pushInPieces(2 * limit);
    EXPECT_LE(largest, limit);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().description().find("Answer over 1048576 bytes"), std::string::npos)
        << result->error().description();
}

}  // namespace
}  // namespace receive_buffer_bound_tests
}  // namespace tovo
