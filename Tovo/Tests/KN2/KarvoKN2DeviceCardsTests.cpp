/*
 * Checks how the device handles a card in the field: processing a found card, reading it on demand
 * and writing NDEF to it. Module replies are scripted by command line, and a card object with a
 * scripted outcome is placed in the device's current tag, so a test can tell a refused operation
 * from one that reached the card or the wire. The helpers start an operation, run the main queue
 * until its callback comes, and return what it gave. Tests then compare the manager's records, the
 * written lines and the current tag.
 */
#include "Tovo/Tests/KN2/KN2DeviceFixture.hpp"

#include <cstdio>

namespace tovo {
namespace karvo_kn2_device_cards_tests {
namespace {

using platform::Result;
using platform::testing::settle;
using testing::KN2ScriptedFixture;
using Tag = KarvoKN2Device::Tag;

const std::string kn2CardsBeepLine = "0407646009F401F401\r";
const std::string kn2CardsSearchLine = "050010\r";

// The buffer fits two digits and the terminator, so the mask to one byte keeps the text whole:
// 0x80 gives "80", and -1 gives "FF" rather than eight digits.
std::string kn2CardsHex(int64_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value & 0xFF));
    return text;
}

// The searchTag answer for an ISO 15693 card with an 8-byte UID.
std::string kn2CardsIso15693Answer() {
    // After "0001" and the type come 40, the length in bits (0x40 = 64), 08, the length in bytes,
    // and the UID E004010203040506. The two lengths have to agree with the UID if it is changed.
    return "0001" + kn2CardsHex(static_cast<int64_t>(kn2::CredentialType::iso15693)) + "4008E004010203040506";
}

// A card whose reading the test decides: user memory 0102 or a failure.
class KarvoKN2CardsScriptedTag : public Tag {
public:
    using Tag::Tag;
    // Counts the call before deciding the outcome, so a failed read counts too. On failure the
    // user data stays as it was; on success it becomes the hex text 0102, which the device may
    // still convert to another format.
    void readUserdata(bool parseNdef, Completion complete) override {
        ++reads;
        lastParseNdef = parseNdef;
        if (failure) {
            complete(std::unexpected(*failure));
            return;
        }
        setUserdata("0102");
        complete({});
    }
    int reads = 0;
    bool lastParseNdef = false;
    // Empty means the read succeeds. It is looked at when the read runs, so a test may set it
    // after present().
    std::optional<platform::Error> failure;
};

class KarvoKN2DeviceCardsTest : public KN2ScriptedFixture {
protected:
    // Scripts the answer to the beep, so that feedback after a posted scan completes instead of
    // waiting for a reply.
    KarvoKN2DeviceCardsTest() { answer("0407646009F401F401", {"00"}); }
    // Puts the card straight into the device, so no search is needed. The returned pointer is the
    // object the device works on, and its counters can be checked after the device has dropped it.
    std::shared_ptr<KarvoKN2CardsScriptedTag> present(TagType type = TagType::mifareClassic1k) {
        auto tag = std::make_shared<KarvoKN2CardsScriptedTag>(type, std::string("04A1B2C3"), device);
        device->currentTag = tag;
        return tag;
    }
    // Runs the real card processing and lets the post-scan queue deliver.
    bool process() {
        bool done = false;
        // The qualified name calls KarvoKN2Device's own implementation directly, bypassing any
        // override in the fixture's device class.
        device->KarvoKN2Device::processCardArrived([&done] { done = true; });
        platform::testing::runMainQueueUntil([&] { return done; }, 2.0);
        settle();
        // Delivery waits on the test clock. The first settle lets the pending work get as far as
        // its timer, the advance makes the timer due, and the second settle runs what it releases.
        clock.advance(0.2);
        settle();
        return done;
    }
    // Returns an empty optional if no callback came within the limit, otherwise the callback's
    // success or error. That is why callers test the optional first and then the result inside it.
    std::optional<Result<std::shared_ptr<Scan>>> read(ScanDataFormat format, bool mifareClassic = false) {
        std::optional<Result<std::shared_ptr<Scan>>> result;
        const auto keep = [&result](Result<std::shared_ptr<Scan>> read) { result = std::move(read); };
        if (mifareClassic) {
            device->readMifareClassic(format, 0, 16, keep);
        } else {
            device->readUserdata(format, 0, 16, keep);
        }
        platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }
    std::optional<Result<void>> writeNdef() {
        std::optional<Result<void>> result;
        device->write(NDEFMessage::withText("hi"), [&result](Result<void> written) { result = std::move(written); });
        platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }
    static std::string messageOf(const platform::Error& error) { return error.message(); }
    static bool says(const platform::Error& error, const std::string& text) {
        return error.message().find(text) != std::string::npos;
    }
};

// Processing a found card

TEST_F(KarvoKN2DeviceCardsTest, BothFormatsOffGiveOnlyTheDetectedEvent) {
    // With neither the number nor the user data wanted there is nothing to post, yet the card type
    // is still announced to the manager.
    const auto tag = present();
    device->csnOutputFormat = ScanDataFormat::off;
    device->userdataOutputFormat = ScanDataFormat::off;
    ASSERT_TRUE(process());
    EXPECT_EQ(manager->detected, std::vector<TagType>{TagType::mifareClassic1k});
    EXPECT_TRUE(manager->delivered.empty());
    EXPECT_TRUE(written().empty()) << "no feedback without a scan";
    EXPECT_EQ(tag->reads, 0);
}

TEST_F(KarvoKN2DeviceCardsTest, ACardIsPostedOnceWithItsNumberThenTheBeep) {
    const auto tag = present();
    ASSERT_TRUE(process());
    ASSERT_EQ(manager->delivered.size(), 1u);
    EXPECT_EQ(manager->delivered.front().first, tag);
    EXPECT_EQ(tag->data(), "04A1B2C3");
    EXPECT_EQ(tag->userdata(), "") << "user data off leaves it empty";
    EXPECT_EQ(tag->ndef(), nullptr);
    EXPECT_EQ(tag->reads, 0);
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_EQ(written(), std::vector<std::string>{kn2CardsBeepLine});
}

TEST_F(KarvoKN2DeviceCardsTest, CsnOffPostsTheUserdataWithoutANumber) {
    const auto tag = present();
    device->csnOutputFormat = ScanDataFormat::off;
    device->userdataOutputFormat = ScanDataFormat::dec;
    ASSERT_TRUE(process());
    ASSERT_EQ(manager->delivered.size(), 1u);
    // The card was created with the number 04A1B2C3, so an empty value here shows that processing
    // removed it before posting.
    EXPECT_EQ(tag->data(), std::nullopt);
    // Hex 0102 is 1 * 256 + 2 = 258 in decimal.
    EXPECT_EQ(tag->userdata(), "258") << "the hex user memory in the chosen format";
    EXPECT_FALSE(tag->lastParseNdef);
    EXPECT_EQ(manager->notifies, std::vector<std::string>{"Read Userdata"});
}

TEST_F(KarvoKN2DeviceCardsTest, NdefFormatParsesAndLeavesTheUserdataAlone) {
    const auto tag = present();
    device->userdataOutputFormat = ScanDataFormat::ndef;
    ASSERT_TRUE(process());
    EXPECT_TRUE(tag->lastParseNdef);
    // The same 0102 that became 258 under the decimal format stays as the card gave it, because
    // NDEF is a way of parsing and not a number format.
    EXPECT_EQ(tag->userdata(), "0102");
    EXPECT_EQ(manager->notifies, std::vector<std::string>{"Read NDEF"});
}

TEST_F(KarvoKN2DeviceCardsTest, AFailedReadIsReportedAndNothingIsPostedOrPlayed) {
    const auto tag = present();
    tag->failure = TovoError::deviceCommandFailed("Failed to read userdata").error();
    device->userdataOutputFormat = ScanDataFormat::hex;
    ASSERT_TRUE(process());
    ASSERT_EQ(manager->failures.size(), 1u);
    EXPECT_EQ(messageOf(manager->failures.front()), tag->failure->message());
    EXPECT_TRUE(manager->delivered.empty());
    EXPECT_TRUE(written().empty());
}

TEST_F(KarvoKN2DeviceCardsTest, UnknownCardsAndStoppedScansAreLeftAlone) {
    present(TagType::unknown);
    ASSERT_TRUE(process());
    // Stays set for the second pass, which uses a card of a known type, so the empty lists below
    // cover both reasons for leaving a card alone.
    manager->stopSending = true;
    present();
    ASSERT_TRUE(process());
    EXPECT_TRUE(manager->detected.empty());
    EXPECT_TRUE(manager->delivered.empty());
}

TEST_F(KarvoKN2DeviceCardsTest, APlainCardRefusesNdefWithItsTypeInTheMessage) {
    // A plain Tag is used because the scripted card replaces readUserdata and would accept the
    // NDEF request.
    device->currentTag = std::make_shared<Tag>(TagType::em4x02CasiRusco, std::string("030405"), device);
    const auto result = read(ScanDataFormat::ndef);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(says(result->error(), "Reading NDEF on EM4x02/CASI-RUSCO tags not supported"))
        << messageOf(result->error());
    EXPECT_TRUE(written().empty());
}

// Reading on demand

TEST_F(KarvoKN2DeviceCardsTest, DirectOrHidModeReturnsTheCardUnchangedAndSendsNothing) {
    for (const auto mode : {KarvoKN2Device::Mode::direct, KarvoKN2Device::Mode::hid}) {
        const auto tag = present();
        device->currentMode = mode;
        const auto result = read(ScanDataFormat::hex);
        ASSERT_TRUE(result && *result) << KarvoKN2Device::description(mode);
        // The same object has to come back, not a copy with equal contents.
        EXPECT_EQ(**result, tag);
        EXPECT_EQ(tag->reads, 0);
        EXPECT_EQ(tag->userdata(), std::nullopt);
    }
    EXPECT_TRUE(written().empty());
}

TEST_F(KarvoKN2DeviceCardsTest, MifareClassicReadingOfAVicinityCardFailsBeforeAnythingIsSent) {
    const auto tag = present(TagType::iso15693);
    // The second argument sends the call through readMifareClassic, where the card type is checked
    // before the card's own read, hence the zero count below.
    const auto result = read(ScanDataFormat::hex, true);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(says(result->error(), "MIFARE Classic reading requires a MIFARE Classic 1K tag"))
        << messageOf(result->error());
    EXPECT_EQ(tag->reads, 0);
    EXPECT_TRUE(written().empty());
}

TEST_F(KarvoKN2DeviceCardsTest, WithoutACardAReadSearchesOnceAndLetsTheCardGo) {
    answer("050010", {kn2CardsIso15693Answer()});
    auto result = read(ScanDataFormat::off);
    ASSERT_TRUE(result && *result) << messageOf(result->error());
    EXPECT_EQ((**result)->tagType(), TagType::iso15693);
    // The read found this card by its own search, so it must not leave it behind as the current
    // tag.
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_EQ(writtenCount(kn2CardsSearchLine), 1u);
    // Result 00 after status 00 makes this command fail, and the NDEF read with it.
    answer("0D050000FF", {"0000"});
    result = read(ScanDataFormat::ndef);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(device->currentTag, nullptr) << "also after a failed read";
    // The count runs over the whole test, so 2 means one search for each of the two reads.
    EXPECT_EQ(writtenCount(kn2CardsSearchLine), 2u);
}

TEST_F(KarvoKN2DeviceCardsTest, WithoutACardAnEmptyFieldFailsWithNoCurrentTag) {
    // Status 00 with result 00 is a search that worked and found no card; the read turns it into
    // the missing-tag error.
    answer("050010", {"0000"});
    const auto result = read(ScanDataFormat::hex);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNoCurrentTag));
    EXPECT_EQ(device->currentTag, nullptr);
}

