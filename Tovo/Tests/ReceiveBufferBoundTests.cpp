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

TEST(ReceiveBufferBound, KeepsTheNewestBytesAndReportsTheFirstOverflowOfEachRun) {
    ReceiveBufferBound bound("test buffer", 8);
    Data buffer = Data::fromString("0123456789");
    EXPECT_EQ(bound.cut(buffer), "[tovo] test buffer over 8 bytes without end byte, dropped 2 oldest bytes");
    EXPECT_EQ(buffer, Data::fromString("23456789"));
    buffer.append(std::string_view("AB"));
    EXPECT_EQ(bound.cut(buffer), std::nullopt) << "the same run";
    EXPECT_EQ(buffer, Data::fromString("456789AB"));
    Data within = Data::fromString("1234");
    EXPECT_EQ(bound.cut(within), std::nullopt);
    EXPECT_EQ(within, Data::fromString("1234"));
    Data again = Data::fromString("abcdefghi");
    EXPECT_EQ(bound.cut(again), "[tovo] test buffer over 8 bytes without end byte, dropped 1 oldest bytes");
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

TEST_F(ReceiveBufferBoundOnALink, TheReceiveBufferKeepsTheNewestBytesUpToTheCap) {
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        if (line.find("without end byte") != std::string_view::npos) lines.emplace_back(line);
    });
    pushInPieces(3 * limit);
    setLogObserver(nullptr);
    const Data kept = link->receivedData();
    EXPECT_EQ(kept.size(), limit);
    EXPECT_TRUE(kept.hasSuffix(std::string_view("newest")));
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ReceiveBufferBoundOnALink, AnAnswerThatNeverCompletesKeepsTheNewestBytesUpToTheCap) {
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
    EXPECT_EQ(largest, limit);
    clock.advance(3.0);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace receive_buffer_bound_tests
}  // namespace tovo
