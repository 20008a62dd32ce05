/*
 * Follows a card from the reader's slot change to the scan, failure or loss that the manager
 * records. Slot changes and direct-mode text are pushed into the transport, settle() lets the
 * driver handle them, and the hand-moved clock then releases what waits for time to pass, such as
 * the post-scan queue. A test must therefore advance the clock before it looks at delivered scans.
 * The tests of the card-number parsers stand apart: they call static functions with fixed bytes
 * and need no device.
 */
#include "Tovo/Sources/Internal/KT2/KT2Pacs.hpp"
#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Tests/KT2/KT2DeviceFixture.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace tovo {
namespace karvo_kt2_device_card_tests {
namespace {

using platform::Data;
using platform::testing::settle;
using JobType = TagReaderDevice::JobType;

// The KT2 driver with cards placed on and taken off the peer; the reader's
// slot changes are pushed the way the reader sends them.
class KarvoKT2DeviceCardTest : public testing::KT2ScriptedFixture {
protected:
    // The card goes onto the peer before the frame is pushed, so the driver's questions about it
    // can be answered.
    void place(std::shared_ptr<peers::SimulatedCard> card) {
        peer.card = std::move(card);
        transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x03));
        settle();
    }
    // The card leaves the peer first, so nothing on the reader can answer for it once the driver
    // learns of the removal.
    void takeAway() {
        peer.card.reset();
        transport->push(peers::KT2ReaderPeer::slotChangeFrame(0x02));
        settle();
    }
    static std::shared_ptr<peers::SimulatedCard> classic() {
        auto card = peers::SimulatedCard::mifareClassic1k(Data{0x04, 0xA1, 0xB2, 0xC3});
        card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
        return card;
    }
    // Lets the post-scan queue hand its scans on.
    void drainScans() {
        clock.advance(0.1);
        settle();
    }
    // Counts from the start of the test, so codes of earlier cards are included.
    size_t sent(int code) const {
        const auto codes = sentCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    testing::TestManager& manager() { return *managerScope.manager; }
};

TEST_F(KarvoKT2DeviceCardTest, ACardInsertedDuringTheSetUpIsOnlyLogged) {
    // Without answers the set-up job stays open while the card arrives. Code 4 is what an accepted
    // insertion sends first, so its absence shows that the card was not taken up.
    answering = false;
    device->start(JobType::readerSetup, [](TagReaderDevice::JobResult) {});
    place(classic());
    EXPECT_EQ(sent(4), 0u);
    EXPECT_FALSE(device->currentTag);
    EXPECT_FALSE(device->isTagPresented);
}

// The first insertion marks a card as present and sends code 4; the second finds that mark and
// sends nothing. The tag itself is set only from the reader's answer, which does not come here, so
// it stays empty.
TEST_F(KarvoKT2DeviceCardTest, ASecondInsertionWithoutARemovalIsOnlyLogged) {
    answering = false;
    place(classic());
    place(classic());
    EXPECT_EQ(sent(4), 1u);
    EXPECT_FALSE(device->currentTag);
}

TEST_F(KarvoKT2DeviceCardTest, ASlotChangeTooShortForItsStateIsIgnored) {
    // The payload stops after three bytes, before the one that carries the slot state. The driver
    // must drop it without reading past the end and without marking a card as present.
    transport->push(kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::slotChanged, 0, Data{0x7E, 0x00, 0x50})).bytes());
    settle();
    EXPECT_FALSE(device->isTagPresented);
    EXPECT_TRUE(sentCodes().empty());
}

// The card is recognised while the peer still answers; then answers stop, so the read is open when
// the card leaves. With the credential output off, no automatic read competes with the job. The
// loss is reported with the tag's type although the current tag is empty afterwards.
TEST_F(KarvoKT2DeviceCardTest, RemovalDuringTheTagIdReadFailsItClearsTheTagAndReportsItLost) {
    device->credentialOutputFormat = ScanDataFormat::off;
    place(classic());
    ASSERT_TRUE(device->currentTag);
    answering = false;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readTagId, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
    takeAway();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().localizedDescription(), "Current task terminated due to removed card");
    EXPECT_FALSE(device->currentTag);
    EXPECT_EQ(manager().lost, std::vector<TagType>{TagType::mifareClassic1k});
}

