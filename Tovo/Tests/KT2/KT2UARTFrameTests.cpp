/*
 * Exercises the serial framing under the reader's messages, in both directions. A message is
 * wrapped between 7E flags with a check sequence and byte stuffing, and UARTFrame::create cuts it
 * back out of a receive buffer that it shortens as it goes. Its result has three outcomes: a
 * frame, no frame yet, or an error; the tests check what remains in the buffer after each, because
 * the next call continues from there. Smaller tests cover status words, message type bytes and the
 * CRC of card commands.
 */
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace kt2_uart_frame_tests {
namespace {

using platform::Data;
using kt2::Message;
using kt2::PCSCCommand;
using kt2::PCSCResponse;
using kt2::UARTFrame;

// After the flag and a 00 come type 6F, length 12 (18 bytes from FF to the last 00), and sequence
// number 04. The check sequence 4C 09 stands before the closing flag.
const Data cardAtrFrame = Data::fromHex(
    "7E006F120000000004000000FF6800000C0000000D050302010300050000" "4C097E");

class KT2UARTFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogObserver([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { setLogObserver(nullptr); }

    std::vector<std::string> lines;
};

TEST_F(KT2UARTFrameTest, CardAtrCommandIsFramedAndCutBackToItself) {
    UARTFrame frame(PCSCCommand(Message::transferBlock, 4,
                                Data::fromHex("FF6800000C0000000D05030201030005" "0000")));
    EXPECT_EQ(frame.bytes(), cardAtrFrame);
    EXPECT_EQ(frame.fcsValue, 0x4C09);

    // Fed whole and fed byte by byte, the same frame comes out.
    for (const bool byteByByte : {false, true}) {
        Data buffer;
        std::optional<UARTFrame> cut;
        // Fed byte by byte, create runs on every prefix of the frame and must report neither a
        // frame nor an error until the closing flag arrives. Fed whole, the buffer is filled once
        // and the first call already ends the loop.
        for (size_t i = 0; i < cardAtrFrame.size() && !cut; ++i) {
            if (byteByByte) {
                buffer.append(cardAtrFrame[i]);
            } else if (i == 0) {
                buffer = cardAtrFrame;
            }
            auto result = UARTFrame::create(buffer);
            ASSERT_TRUE(result) << result.error().message();
            cut = *result;
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->pcsc.command, Message::transferBlock);
        EXPECT_EQ(cut->pcsc.seq, 4);
        EXPECT_EQ(cut->pcsc.instruction(), frame.pcsc.instruction());
        EXPECT_EQ(cut->fcsValue, 0x4C09);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST_F(KT2UARTFrameTest, FlagAndEscapeBytesAreStuffedAndUnstuffedOncePerPair) {
    UARTFrame frame(PCSCCommand(Message::transferBlock, 1, Data{0x7E, 0x7D}));
    const Data bytes = frame.bytes();
    // 7E is sent as 7D 5E and 7D as 7D 5D, so neither value appears bare between the flags.
    EXPECT_TRUE(bytes.contains(Data{0x7D, 0x5E, 0x7D, 0x5D}));
    // Unstuffing is a single pass: 7D 5D gives 7D and the following 5E stays. A second pass would
    // wrongly turn the result 7D 5E into 7E.
    EXPECT_EQ(UARTFrame::unstuff(Data{0x7D, 0x5D, 0x5E}), (Data{0x7D, 0x5E}));
    EXPECT_EQ(UARTFrame::unstuff(Data{0x7D, 0x5D, 0x5D}), (Data{0x7D, 0x5D}));
    Data buffer = bytes;
    auto cut = UARTFrame::create(buffer);
    ASSERT_TRUE(cut && *cut);
    EXPECT_EQ((*cut)->pcsc.instruction(), (Data{0x7E, 0x7D}));
}

TEST_F(KT2UARTFrameTest, AShortFrameLosesOnlyItsStartFlag) {
    Data buffer{0x7E, 0x00, 0x7E};
    auto first = UARTFrame::create(buffer);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_EQ(lines.back(), "[tovo] too short");
    // Only the first 7E is dropped, since the closing one may be the start flag of the next frame.
    EXPECT_EQ(buffer, (Data{0x00, 0x7E}));
    auto second = UARTFrame::create(buffer);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(lines.back(), "[tovo] no end of UART");
    // The remaining 7E now counts as a start without an end, so the buffer is left as it is to
    // wait for more bytes.
    EXPECT_EQ(buffer, (Data{0x00, 0x7E}));
}

TEST_F(KT2UARTFrameTest, TwoFramesComeOutOnePerCallAndGarbageBeforeGoesWithTheFirst) {
    UARTFrame second(PCSCCommand(Message::dataBlock, 3, Data{0x90, 0x00}));
    // The two stray bytes before the first flag are removed along with the first frame, and the
    // second frame stays for the next call.
    Data buffer = Data{0x01, 0x02} + cardAtrFrame + second.bytes();
    auto first = UARTFrame::create(buffer);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->pcsc.seq, 4);
    auto next = UARTFrame::create(buffer);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->pcsc.command, Message::dataBlock);
    EXPECT_EQ((*next)->pcsc.seq, 3);
    EXPECT_TRUE(buffer.empty());
}

TEST_F(KT2UARTFrameTest, CheckSequenceTravelsHighByteFirstAndABadOneCostsOnlyItsFrame) {
    UARTFrame good(PCSCCommand(Message::dataBlock, 3, Data{0x90, 0x00}));
    Data goodBytes = good.bytes();
    Data bad = goodBytes;
    // Swap the two check bytes: high and low exchanged must be refused.
    std::swap(bad[bad.size() - 3], bad[bad.size() - 2]);
    // Were both check bytes equal, the swap would change nothing and the test would prove nothing.
    ASSERT_NE(bad, goodBytes);
    Data buffer = bad + goodBytes;
    auto refused = UARTFrame::create(buffer);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(TovoError::is(refused.error(), TovoErrorCode::deviceBadCRC));
    // The refused frame is taken out of the buffer in full, so the good one behind it can still be
    // read.
    EXPECT_EQ(buffer, goodBytes);
    auto kept = UARTFrame::create(buffer);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->pcsc.seq, 3);
}

TEST_F(KT2UARTFrameTest, ALengthFieldClaimingMoreThanTheFrameHoldsIsRefused) {
    // The length byte FF claims 255 bytes, but only three follow the header.
    Data frame = Data::fromHex("7E0080FF0000000003000000900000");
    // The check sequence covers what follows the start flag and is made correct here, so that the
    // frame fails on its length and not on its check.
    const uint16_t sequence = UARTFrame::fcs(frame.subdata(1, static_cast<int64_t>(frame.size()) - 1));
    frame.append(static_cast<uint8_t>(sequence >> 8));
    frame.append(static_cast<uint8_t>(sequence & 0xFF));
    frame.append(uint8_t{0x7E});
    // Stuffing comes after the check bytes are added, since they can themselves be 7E or 7D.
    Data buffer = UARTFrame::stuff(frame);
    auto result = UARTFrame::create(buffer);
    ASSERT_FALSE(result);
    EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceBadResponse));
    EXPECT_TRUE(buffer.empty());
}

