/*
 * Checks MIFARE Classic 1k reads on the KN2 reader, which take their sectors, blocks and keys from
 * settings on the device rather than from the call. They run either as module commands, whose
 * refusals must come back as errors, or through operations that replace those commands and work on
 * the card directly. NDEF reads and writes are turned down before anything is sent. Settings must
 * be in place before the read starts.
 */
#include "Tovo/Peers/Cards/MifareClassicCardOperations.hpp"
#include "Tovo/Tests/KN2/KN2PeerFixture.hpp"

namespace tovo {
namespace kn2_tag_mifare1k_tests {
namespace {

using platform::Data;
using peers::KN2ModulePeer;
using peers::SimulatedCard;
using TagMifare1k = KarvoKN2Device::TagMifare1k;

const Data kn2ClassicUid = Data::fromHex("A1B2C3D4");
const Data kn2ClassicKeyA = Data::fromHex("4D3A99C351DD");
const Data kn2ClassicKeyB = Data::fromHex("1A982C7E459A");
const Data kn2ClassicBlock4 = Data::fromHex("00112233445566778899AABBCCDDEEFF");

// A card whose sector 1 opens only to its own keys, none of them the
// driver's or a published one, with data in block 4.
std::shared_ptr<SimulatedCard> kn2ClassicCard() {
    auto card = SimulatedCard::mifareClassic1k(kn2ClassicUid);
    card->setSectorKeys(1, kn2ClassicKeyA, kn2ClassicKeyB);
    // Block 4 is the first of sector 1, which spans blocks 4 to 7, so the keys set above guard it.
    card->setBlock(4, kn2ClassicBlock4);
    return card;
}

class KN2TagMifare1kTest : public testing::KN2PeerFixture {
protected:
    // Call it after connecting: the tag takes `device` as its reader, and that is null until then.
    std::shared_ptr<TagMifare1k> present(std::shared_ptr<SimulatedCard> card) {
        peer->card = KN2ModulePeer::PresentedCard{0x80, std::move(card)};
        return std::make_shared<TagMifare1k>(TagType::mifareClassic1k, kn2ClassicUid.hexString(), device);
    }
};

TEST_F(KN2TagMifare1kTest, NdefFailsBeforeAnyCommand) {
    connectWithoutLoop();
    const auto tag = present(kn2ClassicCard());
    // These two messages start with a blank and lack the "Failure:" prefix of the others; the
    // comparison is exact.
    EXPECT_EQ(failureOf(readTag(tag, true)), " MIFARE Classic NDEF reading is not supported");
    const auto written = writeTag(tag, NDEFMessage::withText("hi"));
    EXPECT_EQ(failureOf(written), " Writing NDEF on MIFARE® Classic 1k tags not supported");
    EXPECT_TRUE(commandsSinceMark().empty());
}

struct KN2ClassicFailureCase {
    const char* name;
    // Each case sets either this or `searchFault`, so the failure message has one possible cause.
    std::optional<int> unreadableBlock;
    std::optional<KN2ModulePeer::Fault> searchFault;
    std::string failure;
};

class KN2TagMifare1kFailureTest : public KN2TagMifare1kTest,
                                  public ::testing::WithParamInterface<KN2ClassicFailureCase> {};

TEST_P(KN2TagMifare1kFailureTest, TheReadersOperationsReportWhatTheModuleRefused) {
    connectWithoutLoop();
    const auto& param = GetParam();
    auto card = kn2ClassicCard();
    card->faults.unreadableBlock = param.unreadableBlock;
    const auto tag = present(card);
    if (param.searchFault) {
        // The command that gets the fault is the reselect: answered false, it ends the read with
        // the reselect message.
        peer->faults["050010"] = *param.searchFault;
    }
    device->mifareClassicSectorNumbers = {1};
    // Only key B is given, so the sector has to be opened with it.
    device->mifareClassicKeyB = kn2ClassicKeyB;
    const auto outcome = readTag(tag, false);
    EXPECT_EQ(failureOf(outcome), param.failure);
    // Block 4 was readable before block 5 was refused, yet no partial user data is kept.
    EXPECT_EQ(tag->userdata(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    ModuleAnswers, KN2TagMifare1kFailureTest,
    ::testing::Values(
        KN2ClassicFailureCase{"unreadableBlock", 5, std::nullopt, "Failure: Failed to read MIFARE Classic block 5"},
        KN2ClassicFailureCase{"reselectAnsweredFalse", std::nullopt, KN2ModulePeer::Fault::answerFalse,
                              "Failure: Failed to reselect MIFARE Classic tag"}),
    [](const ::testing::TestParamInfo<KN2ClassicFailureCase>& info) { return std::string(info.param.name); });

TEST_F(KN2TagMifare1kTest, OverridingOperationsReplaceTheModuleCommands) {
    connectWithoutLoop();
    const auto card = kn2ClassicCard();
    const auto tag = present(card);
    const auto operations = peers::MifareClassicCardOperations::create(card);
    device->mifareClassicOperationsOverride = operations->operations();
    // With no sectors and one block listed, block 4 alone is read, and the user data is exactly
    // its 16 bytes.
    device->mifareClassicSectorNumbers = {};
    device->mifareClassicBlockNumbers = {4};
    device->mifareClassicKeyA = kn2ClassicKeyA;
    const auto outcome = readTag(tag, false);
    ASSERT_TRUE(outcome->first()) << failureOf(outcome);
    EXPECT_EQ(tag->userdata(), kn2ClassicBlock4.hexString());
    // The read succeeded without a line reaching the module, so the operations did all the work.
    EXPECT_TRUE(commandsSinceMark().empty());
    EXPECT_EQ(operations->calls().back(), "read 4");
}

// The lost reader is reported through the completion, and no command is sent although the device
// is still connected.
TEST_F(KN2TagMifare1kTest, ATagWhoseReaderIsGoneHasNoCard) {
    connectWithoutLoop();
    const auto tag = present(kn2ClassicCard());
    tag->reader.reset();
    const auto outcome = readTag(tag, false);
    ASSERT_TRUE(outcome->done() && !outcome->first());
    EXPECT_TRUE(TovoError::is(outcome->first().error(), TovoErrorCode::deviceNoCurrentTag));
    EXPECT_TRUE(commandsSinceMark().empty());
}

}  // namespace
}  // namespace kn2_tag_mifare1k_tests
}  // namespace tovo