// A card that returns 0.5 s after the last one left gives one failure and neither a detection nor
// a scan; after 1.0 s it is read as usual. The refusal does not last: taking the card away again
// is enough to start over.
TEST_F(KarvoKT2DeviceCardTest, ACardHalfASecondAfterTheLastLeftIsRefused) {
    place(classic());
    drainScans();
    ASSERT_EQ(manager().delivered.size(), 1u);
    takeAway();
    clock.advance(0.5);
    place(classic());
    drainScans();
    ASSERT_EQ(manager().failures.size(), 1u);
    EXPECT_THAT(manager().failures[0].localizedDescription(),
                ::testing::HasSubstr("Please remove card from reader and place it again."));
    EXPECT_EQ(manager().detected.size(), 1u);
    EXPECT_EQ(manager().delivered.size(), 1u);
    // Taken away and presented again later, it is read.
    takeAway();
    clock.advance(1.0);
    place(classic());
    drainScans();
    EXPECT_EQ(manager().detected.size(), 2u);
    EXPECT_EQ(manager().delivered.size(), 2u);
}

// Code 3, the request for the card number, is not sent when no output needs it. The detected event
// still comes, and no message is shown to the user.
TEST_F(KarvoKT2DeviceCardTest, WithBothFormatsOffACardGivesOnlyTheDetectedEvent) {
    device->credentialOutputFormat = ScanDataFormat::off;
    place(classic());
    drainScans();
    EXPECT_EQ(manager().detected, std::vector<TagType>{TagType::mifareClassic1k});
    EXPECT_EQ(sent(3), 0u);
    EXPECT_TRUE(manager().delivered.empty());
    EXPECT_TRUE(manager().failures.empty());
    EXPECT_TRUE(manager().notifyMessages.empty());
}

// The text is the card's serial number in upper-case hex, without status bytes. The one message
// shown while reading is matched by one hide.
TEST_F(KarvoKT2DeviceCardTest, ACsnCardIsPostedOnceWithItsNumber) {
    place(classic());
    drainScans();
    ASSERT_EQ(manager().delivered.size(), 1u);
    const auto& scan = *manager().delivered[0].first;
    EXPECT_EQ(scan.data(), "04A1B2C3");
    EXPECT_EQ(scan.dataLabel(), ScanDataType::csn);
    EXPECT_EQ(manager().notifyMessages, std::vector<std::string>{"Read TagID"});
    EXPECT_EQ(manager().notifyHides, 1);
}

// A Wiegand number cannot be had from this card, and the driver does not fall back to the serial
// number: there is one failure and no scan.
TEST_F(KarvoKT2DeviceCardTest, AWiegandFormatOnAClassicCardIsRefused) {
    device->credentialType = kt2::CredentialType::h10301Bit26;
    place(classic());
    drainScans();
    ASSERT_EQ(manager().failures.size(), 1u);
    EXPECT_THAT(manager().failures[0].localizedDescription(),
                ::testing::HasSubstr("Type MIFARE® Classic 1k doesn't support 'H10301 26-bit Wiegand Card Number'"));
    EXPECT_TRUE(manager().delivered.empty());
}

TEST_F(KarvoKT2DeviceCardTest, AnIClassCardReadForItsCsnGivesTheDecimalOfTheReversedSerial) {
    device->credentialType = kt2::CredentialType::hid37Bit40BitIClassCsn;
    auto card = peers::SimulatedCard::memory(Data::fromHex("0102030405060708"), 1, 8);
    card->atr = peers::SimulatedCard::storageCardAtr(0x0A, 0x00);
    place(card);
    drainScans();
    ASSERT_EQ(manager().delivered.size(), 1u);
    EXPECT_EQ(manager().delivered[0].first->tagType(), TagType::hidIClass);
    EXPECT_EQ(manager().delivered[0].first->data(), "1976943448883713");
    EXPECT_EQ(manager().delivered[0].first->dataLabel(), ScanDataType::csn);
}