TEST_F(KarvoKN2DeviceCardsTest, ConstantReadModeWithoutACardFailsWithoutSending) {
    std::optional<Result<void>> started;
    device->enableConstantMode(true, [&started](Result<void> on) { started = on; });
    platform::testing::runMainQueueUntil([&] { return started.has_value(); }, 2.0);
    // In constant mode the loop does the searching, so a read without a card fails at once instead
    // of sending a search of its own. The clock is not advanced here.
    const auto result = read(ScanDataFormat::hex);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNoCurrentTag));
    EXPECT_TRUE(written().empty());
}

TEST_F(KarvoKN2DeviceCardsTest, ADisconnectedDeviceNeitherReadsNorWrites) {
    device->setState(ConnectionState::disconnected);
    // The local variable hides the member function of the same name within its own initializer, so
    // the call needs this->.
    const auto read = this->read(ScanDataFormat::hex);
    ASSERT_TRUE(read && !*read);
    EXPECT_TRUE(TovoError::is(read->error(), TovoErrorCode::deviceNotConnected));
    const auto written = writeNdef();
    ASSERT_TRUE(written && !*written);
    EXPECT_TRUE(TovoError::is(written->error(), TovoErrorCode::deviceNotConnected));
}

// Writing NDEF

TEST_F(KarvoKN2DeviceCardsTest, OutsideSmartModeAWriteFailsAsNotSupportedWithNothingWritten) {
    // No card is present either, so getting notSupported rather than the missing-tag error shows
    // that the mode is checked first.
    for (const auto mode : {KarvoKN2Device::Mode::direct, KarvoKN2Device::Mode::hid}) {
        device->currentMode = mode;
        const auto result = writeNdef();
        ASSERT_TRUE(result && !*result) << "a write that cannot happen is reported as done";
        EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::notSupported)) << messageOf(result->error());
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(KarvoKN2DeviceCardsTest, AWriteWithoutACardFailsWithNoCurrentTag) {
    answer("050010", {"0000"});
    // The write searches for itself and does not fall back on the card already held, which is gone
    // afterwards.
    device->currentTag = std::make_shared<Tag>(TagType::hidProx, std::string("12345"), device);
    const auto result = writeNdef();
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNoCurrentTag));
    EXPECT_EQ(device->currentTag, nullptr);
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag error: "));
}