struct KT2ResponseCase {
    std::string name;
    Data bytes;
    PCSCResponse::SW1SW2 status;
    // No value when the answer consists of the status word alone.
    std::optional<Data> data;
};

class KT2PCSCResponseTest : public ::testing::TestWithParam<KT2ResponseCase> {};

TEST_P(KT2PCSCResponseTest, StatusWordAndDataAreRead) {
    // The last two bytes are the status word and the rest is data: 01 69 82 gives data 01 and
    // status 6982. An unlisted word such as 12 34 still gives a response, with status unknown.
    const auto response = PCSCResponse::make(GetParam().bytes);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->sw1sw2, GetParam().status);
    EXPECT_EQ(response->data, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KT2PCSCResponseTest,
    ::testing::Values(KT2ResponseCase{"SuccessWithoutData", {0x90, 0x00}, PCSCResponse::SW1SW2::success, std::nullopt},
                      KT2ResponseCase{"UnlistedWordIsUnknown", {0x12, 0x34}, PCSCResponse::SW1SW2::unknown, std::nullopt},
                      KT2ResponseCase{"DataBeforeTheWord", {0x01, 0x69, 0x82}, PCSCResponse::SW1SW2::blockNotAuth,
                                      Data{0x01}}),
    [](const auto& info) { return info.param.name; });

TEST(KT2PCSCResponseShortTest, FewerThanTwoBytesGiveNoResponse) {
    EXPECT_FALSE(PCSCResponse::make(Data{0x90}));
}

TEST(KT2MessageTypeTest, TypeBytesMapToCasesAndTheRestToUnknown) {
    EXPECT_EQ(kt2::messageFromByte(0x6F), Message::transferBlock);
    // Both 00 and 42 have no message of their own and must come back as unknown instead of being
    // cast to an invalid value.
    EXPECT_EQ(kt2::messageFromByte(0x00), Message::unknown);
    EXPECT_EQ(kt2::messageFromByte(0x42), Message::unknown);
    EXPECT_EQ(kt2::messageFromByte(0x50), Message::slotChanged);
}

TEST(KT2InstructionTest, CrcAOfAnNtagReadIsAppendedLowByteFirst) {
    // The CRC value is EE26, so 26 goes first. These are the same four bytes that the encoded read
    // of page 4 carries.
    EXPECT_EQ(kt2::instruction::appendingCrcA(Data{0x30, 0x04}), (Data{0x30, 0x04, 0x26, 0xEE}));
}

}  // namespace
}  // namespace kt2_uart_frame_tests
}  // namespace tovo
