/*
 * Drives the KN2 driver against a simulated module with a simulated card in its field, and checks
 * both ends: the lines the module received, with their order, and the scans, results and failures
 * the driver gave back. In each test the card is placed before connecting, and the test then moves
 * on in steps until an expected line or result shows up. Some tests let the reading loop process
 * the card by itself, some turn constant reading off and run one operation, and some ask for a
 * read or write while the loop is at work. The last suite mixes an unasked line into a block read
 * and accepts the right data or a clear error, but nothing shifted.
 */
#include "Tovo/Tests/KN2/KN2PeerFixture.hpp"

#include <algorithm>

namespace tovo {
namespace karvo_kn2_device_tags_end_to_end_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::KN2ModulePeer;
using peers::SimulatedCard;

// The whole line with its parameters, so a line that starts alike but differs later does not count
// as this beep.
const std::string kn2TagsE2eBeep = "0407646009F401F401";

class KarvoKN2DeviceTagsEndToEnd : public testing::KN2PeerFixture {
protected:
    // Index of the first received line starting with the prefix, searching
    // from the back when `last`.
    std::ptrdiff_t indexOf(const std::string& prefix, bool last = false) const {
        // The lines in the order the module received them, so comparing two indexes compares two
        // moments.
        const auto& sent = peer->commands();
        const auto matches = [&](const auto& line) { return line.starts_with(prefix); };
        if (last) {
            const auto found = std::find_if(sent.rbegin(), sent.rend(), matches);
            // The distance from a reverse iterator to rend() counts the match itself and all
            // before it, hence the minus one. With five lines and a match at index 3, the distance
            // is 4 and the result 3. No match gives -1, as in the forward search.
            return found == sent.rend() ? -1 : std::distance(found, sent.rend()) - 1;
        }
        const auto found = std::find_if(sent.begin(), sent.end(), matches);
        return found == sent.end() ? -1 : std::distance(sent.begin(), found);
    }
};

TEST_F(KarvoKN2DeviceTagsEndToEnd, TheLoopPostsAnNtag216WithItsNdefMessageThenBeeps) {
    auto card = SimulatedCard::ntag216(Data::fromHex("04112233445566"));
    // The NDEF text goes in from page 4, where the user memory of an NTAG starts.
    card->setBytes(4, *NDEFMessage::withText("hello")->dump());
    peer->card = KN2ModulePeer::PresentedCard{0x80, card};
    const auto connected = connect({{"userdataOutputFormat", Value(int64_t{6})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    // Set before the clock moves, because the loop starts within the step below and must find it
    // already on.
    device->processCards = true;
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    step(0.5);
    ASSERT_TRUE(runUntil([&] { return peer->commandCount(kn2TagsE2eBeep) == 1; }));
    // The scan goes out through the post-scan queue, whose tick may or may
    // not have come since (the loop starts within the step above).
    EXPECT_EQ(manager->queue->scansCounter(), 1);
    step(0.1);
    ASSERT_TRUE(runUntil([&] { return !manager->delivered.empty(); }));
    ASSERT_EQ(manager->delivered.size(), 1u);
    const auto& scan = manager->delivered.front().first;
    EXPECT_EQ(scan->tagType(), TagType::ntag216);
    EXPECT_EQ(scan->data(), "04112233445566");
    ASSERT_NE(scan->ndef(), nullptr);
    EXPECT_EQ(scan->ndef()->description(), "hello");
    EXPECT_EQ(manager->notifies, std::vector<std::string>{"Read NDEF"});
    // The first beep is compared with the last 200004 line, so the beep has to come after the
    // whole read and not just after its first part.
    EXPECT_GT(indexOf(kn2TagsE2eBeep), indexOf("200004", true)) << "the beep follows the NDEF read";
    EXPECT_EQ(device->currentTag, nullptr);
}

TEST_F(KarvoKN2DeviceTagsEndToEnd, AMifareClassicReadWithKeyBReturnsTheSelectedBlocksAsHex) {
    const Data keyA = Data::fromHex("4D3A99C351DD");
    const Data keyB = Data::fromHex("1A982C7E459A");
    auto card = SimulatedCard::mifareClassic1k(Data::fromHex("A1B2C3D4"));
    // The two keys differ, so the login line checked below shows which of them the driver used.
    card->setSectorKeys(1, keyA, keyB);
    // Sector 1 of a 1K card is blocks 4 to 7, the last of which holds the keys. These 48 bytes
    // fill the three data blocks 4, 5 and 6.
    card->setBytes(4, Data::fromHex("000102030405060708090A0B0C0D0E0F"
                                    "101112131415161718191A1B1C1D1E1F"
                                    "202122232425262728292A2B2C2D2E2F"));
    peer->card = KN2ModulePeer::PresentedCard{0x80, card};
    // Constant reading is off, so the loop does not compete with the read below for the card.
    const auto connected = connect({{"constantReadMode", Value(false)},
                                    {"mifareClassicKeyB", Value(keyB.hexString())},
                                    {"mifareClassicSectorNumbers", Value(Value::Array{Value(int64_t{1})})}},
                                   0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    const auto outcome =
        run<std::shared_ptr<Scan>>([&](auto done) { device->readMifareClassic(ScanDataFormat::hex, 0, 0, done); });
    ASSERT_TRUE(outcome->done());
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    EXPECT_EQ((*outcome->first())->userdata(), "000102030405060708090A0B0C0D0E0F"
                                               "101112131415161718191A1B1C1D1E1F"
                                               "202122232425262728292A2B2C2D2E2F");
    EXPECT_EQ((*outcome->first())->tagType(), TagType::mifareClassic1k);
    EXPECT_EQ(peer->commands()[static_cast<size_t>(indexOf("0B00", true))], "0B00" + keyB.hexString() + "0101")
        << "logged in with key B to sector 1";
    // One read for each of the blocks 4, 5 and 6; the key block of the sector is not asked for.
    EXPECT_EQ(peer->commandCount("0B01"), 3);
    EXPECT_EQ(device->currentTag, nullptr);
}

TEST_F(KarvoKN2DeviceTagsEndToEnd, AWriteInConstantReadModeReportsTheWritesSuccessAndTheLoopRunsAgain) {
    auto card = SimulatedCard::iso15693(Data::fromHex("E004010203040506"));
    peer->card = KN2ModulePeer::PresentedCard{0x82, card};
    const auto connected = connect({}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    // Waits for a search that is really running, so the write has something to stop.
    ASSERT_TRUE(runUntil([&] { return device->isScanningForTag; }));
    const auto outcome = run<void>([&](auto done) { device->write(NDEFMessage::withText("hi"), done); });
    ASSERT_TRUE(outcome->done());
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    EXPECT_EQ(card->block(0).hexString(), "E1400E01");
    // The message TLV starts here: type 03, then length 09, which is the 7 bytes a short text
    // record needs around its text plus the 2 of "hi". The message itself begins with D101.
    EXPECT_EQ(card->block(1).hexString(), "0309D101");
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag stopped"));
    // The write only interrupts the loop: the mode stays on, and the search is running again by
    // the time the write has reported.
    EXPECT_TRUE(device->isConstantModeEnabled());
    EXPECT_TRUE(device->isScanningForTag) << "the loop runs again after the write";
}

TEST_F(KarvoKN2DeviceTagsEndToEnd, AWriteAskedWhileTheLoopProcessesACardWaitsForThatCardToBeDone) {
    auto card = SimulatedCard::iso15693(Data::fromHex("E004010203040506"));
    peer->card = KN2ModulePeer::PresentedCard{0x82, card};
    const auto connected = connect({{"userdataOutputFormat", Value(int64_t{2})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    device->processCards = true;
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    // Lets everything under way finish before answers are held, so the holding starts from a quiet
    // link.
    platform::testing::settle();
    // The module answers one command at a time, as the test lets it: the
    // write comes in while the loop's card waits for its first block.
    peer->holdAnswers = true;
    step(0.5);
    // Lets answers through one by one until the loop asks for a block, and stops there with that
    // block's answer still held.
    ASSERT_NO_FATAL_FAILURE(answerUntilReceived("0D05"));
    ASSERT_EQ(peer->commandCount("0D05"), 1);
    // Marks the end of the lines sent before the write was asked for; what comes after this index
    // is examined below.
    const size_t asked = peer->commands().size();
    auto outcome = testing::results<void>();
    device->write(NDEFMessage::withText("hi"), testing::sink(outcome));
    // Gives the write every chance to send something too early while the loop's card is still
    // waiting.
    platform::testing::settle();
    // Holding ends before the held answer is released, so the answers to the commands that follow
    // flow freely.
    peer->holdAnswers = false;
    peer->sendHeldAnswer();
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    const std::vector<std::string> after(peer->commands().begin() + static_cast<std::ptrdiff_t>(asked),
                                         peer->commands().end());
    // The write's own search separates the two jobs: block reads before it belong to the loop's
    // card, those after it to the write.
    const auto search = std::find(after.begin(), after.end(), "050010");
    ASSERT_NE(search, after.end());
    const auto readsAfterSearch = std::count_if(search, after.end(), [](const auto& line) {
        return line.starts_with("0D05");
    });
    EXPECT_EQ(readsAfterSearch, 1) << "only the write's own read of block 0: the card's processing had ended";
    EXPECT_EQ(manager->queue->scansCounter(), 1) << "the card was posted before the write";
    EXPECT_EQ(card->block(0).hexString(), "E1400E01");
    EXPECT_EQ(peer->heldAnswers(), 0u);
}

TEST_F(KarvoKN2DeviceTagsEndToEnd, AReadAskedWhileTheLoopProcessesACardReturnsThatCardsData) {
    auto card = SimulatedCard::iso15693(Data::fromHex("E004010203040506"));
    // Eight bytes fill blocks 0 and 1, four bytes each.
    card->setBytes(0, Data::fromHex("0011223344556677"));
    peer->card = KN2ModulePeer::PresentedCard{0x82, card};
    const auto connected = connect({{"userdataOutputFormat", Value(int64_t{2})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    device->processCards = true;
    auto outcome = testing::results<std::shared_ptr<Scan>>();
    // The read is asked for from inside the arrival callback, which is the moment the loop has
    // found the card but not yet processed it. The callback must be in place before the clock
    // moves.
    device->whenArrived = [&] { device->readUserdata(ScanDataFormat::hex, 0, 0, testing::sink(outcome)); };
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    step(0.5);
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->first()) << outcome->first().error().message();
    const auto& scan = *outcome->first();
    EXPECT_EQ(scan->tagType(), TagType::iso15693);
    // Only the eight known bytes are compared; whatever the read returns after them does not
    // matter here.
    EXPECT_TRUE(scan->userdata() && scan->userdata()->starts_with("0011223344556677")) << scan->userdata().value_or("none");
    EXPECT_EQ(manager->queue->scansCounter(), 1) << "the loop's card was posted before the read";
    EXPECT_NE(scan, device->lastFoundTag) << "the read has the card of its own search, not the posted one";
    EXPECT_EQ(device->currentTag, nullptr);
}

TEST_F(KarvoKN2DeviceTagsEndToEnd, ALineNoCommandAwaitsEndsTheCardsChainWithAClearError) {
    auto card = SimulatedCard::iso15693(Data::fromHex("E004010203040506"));
    peer->card = KN2ModulePeer::PresentedCard{0x82, card};
    const auto connected = connect({{"userdataOutputFormat", Value(int64_t{2})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    device->processCards = true;
    // A line that came after the search's answer, when nothing waited:
    // that answer may have been another command's.
    device->whenArrived = [&] { device->transport()->setReceivedData(Data::fromString("0001\r")); };
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    step(0.5);
    // The loop has no caller to hand an error to, so the failure is looked for at the manager.
    ASSERT_TRUE(runUntil([&] { return !manager->failures.empty(); }));
    EXPECT_NE(manager->failures[0].message().find("Answers out of step with the commands"), std::string::npos)
        << manager->failures[0].message();
    EXPECT_EQ(peer->commandCount("0D05"), 0) << "no block read goes out on the out-of-step chain";
    // A card whose chain broke off must not be posted as a scan.
    EXPECT_EQ(manager->queue->scansCounter(), 0);
}

// One line the module sends unasked, ahead of its answer to the first block
// read of a MIFARE Classic card.
struct KN2StrayLineCase {
    const char* name;
    std::string line;
    // True sends the stray together with the read's answer, false sends it by itself.
    bool withTheAnswer;
    // Whether the stray can reach the driver after the read's answer, when
    // nothing tells which of the two lines was the answer.
    bool mayEndInError;
};

class KarvoKN2DeviceStrayLineEndToEnd : public KarvoKN2DeviceTagsEndToEnd,
                                        public ::testing::WithParamInterface<KN2StrayLineCase> {};

TEST_P(KarvoKN2DeviceStrayLineEndToEnd, GivesTheCardsBlocksOrAClearErrorNeverShiftedData) {
    const Data keyB = Data::fromHex("1A982C7E459A");
    const std::string blocks = "000102030405060708090A0B0C0D0E0F"
                               "101112131415161718191A1B1C1D1E1F"
                               "202122232425262728292A2B2C2D2E2F";
    auto card = SimulatedCard::mifareClassic1k(Data::fromHex("A1B2C3D4"));
    card->setSectorKeys(1, Data::fromHex("4D3A99C351DD"), keyB);
    card->setBytes(4, Data::fromHex(blocks));
    peer->card = KN2ModulePeer::PresentedCard{0x80, card};
    const auto connected = connect({{"constantReadMode", Value(false)},
                                    {"mifareClassicKeyB", Value(keyB.hexString())},
                                    {"mifareClassicSectorNumbers", Value(Value::Array{Value(int64_t{1})})}},
                                   0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    // Armed only now, after connecting, and tied to the 0B01 line, so the first block read
    // triggers it and the login before it stays undisturbed.
    peer->strayLine = KN2ModulePeer::StrayLine{"0B01", GetParam().line, GetParam().withTheAnswer};
    auto outcome = testing::results<std::shared_ptr<Scan>>();
    device->readMifareClassic(ScanDataFormat::hex, 0, 0, testing::sink(outcome));
    // A dropped answer is followed by a quiet wait on the clock.
    for (int round = 0; round < 8 && !outcome->done(); ++round) {
        step(LateAnswerWait::quietTime);
    }
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    // The peer clears the stray once it is sent. Without this check a case could pass although
    // nothing had disturbed the read.
    EXPECT_FALSE(peer->strayLine) << "the stray line went out";
    // An error is accepted only where the case allows it, and only the out-of-step error; a
    // timeout or a bad login would still fail the test.
    if (!outcome->first()) {
        EXPECT_TRUE(GetParam().mayEndInError);
        EXPECT_NE(outcome->first().error().message().find("Answers out of step with the commands"), std::string::npos)
            << outcome->first().error().message();
        return;
    }
    // The full 48 bytes are compared, so a stray taken for the first block, which moves the others
    // back by one, would show.
    EXPECT_EQ((*outcome->first())->userdata(), blocks);
}

// The first two lines do not have the form of a block answer, so the driver must drop them and
// still succeed. The last two are 0001 followed by 16 bytes, exactly like a real block, so form
// alone cannot tell them apart and an error is allowed.
INSTANTIATE_TEST_SUITE_P(
    Lines, KarvoKN2DeviceStrayLineEndToEnd,
    ::testing::Values(KN2StrayLineCase{"aSearchAnswer", "000180380704A1B2C3D4E5F6", false, false},
                      KN2StrayLineCase{"aLoginAnswer", "0001", false, false},
                      KN2StrayLineCase{"aBlockWithTheAnswer", "0001FFEEDDCCBBAA99887766554433221100", true, true},
                      KN2StrayLineCase{"aBlockOnItsOwn", "0001FFEEDDCCBBAA99887766554433221100", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace karvo_kn2_device_tags_end_to_end_tests
}  // namespace tovo