// The answer is hex text of the bytes as the reader returns them; an empty expected text means
// that no number could be taken from it.
struct KT2PacsCase {
    std::string name;
    std::string answer;
    kt2::CredentialType format;
    std::string text;
};

class KarvoKT2DevicePacsTest : public ::testing::TestWithParam<KT2PacsCase> {};

TEST_P(KarvoKT2DevicePacsTest, ParsesTheCardNumber) {
    EXPECT_EQ(KarvoKT2Device::parsePACS(Data::fromHex(GetParam().answer), GetParam().format), GetParam().text);
}

// In 0305060A1234C0, 03 marks the bit string, 05 is its length and 06 the count of unused bits.
// The data 0A1234C0 shifted right by 6 is 2848D3; without the closing parity bit it is 142469, and
// its low 16 bits, 2469 hex, are 9321. Corporate35 has no unused bits, so 0A without its last bit
// gives 5. Answers that have the 03 but end before what it announces give an empty text, while one
// without any 03 comes back as hex.
INSTANTIATE_TEST_SUITE_P(
    Answers, KarvoKT2DevicePacsTest,
    ::testing::Values(
        KT2PacsCase{"H10301FromItsBitString", "0305060A1234C0", kt2::CredentialType::h10301Bit26, "9321"},
        KT2PacsCase{"AnAnswerWithoutBitStringIsItsHex", "9000", kt2::CredentialType::h10301Bit26, "9000"},
        KT2PacsCase{"FewerThanFourBytesGiveNothing", "0302", kt2::CredentialType::h10301Bit26, ""},
        KT2PacsCase{"TheCsnFormatCutsNothing", "0305060A1234C0", kt2::CredentialType::csn, ""},
        KT2PacsCase{"ALengthPastTheEndGivesNothing", "0309060A1234C0", kt2::CredentialType::h10301Bit26, ""},
        KT2PacsCase{"AnUnusedBitBytePastTheEndGivesNothing", "00000003", kt2::CredentialType::corporate1000Bit35,
                    ""},
        KT2PacsCase{"ALengthByteAtTheEndGivesNothing", "0000000305", kt2::CredentialType::h10301Bit26, ""},
        KT2PacsCase{"Corporate35", "03040000000A", kt2::CredentialType::corporate1000Bit35, "5"},
        KT2PacsCase{"ThirtySevenBitWithThreeUnusedBits", "03050300000500", kt2::CredentialType::hid37Bit40BitIClassCsn,
                    "5"}),
    [](const auto& info) { return info.param.name; });

// The bytes are reversed to 0807060504030201, and the last 14 hex digits, 07060504030201, are
// turned into decimal, which drops the 08. The second number has only six digits, so it stays as
// reversed hex.
TEST(KarvoKT2DeviceIClassCsnTest, TheLastFourteenDigitsOfTheReversedCsnAreReadAsOneNumber) {
    EXPECT_EQ(kt2::KT2Pacs::iClassCsnText(Data::fromHex("0102030405060708")), "1976943448883713");
    EXPECT_EQ(kt2::KT2Pacs::iClassCsnText(Data::fromHex("0A0B0C")), "0C0B0A");
}

struct KT2DirectCase {
    std::string name;
    // Each string is pushed as a separate piece of data, so a case can split a line at any point.
    std::vector<std::string> arrivals;
    std::vector<std::string> tagIDs;
};

class KarvoKT2DeviceDirectModeTest : public testing::KT2ScriptedFixture,
                                     public ::testing::WithParamInterface<KT2DirectCase> {};

// The direct-mode scans the manager received, by their tag IDs as text.
std::vector<std::string> kt2DeliveredTagIDs(const testing::TestManager& manager) {
    std::vector<std::string> tagIDs;
    for (const auto& [scan, from] : manager.delivered) {
        // In direct mode the tag ID holds the characters of the line themselves: 04A1B2C3 is eight
        // bytes of text, not four bytes. A missing tag ID counts as empty text.
        EXPECT_EQ(scan->data(), scan->tagID().value_or(Data()).utf8String());
        EXPECT_EQ(scan->dataLabel(), ScanDataType::csn);
        tagIDs.push_back(scan->tagID().value_or(Data()).utf8String());
    }
    return tagIDs;
}

