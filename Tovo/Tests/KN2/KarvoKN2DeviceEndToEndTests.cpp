/*
 * Runs the device against a simulated module that keeps its own state and holds a card, from
 * connecting through the search loop to the posted scan. A test sets the peer's card or firmware,
 * connects with options, then moves the clock in steps while it waits for a command to reach the
 * peer or a record to appear. Waiting for the 0502 command marks the end of the type upload, after
 * which the search loop can be timed. The rest covers repeated cards, keys in the log and the
 * direct firmware.
 */
#include "Tovo/Tests/KN2/KN2PeerFixture.hpp"

namespace tovo {
namespace karvo_kn2_device_end_to_end_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::KN2ModulePeer;
using CredentialType = kn2::CredentialType;

// A key no default or factory setting holds, so any trace of it is a leak.
const Data secretKey = Data::fromHex("5C3A9B7E1D42");

class KarvoKN2DeviceEndToEnd : public testing::KN2PeerFixture {
protected:
    // A 26-bit HID Prox card whose profile window (bit 9, 16 bits) holds
    // 0x3039.
    void presentHidProxCard() {
        auto card = peers::SimulatedCard::memory(Data::fromHex("01020304"), 0, 4);
        // Counting from the left, bits 9 to 24 of 00181C80 are 0011 0000 0011 1001, that is 0x3039
        // or 12345, the number the tests expect. Changing the credential changes that text too.
        card->credential = Data::fromHex("00181C80");
        card->credentialBitCount = 26;
        // 0x49 is the credential code of HID Prox.
        peer->card = KN2ModulePeer::PresentedCard{0x49, card};
    }
};


TEST_F(KarvoKN2DeviceEndToEnd, SmartModeUploadsTheTypesAndFindsAHidProxCardWithItsPac) {
    presentHidProxCard();
    // Format 3 is decimal, which is why the number is expected as 12345 and not as 3039.
    const auto connected = connect({{"csnOutputFormat", Value(int64_t{3})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::smart);
    EXPECT_EQ(device->firmwareVersion, peer->version);
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    // 0x6FF has bits 0 to 10 set except bit 8. The code looked for in the options below, 136, is
    // 0x80 + 8, so the mask and the stored list must leave out the same type.
    EXPECT_EQ(peer->hfMask(), 0x6FFu) << "the TWN4 link leaves out Bluetooth LE";
    EXPECT_EQ(peer->lfMask(), 0x07FFFFFFu);
    EXPECT_FALSE(device->credentialTypes.contains(CredentialType::ble));
    // The option is a text of decimal codes, so the absence of a type is checked by searching for
    // its number.
    EXPECT_EQ(device->options().at("credentialTypes").asString()->find("136"), std::string::npos);
    EXPECT_TRUE(device->isScanningForTag);
    EXPECT_GE(manager->savedOptions, 1);
    // Matches the default search interval of 0.5 seconds, so the loop's next turn falls due.
    step(0.5);
    ASSERT_TRUE(runUntil([&] { return !device->arrived.empty(); }));
    const auto& tag = device->arrived.front();
    EXPECT_EQ(tag->tagType(), TagType::hidProx);
    EXPECT_EQ(tag->dataLabel(), ScanDataType::pac);
    EXPECT_EQ(tag->data(), "12345");
}

TEST_F(KarvoKN2DeviceEndToEnd, TheLoopPostsAFoundCardOnceAndThenBeeps) {
    presentHidProxCard();
    const auto connected = connect({{"csnOutputFormat", Value(int64_t{3})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    // The manager has to receive the card here, so it must go through the real processing; the
    // test above looks just at what arrived at the device.
    device->processCards = true;
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    step(0.5);
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0407646009F401F401") == 1; }));
    // The post comes through the clock, so it takes another step after the beep has reached the
    // peer.
    step(0.1);
    ASSERT_TRUE(runUntil([&] { return !manager->delivered.empty(); }));
    ASSERT_EQ(manager->delivered.size(), 1u);
    const auto& scan = manager->delivered.front().first;
    EXPECT_EQ(scan->tagType(), TagType::hidProx);
    EXPECT_EQ(scan->data(), "12345");
    EXPECT_EQ(manager->detected, std::vector<TagType>{TagType::hidProx});
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_TRUE(device->isScanningForTag) << "the loop goes on after the feedback";
}

TEST_F(KarvoKN2DeviceEndToEnd, AMifareCardLeftOnTheReaderWithCsnOffIsPostedAgainOnlyAfterThreeSeconds) {
    auto card = peers::SimulatedCard::mifareClassic1k(Data::fromHex("A1B2C3D4"));
    // Block 4 is the first block of sector 1, as these sectors have four blocks each, and sector 1
    // is the one chosen in the options below.
    card->setBytes(4, Data::fromHex("00112233445566778899AABBCCDDEEFF"));
    peer->card = KN2ModulePeer::PresentedCard{0x80, card};
    // Formats 0 and 2 are off and hex: the scan carries no number, and its user data is plain hex
    // text that can be compared with the block.
    const auto connected = connect({{"csnOutputFormat", Value(int64_t{0})},
                                    {"userdataOutputFormat", Value(int64_t{2})},
                                    {"mifareClassicSectorNumbers", Value(Value::Array{Value(int64_t{1})})}},
                                   0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    device->processCards = true;
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    // Ten seconds in small steps, so that each timer fires near its own time instead of many
    // falling due in one jump.
    for (double waited = 0.0; waited < 10.0; waited += 0.1) {
        step(0.1);
    }
    step(0.1);
    platform::testing::settle();
    const int turns = peer->commandCount("050010");
    // At 0.5 seconds a turn, ten seconds give about 20 turns; 15 leaves room for the time the
    // reading takes.
    ASSERT_GE(turns, 15) << "the card was found at about every turn";
    ASSERT_GE(manager->delivered.size(), 2u);
    // With at least three seconds between posts, scans at about 0.5, 3.5, 6.5 and 9.5 seconds are
    // the most that fit.
    EXPECT_LE(manager->delivered.size(), 4u) << "one scan per turn: " << turns << " turns";
    for (size_t index = 1; index < manager->delivered.size(); ++index) {
        EXPECT_GE(manager->delivered[index].first->timestamp() - manager->delivered[index - 1].first->timestamp(),
                  KarvoKN2Device::repeatedCardInterval);
    }
    EXPECT_EQ(manager->delivered.front().first->data(), std::nullopt);
    // The sector holds more than this block, so just the beginning is compared.
    EXPECT_TRUE(manager->delivered.front().first->userdata().value_or("").starts_with("00112233445566778899AABBCCDDEEFF"));
    EXPECT_TRUE(logged("[tovo] [KN2] too quick scan: "));
}

TEST_F(KarvoKN2DeviceEndToEnd, TwoHidProxCardsOneSecondApartWithCsnOffAreBothAccepted) {
    presentHidProxCard();
    const auto connected = connect({{"csnOutputFormat", Value(int64_t{0})}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    device->processCards = true;
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("0502") == 1; }));
    step(0.5);
    ASSERT_TRUE(runUntil([&] { return manager->detected.size() == 1; }));
    // Together with the step above this puts the cards about one second apart, well inside the
    // three seconds during which the same card is ignored.
    step(0.5);
    auto other = peers::SimulatedCard::memory(Data::fromHex("05060708"), 0, 4);
    other->credential = Data::fromHex("00181C84");
    other->credentialBitCount = 26;
    peer->card = KN2ModulePeer::PresentedCard{0x49, other};
    // Six steps make 0.6 seconds, a little more than one search interval, so the loop gets a turn
    // with the second card while the repeat interval is still running.
    for (int turn = 0; turn < 6 && manager->detected.size() < 2; ++turn) {
        step(0.1);
    }
    ASSERT_EQ(manager->detected, (std::vector<TagType>{TagType::hidProx, TagType::hidProx}))
        << "the second card was taken for the first";
    ASSERT_EQ(device->arrived.size(), 2u);
    // Without this check the second card could have been accepted merely because the interval had
    // run out.
    EXPECT_LT(device->arrived[1]->timestamp() - device->arrived[0]->timestamp(), KarvoKN2Device::repeatedCardInterval);
    EXPECT_EQ(device->arrived[1]->data(), std::nullopt);
}

TEST_F(KarvoKN2DeviceEndToEnd, NoLogLineHoldsAKey) {
    const auto connected =
        connect({{"constantReadMode", Value(false)}, {"mifareClassicKeyA", Value(secretKey.hexString())}}, 0.0);
    ASSERT_TRUE(connected) << connected.error().message();
    std::optional<Result<KarvoKN2Device::Answer>> answered;
    device->send(KarvoKN2Device::Command::mifareLogin(1, AuthKeyType::mifareKeyA, device->mifareClassicKeyA),
                 [&answered](auto answer) { answered = std::move(answer); });
    // Any answer will do, even a failed login, because the log is what is being checked.
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));
    const std::vector<Data> keys{secretKey, Data::fromHex("00112233445566778899AABBCCDDEEFF")};
    answered.reset();
    device->send(KarvoKN2Device::Command::desfireAuthtenificate(0, keys[1], kn2::DesFireKeyType::typeAes,
                                                                kn2::DesFireAuthMode::ev1),
                 [&answered](auto answer) { answered = std::move(answer); });
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(peer->commandCount("0F04"), 1);
    // Shows that the key really went out. Otherwise a log without it would prove nothing.
    EXPECT_EQ(peer->commandCount("0B00" + secretKey.hexString()), 1) << "the key reaches the module";
    EXPECT_TRUE(logged("send mifareLogin(sectorNumber: 1, keyType: mifareKeyA, key: <6 bytes>)"));
    EXPECT_TRUE(logged("0B00 <21 bytes>"));
    for (const auto& line : logs()) {
        // Both spellings are searched for, with and without spaces between the bytes, since a dump
        // of the raw bytes could use either.
        for (const auto& key : keys) {
            EXPECT_EQ(line.find(key.hexString()), std::string::npos) << line;
            EXPECT_EQ(line.find(key.hexStringWithSpaces()), std::string::npos) << line;
        }
    }
}

TEST_F(KarvoKN2DeviceEndToEnd, ADirectFirmwareCardLineIsPostedWithItsFeedback) {
    peer->firmware = KN2ModulePeer::Firmware::direct;
    // The smart firmware's question times out; its answer may still come, so
    // the awaited question mark waits for the module to be quiet.
    const auto connected = connect({}, KarvoKN2Device::bleReadWriteTimeout + 0.7 + LateAnswerWait::quietTime);
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::direct);
    EXPECT_EQ(peer->questionMarks(), 3);
    EXPECT_EQ(device->firmwareVersion, peer->version);
    device->setSupportsKVN(true);
    // Set before the card line is pushed, because the feedback is sent while that card is being
    // handled.
    device->setOnScanKarvoNotify(KARVONotifySettings(KARVONotifySettings::Kind::green, false, 1, 1, 1, true, 1, 1, 1));
    peer->pushCardLine("A1B2C3D4");
    ASSERT_TRUE(runUntil([&] { return peer->commandCount("$$$") == 1; }));
    step(0.1);
    ASSERT_TRUE(runUntil([&] { return !manager->delivered.empty(); }));
    EXPECT_EQ(manager->delivered.front().first->data(), "A1B2C3D4");
    // A direct line holds nothing but the number, so the type cannot be known.
    EXPECT_EQ(manager->delivered.front().first->tagType(), TagType::unknown);
}

}  // namespace
}  // namespace karvo_kn2_device_end_to_end_tests
}  // namespace tovo