TEST_F(KarvoKN2DeviceCardsTest, AWriteInConstantReadModePausesTheLoopAndReportsItsOwnFailure) {
    // Type 40, 0x28 = 40 bits, 5 bytes, then the number 0102030405. This is the EM4x02/CASI-RUSCO
    // card that the write refuses below.
    answer("050010", {"00014028050102030405"});
    std::optional<Result<void>> started;
    device->enableConstantMode(true, [&started](Result<void> on) { started = on; });
    platform::testing::runMainQueueUntil([&] { return started.has_value(); }, 2.0);
    ASSERT_TRUE(device->isScanningForTag);
    const auto result = writeNdef();
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(says(result->error(), "Writing NDEF on EM4x02/CASI-RUSCO tags not supported"))
        << messageOf(result->error());
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag stopped")) << "the loop was paused for the write";
    EXPECT_EQ(writtenCount(kn2CardsSearchLine), 1u) << "the write's own search, no loop turn";
    EXPECT_TRUE(logged("[tovo] [KN2] cMode ON"));
    EXPECT_TRUE(device->isConstantModeEnabled());
    EXPECT_TRUE(device->isScanningForTag) << "and runs again afterwards";
    EXPECT_EQ(device->currentTag, nullptr) << "the written card is not kept";
    // The notice is given before the outcome is known, so a refused write shows it as well.
    EXPECT_EQ(manager->notifies, std::vector<std::string>{"Write NDEF"});
}

}  // namespace
}  // namespace karvo_kn2_device_cards_tests
}  // namespace tovo