TEST_P(KarvoKT2DeviceDirectModeTest, EachCardLineIsOneScan) {
    device->directMode = true;
    // The clock stands still between the pieces, so it is the line ends that complete a scan here
    // and not a pause. The 0.1 s afterwards is for the post-scan queue.
    for (const auto& arrival : GetParam().arrivals) {
        transport->push(Data::fromString(arrival));
        settle();
    }
    clock.advance(0.1);
    settle();
    EXPECT_EQ(kt2DeliveredTagIDs(*managerScope.manager), GetParam().tagIDs);
}

// Framed text gives only the number between the tab and the carriage return; neither the UID
// marker nor END becomes a scan. In plain text a line feed after a carriage return adds no empty
// scan. A hex escape swallows all hex digits that follow it, so the letter after \x02 must not be
// one; U is not.
INSTANTIATE_TEST_SUITE_P(
    Text, KarvoKT2DeviceDirectModeTest,
    ::testing::Values(
        KT2DirectCase{"FramedTextInOneArrival", {"\x02UID\t04A1B2C3\rEND\r\n"}, {"04A1B2C3"}},
        KT2DirectCase{"FramedTextSplitInsideTheNumber", {"\x02UID\t04A1", "B2C3\rEND\r\n"}, {"04A1B2C3"}},
        KT2DirectCase{"FramedTextSplitBeforeItsLineEnd", {"\x02UID\t04A1B2C3\rEND", "\r\n"}, {"04A1B2C3"}},
        KT2DirectCase{"FramedTextSplitInsideItsMarker", {"\x02UI", "D\t04A1B2C3\r", "END\r\n"}, {"04A1B2C3"}},
        KT2DirectCase{"PlainLines", {"1234\r\n5678\r"}, {"1234", "5678"}},
        KT2DirectCase{"APlainLineWaitsForItsEnd", {"12", "34\r"}, {"1234"}}),
    [](const auto& info) { return info.param.name; });

class KarvoKT2DeviceDirectQuietTest : public testing::KT2ScriptedFixture {
protected:
    // The tag IDs delivered once the post-scan queue has had its tick.
    std::vector<std::string> deliveredAfter(double seconds) {
        // The clock moves by the given time and then by 0.1 s more for the queue, so each call
        // costs 0.1 s on top. The list returned holds all scans since the start of the test, not
        // just the new ones.
        clock.advance(seconds);
        settle();
        clock.advance(0.1);
        settle();
        return kt2DeliveredTagIDs(*managerScope.manager);
    }
};

// The first call brings the quiet time to 0.2 s and finds nothing; the second finds the text. The
// receive buffer must then be empty, or the same characters would be posted again or joined to the
// next card.
TEST_F(KarvoKT2DeviceDirectQuietTest, TextWithoutALineEndIsPostedOnceTheReaderIsQuiet) {
    device->directMode = true;
    transport->push(Data::fromString("1234"));
    settle();
    EXPECT_TRUE(deliveredAfter(0.1).empty()) << "0.2 s of quiet is too early";
    EXPECT_EQ(deliveredAfter(0.1), std::vector<std::string>{"1234"});
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_EQ(deliveredAfter(1.0), std::vector<std::string>{"1234"}) << "posted once";
}

// New text starts the wait afresh: the first check comes 0.4 s after "12" but only 0.2 s after
// "34", and nothing is out yet.
TEST_F(KarvoKT2DeviceDirectQuietTest, MoreTextWithinTheQuietTimeJoinsTheSameScan) {
    device->directMode = true;
    transport->push(Data::fromString("12"));
    settle();
    clock.advance(0.2);
    settle();
    transport->push(Data::fromString("34"));
    settle();
    EXPECT_TRUE(deliveredAfter(0.1).empty());
    EXPECT_EQ(deliveredAfter(0.2), std::vector<std::string>{"1234"});
}

}  // namespace
}  // namespace karvo_kt2_device_card_tests
}  // namespace tovo
