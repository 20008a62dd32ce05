/*
 * Runs ISO 15693 reads and writes through the KN2 driver against the simulated module, and checks
 * the exact command lines, the tag's state and the card's memory. Most tests connect with the
 * search loop off, present a card, run one operation and then compare the commands since the mark,
 * so the connection must come first. Cards use four-byte blocks, with the capability container in
 * block 0 and the message TLV from block 1. The block bound is tested apart from the link, on a
 * tag that answers its own commands.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Tests/KN2/KN2PeerFixture.hpp"

namespace tovo {
namespace kn2_tag_iso15693_tests {
namespace {

using platform::Data;
using platform::Result;
using peers::KN2ModulePeer;
using peers::SimulatedCard;
using TagIso15693 = KarvoKN2Device::TagIso15693;
using testing::results;
using testing::sink;

const Data kn2IsoUid = Data::fromHex("E004010203040506");
// Four bytes, exactly block 0, so whatever is appended to it starts at block 1.
const Data kn2IsoCapabilityContainer = Data::fromHex("E1400E01");

// The message TLV of the text "hi": 12 bytes, so block 1 holds the TLV tag,
// block 2 neither tag nor terminator, and block 3 ends with the terminator.
Data kn2IsoHiTlv() {
    return *NDEFMessage::withText("hi")->dump();
}

// The block read and write lines of the module's ISO 15693 commands.
std::string kn2IsoRead(int block) {
    // The block number takes two bytes, low byte first: block 3 gives "0D050300FF".
    return "0D05" + Data{static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)}.hexString() + "FF";
}
// `bytes` is the block's data in hex, so block 1 with "0302D000" gives "0D070100040302D000". An
// empty string leaves just the part before the data, which the write test uses to compare the
// command and block number.
std::string kn2IsoWrite(int block, const std::string& bytes) {
    return "0D07" + Data{static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)}.hexString() + "04" + bytes;
}

class KN2TagIso15693Test : public testing::KN2PeerFixture {
protected:
    // Stands in for a search: the card goes straight to the peer and the tag is made by hand, so
    // no command is added after the mark. The device must exist by then, as the tag takes it for
    // its reader.
    std::shared_ptr<TagIso15693> present(std::shared_ptr<SimulatedCard> card) {
        peer->card = KN2ModulePeer::PresentedCard{0x82, std::move(card)};
        return std::make_shared<TagIso15693>(TagType::iso15693, kn2IsoUid.hexString(), device);
    }
};

// A refusal normally marks the end of the card and the read succeeds with the blocks so far. At
// block 0 there are none, so the same refusal is a failure.
TEST_F(KN2TagIso15693Test, ACardRefusingBlockZeroHasNoUserdata) {
    connectWithoutLoop();
    auto card = SimulatedCard::iso15693(kn2IsoUid);
    card->faults.unreadableBlock = 0;
    const auto tag = present(card);
    const auto outcome = readTag(tag, false);
    EXPECT_EQ(failureOf(outcome), "Failure: Failed to read userdata");
    EXPECT_EQ(commandsSinceMark(), std::vector<std::string>{kn2IsoRead(0)});
}

struct KN2IsoContainerCase {
    const char* name;
    std::string container;
};

class KN2TagIso15693NdefReadTest : public KN2TagIso15693Test,
                                   public ::testing::WithParamInterface<KN2IsoContainerCase> {};

// The TLV is 0309D101 05540265 6E6869FE, so the tag 03 opens block 1 and the terminator FE closes
// block 3, and no block 4 is asked for. Both containers must give the same four commands: with
// E140FE01 an FE already stands in block 0, and a search that took in the container would meet it
// before the message.
TEST_P(KN2TagIso15693NdefReadTest, StopsAtTheBlockThatCompletesTheTlvAndLeavesTheContainerOut) {
    connectWithoutLoop();
    auto card = SimulatedCard::iso15693(kn2IsoUid);
    card->setBytes(0, Data::fromHex(GetParam().container) + kn2IsoHiTlv());
    const auto tag = present(card);
    const auto outcome = readTag(tag, true);
    ASSERT_TRUE(outcome->done() && outcome->first()) << failureOf(outcome);
    ASSERT_NE(tag->ndef(), nullptr);
    EXPECT_EQ(tag->ndef()->description(), "hi");
    EXPECT_EQ(commandsSinceMark(), (std::vector<std::string>{kn2IsoRead(0), kn2IsoRead(1), kn2IsoRead(2), kn2IsoRead(3)}))
        << "blocks 1 and 2 hold the TLV tag but no terminator yet; block 3 completes the TLV";
}

// A data area of 0xFE × 8 bytes puts a terminator byte before the TLV tag.
INSTANTIATE_TEST_SUITE_P(
    Containers, KN2TagIso15693NdefReadTest,
    ::testing::Values(KN2IsoContainerCase{"smallDataArea", "E1400E01"},
                      KN2IsoContainerCase{"dataAreaSizeByteLikeATerminator", "E140FE01"}),
    [](const ::testing::TestParamInfo<KN2IsoContainerCase>& info) { return std::string(info.param.name); });

TEST_F(KN2TagIso15693Test, AMessageWithoutATerminatorIsReadToTheEndAndParsedPastTheContainer) {
    connectWithoutLoop();
    auto card = SimulatedCard::memory(kn2IsoUid, 5, 4);
    const Data tlv = kn2IsoHiTlv();
    // Drops the last TLV byte, the terminator. Container and message then fill 15 of the card's 20
    // bytes with no FE among them, so nothing ends the read before the card refuses block 5.
    card->setBytes(0, kn2IsoCapabilityContainer + tlv.subdata(0, static_cast<int64_t>(tlv.size()) - 1));
    const auto tag = present(card);
    const auto outcome = readTag(tag, true);
    ASSERT_TRUE(outcome->done() && outcome->first()) << failureOf(outcome);
    ASSERT_NE(tag->ndef(), nullptr);
    EXPECT_EQ(tag->ndef()->description(), "hi");
    EXPECT_EQ(commandsSinceMark().size(), 6u) << "five blocks and the refused sixth";
}

TEST_F(KN2TagIso15693Test, AUserdataReadTakesEveryBlockUntilTheCardRefusesOne) {
    connectWithoutLoop();
    auto card = SimulatedCard::memory(kn2IsoUid, 5, 4);
    card->setBytes(0, kn2IsoCapabilityContainer + kn2IsoHiTlv());
    const auto tag = present(card);
    const auto outcome = readTag(tag, false);
    ASSERT_TRUE(outcome->done() && outcome->first()) << failureOf(outcome);
    // Five blocks are 20 bytes: 4 of container, 12 of TLV and 4 that were never set. A plain read
    // keeps the container and doesn't stop at the terminator in block 3.
    EXPECT_EQ(tag->userdata(), (kn2IsoCapabilityContainer + kn2IsoHiTlv() + Data(std::vector<uint8_t>(4, 0))).hexString());
    EXPECT_EQ(commandsSinceMark().size(), 6u) << "five blocks and the refused sixth";
}

// Answers carry nothing here that a test could match to a block, so the driver has to drop the
// late one itself. If it took block 2's answer for the new read of block 0, each later block would
// shift and the user data would start with 20212223.
TEST_F(KN2TagIso15693Test, TheLateAnswerOfATimedOutBlockReadIsNeverTakenForTheNextRead) {
    connectWithoutLoop();
    auto card = SimulatedCard::memory(kn2IsoUid, 4, 4);
    const Data blocks = Data::fromHex("00010203"
                                      "10111213"
                                      "20212223"
                                      "30313233");
    // The high digit of each byte is its block's number, so data in the wrong place is easy to
    // see.
    card->setBytes(0, blocks);
    const auto tag = present(card);
    // The module answers the first two reads and is still busy with the
    // third when the link gives up on it.
    peer->holdAnswers = true;
    auto first = results<void>();
    tag->readUserdata(false, 0, 0, sink(first));
    // Returns with the read of block 2 received and its answer still held; the answers for blocks
    // 0 and 1 have gone out.
    ASSERT_NO_FATAL_FAILURE(answerUntilReceived(kn2IsoRead(2)));
    step(KarvoKN2Device::bleReadWriteTimeout);
    ASSERT_TRUE(runUntil([&] { return first->done(); }));
    ASSERT_FALSE(first->first());
    EXPECT_TRUE(TovoError::is(first->first().error(), TovoErrorCode::deviceOperationTimeout));
    // Read again at once: block 2's answer comes after that, and every
    // answer after it a command late, as the module catches up.
    auto again = results<void>();
    tag->readUserdata(false, 0, 0, sink(again));
    platform::testing::settle();
    peer->sendHeldAnswer();
    platform::testing::settle();
    // Each turn either releases one held answer or, when the module holds none, moves the clock on
    // by the quiet time, since nothing else could then make progress. The limit of 40 turns keeps
    // a stuck read from looping forever.
    for (int turn = 0; turn < 40 && !again->done(); ++turn) {
        if (peer->heldAnswers() > 0) {
            peer->sendHeldAnswer();
            platform::testing::settle();
        } else {
            step(LateAnswerWait::quietTime);
        }
    }
    ASSERT_TRUE(runUntil([&] { return again->done(); }));
    ASSERT_TRUE(again->first()) << failureOf(again);
    EXPECT_EQ(tag->userdata(), blocks.hexString()) << "no block's data in another's place";
    // Bytes 8 to 11 are block 2's data, 20212223, which shows that the dropped answer is the one
    // the first read gave up on.
    EXPECT_TRUE(logged("[tovo] [KN2] late answer dropped: " +
                       logQuote(Data::fromString("000104" + blocks.subdata(8, 4).hexString()))));
    EXPECT_EQ(peer->heldAnswers(), 0u);
}

// A card that answers every block, straight from the main queue: only the
// bound ends its read. Thousands of exchanges through a link would make the
// test slow without showing more.
class KN2IsoEndlessTag : public TagIso15693 {
public:
    using TagIso15693::TagIso15693;
    // Counts the commands and is also the next block expected, so the read must go up from 0
    // without a gap or a repeat.
    int64_t blocksAsked = 0;

protected:
    void send(const kn2::Command& command, AnswerCompletion complete) override {
        EXPECT_EQ(command, kn2::Command::iso15ReadData(blocksAsked));
        ++blocksAsked;
        // Answering from the queue lets `send` return first. A direct call could nest each block's
        // read inside the completion of the one before, thousands deep.
        platform::DispatchQueue::main()->async([complete] { complete(kn2::Answer{true, "04A1B2C3D4"}); });
    }
};

TEST(KN2TagIso15693Bound, AReadOfACardThatNeverRefusesEndsAtTheBlockBound) {
    // No reader is needed, because the overridden `send` answers without one.
    const auto tag = std::make_shared<KN2IsoEndlessTag>(TagType::iso15693, kn2IsoUid.hexString(), nullptr);
    std::optional<Result<void>> outcome;
    tag->readUserdata(false, [&outcome](Result<void> read) { outcome = read; });
    platform::testing::runMainQueueUntil([&] { return outcome.has_value(); }, 10.0);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(tag->blocksAsked, TagIso15693::maximumBlockCount);
    // The leading 04 of each answer is not card data: A1B2C3D4 remains, four bytes or eight hex
    // characters a block.
    EXPECT_EQ(tag->userdata()->size(), static_cast<size_t>(TagIso15693::maximumBlockCount * 4 * 2));
}

struct KN2IsoWriteCase {
    const char* name;
    bool formatted;
    // Blocks of the card after the write, from block 0.
    std::string memory;
    // 0 when the container has to be written first, 1 when the card already has it.
    int firstWrittenBlock;
};

class KN2TagIso15693WriteTest : public KN2TagIso15693Test, public ::testing::WithParamInterface<KN2IsoWriteCase> {};

TEST_P(KN2TagIso15693WriteTest, TheMessageTlvGoesFromBlockOneAndABlankCardGetsTheContainer) {
    connectWithoutLoop();
    const auto& param = GetParam();
    // The formatted card starts with an empty message, 0300FE, which the new one must replace.
    auto card = param.formatted ? SimulatedCard::iso15693Formatted(kn2IsoUid, Data::fromHex("0300FE"))
                                : SimulatedCard::iso15693(kn2IsoUid);
    const auto tag = present(card);
    const auto outcome = writeTag(tag, NDEFMessage::withText("hi"));
    ASSERT_TRUE(outcome->done() && outcome->first()) << failureOf(outcome);
    const Data expected = Data::fromHex(param.memory);
    Data memory;
    // Four blocks cover the container and the whole 12-byte TLV.
    for (int block = 0; block < 4; ++block) {
        memory.append(card->block(block));
    }
    EXPECT_EQ(memory.hexString(), expected.hexString());
    const auto sent = commandsSinceMark();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), kn2IsoRead(0));
    ASSERT_GE(sent.size(), 2u);
    // Eight hex digits are the command and the block number; the data is already covered by the
    // memory check.
    EXPECT_EQ(sent[1].substr(0, 8), kn2IsoWrite(param.firstWrittenBlock, "").substr(0, 8));
    // One read of block 0 and three writes for the TLV, plus the container's write on a blank
    // card.
    EXPECT_EQ(sent.size(), param.formatted ? 4u : 5u);
}

INSTANTIATE_TEST_SUITE_P(
    BlankOrFormatted, KN2TagIso15693WriteTest,
    ::testing::Values(KN2IsoWriteCase{"aBlankCardIsFormattedInBlockZero", false,
                                      "E1400E01" "0309D101" "05540265" "6E6869FE", 0},
                      KN2IsoWriteCase{"aFormattedCardKeepsBlockZero", true,
                                      "E1400E01" "0309D101" "05540265" "6E6869FE", 1}),
    [](const ::testing::TestParamInfo<KN2IsoWriteCase>& info) { return std::string(info.param.name); });

TEST_F(KN2TagIso15693Test, AFiveByteTlvIsTwoBlocksTheSecondPaddedWithZeros) {
    connectWithoutLoop();
    const auto tag = present(SimulatedCard::iso15693(kn2IsoUid));
    // This overload takes raw bytes and a start block. It doesn't look at block 0 first, so the
    // two writes are the only commands.
    const auto outcome = run<void>([&](auto done) { tag->write(Data::fromHex("0302D000FE"), 1, done); });
    ASSERT_TRUE(outcome->done() && outcome->first()) << failureOf(outcome);
    EXPECT_EQ(commandsSinceMark(),
              (std::vector<std::string>{kn2IsoWrite(1, "0302D000"), kn2IsoWrite(2, "FE000000")}));
    EXPECT_TRUE(logged("[tovo] [KN2] write iso15: at page: 2"));
    EXPECT_TRUE(logged("[tovo] [KN2] write iso15: result=true, []"));
}

// A failed write is not rolled back: block 1 already holds the start of the new message when block
// 2 is refused, and block 3 is never reached.
TEST_F(KN2TagIso15693Test, ARefusedBlockEndsTheWriteAndKeepsWhatWasWritten) {
    connectWithoutLoop();
    auto card = SimulatedCard::iso15693Formatted(kn2IsoUid, Data::fromHex("0300FE"));
    card->faults.unwritableBlock = 2;
    const auto tag = present(card);
    const auto outcome = writeTag(tag, NDEFMessage::withText("hi"));
    EXPECT_EQ(failureOf(outcome), "Failure: Writing failed");
    EXPECT_EQ(card->block(1).hexString(), "0309D101");
    EXPECT_EQ(card->block(3).hexString(), "00000000") << "nothing after the refused block";
}

struct KN2IsoFaultCase {
    const char* name;
    KN2ModulePeer::Fault fault;
    // Empty: the command's time-out.
    std::string failure;
};

class KN2TagIso15693FaultTest : public KN2TagIso15693Test, public ::testing::WithParamInterface<KN2IsoFaultCase> {};

TEST_P(KN2TagIso15693FaultTest, TheContainerReadBeforeAWriteFailsAsTheModuleDoes) {
    connectWithoutLoop();
    const auto card = SimulatedCard::iso15693(kn2IsoUid);
    const auto tag = present(card);
    // Faults are keyed by the command line, so only the read of block 0 is affected.
    peer->faults[kn2IsoRead(0)] = GetParam().fault;
    const auto outcome = results<void>();
    tag->write(NDEFMessage::withText("hi"), sink(outcome));
    // Half a second past the time-out, enough for the silent module's case to fail; the other two
    // faults are answered.
    step(KarvoKN2Device::bleReadWriteTimeout + 0.5);
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    if (GetParam().failure.empty()) {
        ASSERT_FALSE(outcome->first());
        EXPECT_TRUE(TovoError::is(outcome->first().error(), TovoErrorCode::deviceOperationTimeout));
    } else {
        EXPECT_EQ(failureOf(outcome), GetParam().failure);
    }
    EXPECT_EQ(commandsSinceMark(), std::vector<std::string>{kn2IsoRead(0)}) << "nothing written";
    EXPECT_EQ(card->block(0).hexString(), "00000000");
}

INSTANTIATE_TEST_SUITE_P(
    ModuleFaults, KN2TagIso15693FaultTest,
    ::testing::Values(KN2IsoFaultCase{"answerFalse", KN2ModulePeer::Fault::answerFalse,
                                      "Failure: Failed to read CC bytes"},
                      KN2IsoFaultCase{"refuse", KN2ModulePeer::Fault::refuse,
                                      "Failure: error 'unknown function' on cmd iso15ReadData(page: 0)"},
                      KN2IsoFaultCase{"silent", KN2ModulePeer::Fault::silent, ""}),
    [](const ::testing::TestParamInfo<KN2IsoFaultCase>& info) { return std::string(info.param.name); });

// Neither operation calls its completion, even after the time-out has passed, so a caller can't
// count on hearing back once the reader is gone. A MIFARE Classic read differs: it completes with
// deviceNoCurrentTag.
TEST_F(KN2TagIso15693Test, ATagWhoseReaderIsGoneEndsWithoutACommandOrACompletion) {
    connectWithoutLoop();
    const auto tag = present(SimulatedCard::iso15693Formatted(kn2IsoUid, kn2IsoHiTlv()));
    // Clears only the tag's own reference; the fixture's device stays connected, so a command
    // could still reach the peer.
    tag->reader.reset();
    const auto readOutcome = results<void>();
    tag->readUserdata(true, sink(readOutcome));
    const auto writeOutcome = results<void>();
    tag->write(NDEFMessage::withText("hi"), sink(writeOutcome));
    step(KarvoKN2Device::bleReadWriteTimeout + 0.5);
    EXPECT_FALSE(readOutcome->done());
    EXPECT_FALSE(writeOutcome->done());
    EXPECT_TRUE(commandsSinceMark().empty());
}

}  // namespace
}  // namespace kn2_tag_iso15693_tests
}  // namespace tovo
