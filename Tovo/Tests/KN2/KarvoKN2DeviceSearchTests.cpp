/*
 * Drives a KN2 device against scripted replies and checks its card searches, the repeating search
 * loop, the number text built from a card's bits, card identification, triggers, disconnecting and
 * a failed set-up. A test usually scripts replies by command text, starts a search or the loop,
 * then inspects the returned tag or error, the commands written, the log and the tags that
 * arrived. The loop runs on the fixture's clock, so its tests move time by hand and let queued
 * work finish around each step. Table-driven tests take their inputs and expected results from the
 * case structs.
 */
#include "Tovo/Tests/KN2/KN2DeviceFixture.hpp"

#include <sstream>

namespace tovo {
namespace karvo_kn2_device_search_tests {
namespace {

using platform::Data;
using platform::testing::settle;
using testing::KN2ScriptedFixture;
using CredentialType = kn2::CredentialType;
using Tag = KarvoKN2Device::Tag;

class KarvoKN2DeviceSearchTest : public KN2ScriptedFixture {
protected:
    // Turns the callback search into a plain call by running the main queue until the callback has
    // fired. An empty optional means the wait gave up without a callback; otherwise the inner
    // Result holds either a tag or an error. Callers therefore check both layers before they read
    // `**found`.
    std::optional<platform::Result<std::shared_ptr<Tag>>> search() {
        std::optional<platform::Result<std::shared_ptr<Tag>>> result;
        device->sendSearchTag([&result](auto found) { result = std::move(found); });
        platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }
    // Gives "no error" both for a found tag and for a search that never called back, so a
    // comparison with a real error text fails in either case.
    std::string errorOf(const std::optional<platform::Result<std::shared_ptr<Tag>>>& result) {
        return result && !*result ? result->error().message() : std::string("no error");
    }
    // The first settle lets queued work set its timers against the old time; without it, a timer
    // set after the jump would come due too late. The second runs whatever the jump made due, so a
    // caller can check results straight away.
    void advance(double seconds) {
        settle();
        clock.advance(seconds);
        settle();
    }
};

// Pacing

struct DelayCase {
    // Becomes the test's name suffix through `info.param.name`, so GoogleTest needs it to be
    // unique within the table and made of letters, digits or underscores.
    std::string name;
    // How many entries to take from the front of the credential type list; it must not exceed the
    // length of that list.
    size_t types;
    double interval;
    double delay;
};

class KarvoKN2DeviceDelayTest : public KarvoKN2DeviceSearchTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(KarvoKN2DeviceDelayTest, TheNextSearchWaitsTheLoopDelay) {
    // Brackets the delay from both sides: one millisecond before it nothing has been written, and
    // at the delay exactly one search has. For OneType that means none at 0.739 and one at 0.74.
    const auto& param = GetParam();
    const auto& all = kn2::allCredentialTypes();
    device->credentialTypes = std::set<CredentialType>(all.begin(), all.begin() + static_cast<long>(param.types));
    device->tagSearchInterval = param.interval;
    answer("050010", {"0000"});
    device->startSearchingTags();
    // A stream prints doubles in short form, so 2.0 gives "delay = 2" and 0.74 gives "delay =
    // 0.74". `std::to_string` would pad with zeros and no longer match the log line.
    std::ostringstream text;
    text << "[tovo] [KN2] delay = " << param.delay;
    EXPECT_TRUE(logged(text.str()));
    advance(param.delay - 0.001);
    // Commands are counted with their closing carriage return, while `answer` takes the command
    // text without it.
    EXPECT_EQ(writtenCount("050010\r"), 0u);
    advance(0.001);
    EXPECT_EQ(writtenCount("050010\r"), 1u);
}

// With a 0.5 interval, 38 and 13 types both wait 0.5, but a single type waits 0.24 longer. An
// interval of 0.2 is raised to 0.5, and 2.0 is used unchanged.
INSTANTIATE_TEST_SUITE_P(Table, KarvoKN2DeviceDelayTest,
                         ::testing::Values(DelayCase{"AllTypes", 38, 0.5, 0.5}, DelayCase{"ThirteenTypes", 13, 0.5, 0.5},
                                           DelayCase{"OneType", 1, 0.5, 0.74},
                                           DelayCase{"ShortIntervalKeepsHalfASecond", 38, 0.2, 0.5},
                                           DelayCase{"LongInterval", 38, 2.0, 2.0}),
                         [](const auto& info) { return info.param.name; });

// One search

TEST_F(KarvoKN2DeviceSearchTest, AnEm4102CardNumberIsHexOrDecimal) {
    // The reply reads as 0001 for a card found, 40 for the type, 28 for the bit count (hex, so 40
    // bits), 05 for the byte count and then five bytes. Only the last three bytes become the
    // number: 030405 in hex, or 3*65536 + 4*256 + 5 = 197637 in decimal.
    answer("050010", {"00014028050102030405"});
    auto found = search();
    ASSERT_TRUE(found && *found) << errorOf(found);
    EXPECT_EQ((**found)->tagType(), TagType::em4x02CasiRusco);
    EXPECT_EQ((**found)->data(), "030405");
    device->csnOutputFormat = ScanDataFormat::dec;
    found = search();
    ASSERT_TRUE(found && *found) << errorOf(found);
    EXPECT_EQ((**found)->data(), "197637");
}

struct BadSearchCase {
    std::string name;
    // The character counts in the case names start after the leading 0001: "000149280" leaves the
    // five characters 49280, and "0001492" leaves the three characters 492.
    std::string reply;
    std::string error;
};

class KarvoKN2DeviceBadSearchTest : public KarvoKN2DeviceSearchTest,
                                    public ::testing::WithParamInterface<BadSearchCase> {};

TEST_P(KarvoKN2DeviceBadSearchTest, FailsWithItsText) {
    answer("050010", {GetParam().reply});
    EXPECT_EQ(errorOf(search()), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceBadSearchTest,
    ::testing::Values(BadSearchCase{"HidProxWithFiveCharacters", "000149280",
                                    "Bad response from device: Cant check tag bits count"},
                      BadSearchCase{"HidProxWithThreeCharacters", "0001492",
                                    "Bad response from device: Cant check tag type and tag bits count"},
                      BadSearchCase{"NoCard", "0000", TovoError::deviceNoCurrentTag().errorDescription()}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN2DeviceSearchTest, AnUnknownCodeIsAnUnknownTag) {
    // For a type code without a match, the data is all that follows the type and bit count, so the
    // length byte 03 stays in front of AABBCC.
    answer("050010", {"0001602003AABBCC"});
    const auto found = search();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found)->tagType(), TagType::unknown);
    EXPECT_EQ((**found)->data(), "03AABBCC");
}

TEST_F(KarvoKN2DeviceSearchTest, OutsideSmartModeNothingIsSent) {
    device->currentMode = KarvoKN2Device::Mode::direct;
    EXPECT_EQ(errorOf(search()), "Scanner must be in smart mode");
    EXPECT_TRUE(written().empty());
}

// The loop

TEST_F(KarvoKN2DeviceSearchTest, ACardLyingThereIsHandedOnOnceEveryThreeSeconds) {
    // A single scripted reply serves each repeat of the command, which makes it look as if the
    // same card stays on the reader.
    answer("050010", {"00014928050102030405"});
    device->startSearchingTags();
    advance(0.5);
    ASSERT_EQ(device->arrived.size(), 1u);
    EXPECT_EQ(device->arrived[0]->tagType(), TagType::hidProx);
    // The card was handed on at 0.5 s, and these four turns reach 2.5 s, only two seconds later,
    // so the repeats are dropped and logged. The two further turns reach 3.5 s, three seconds
    // after the first hand-over, and the card arrives again.
    for (int turn = 0; turn < 4; ++turn) {
        advance(0.5);
    }
    EXPECT_EQ(device->arrived.size(), 1u);
    EXPECT_TRUE(logged("[tovo] [KN2] too quick scan: "));
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(device->arrived.size(), 2u);
}

TEST_F(KarvoKN2DeviceSearchTest, TwoCardsWithinThreeSecondsAreBothHandedOn) {
    // The replies are used in order and differ only in the last digit. Both cards arrive half a
    // second apart, so the three-second pause holds back a repeated card and not a new one.
    answer("050010", {"00014028050102030405", "00014028050102030406"});
    device->startSearchingTags();
    advance(0.5);
    advance(0.5);
    ASSERT_EQ(device->arrived.size(), 2u);
    EXPECT_NE(device->arrived[0]->data(), device->arrived[1]->data());
}

TEST_F(KarvoKN2DeviceSearchTest, NoCardClearsTheCurrentTagAndSearchesOn) {
    answer("050010", {"0000"});
    // Puts a tag in place first, so that finding it empty later proves the loop cleared it.
    device->currentTag = std::make_shared<Scan>();
    device->startSearchingTags();
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(writtenCount("050010\r"), 2u);
    EXPECT_FALSE(device->currentTag);
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag error: "));
}

TEST_F(KarvoKN2DeviceSearchTest, AStopAndStartDuringASearchLeavesOneLoop) {
    // No reply is scripted yet, so the first search stays unanswered across the stop and the
    // restart.
    device->startSearchingTags();
    advance(0.5);
    ASSERT_EQ(writtenCount("050010\r"), 1u);
    device->stopSearchingTags(nullptr);
    device->startSearchingTags();
    // The answer to the search sent before the stop.
    transport->push(Data::fromString("0000\r"));
    settle();
    answer("050010", {"0000"});
    // Counting starts at 2 because one search was written before the stop. Each half second must
    // add exactly one; if the late answer had revived the old loop beside the new one, the count
    // would grow faster.
    for (size_t turn = 2; turn <= 4; ++turn) {
        advance(0.5);
        EXPECT_EQ(writtenCount("050010\r"), turn);
    }
}

TEST_F(KarvoKN2DeviceSearchTest, StoppingWhileASearchIsOutLetsItsAnswerEndTheLoop) {
    device->startSearchingTags();
    advance(0.5);
    device->stopSearchingTags(nullptr);
    // The late answer carries a valid card, so an empty `arrived` shows that the stop also
    // discards a card found afterwards, and the loop does not schedule another search.
    transport->push(Data::fromString("00014928050102030405\r"));
    settle();
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag ends: self.isScanningForTag = false"));
    EXPECT_TRUE(device->arrived.empty());
    advance(5.0);
    EXPECT_EQ(writtenCount("050010\r"), 1u);
}

// Card number texts

TEST_F(KarvoKN2DeviceSearchTest, CsnByteOrderAndBitCount) {
    const Data csn = Data::fromHex("04A1B2C3");
    auto tag = std::make_shared<Tag>(TagType::mifareClassic1k, std::nullopt, device);
    // Little endian reverses the bytes, 04A1B2C3 to C3B2A104, and the bit count is applied to that
    // reversed text.
    device->nfcDataFormat = NFCDataFormat::littleEndian;
    device->applyPacsCsnOptions(tag, 0, csn);
    EXPECT_EQ(tag->data(), "C3B2A104");
    // Sixteen bits keep the last two bytes of C3B2A104, which are A104. With `isNexWatchEnabled`
    // set, the first two are kept instead, C3B2.
    device->setCsnBitCount(16);
    device->applyPacsCsnOptions(tag, 0, csn);
    EXPECT_EQ(tag->data(), "A104");
    device->isNexWatchEnabled = true;
    device->applyPacsCsnOptions(tag, 0, csn);
    EXPECT_EQ(tag->data(), "C3B2");
    // A count above the 32 bits present leaves the number whole, without padding.
    device->setCsnBitCount(64);
    device->applyPacsCsnOptions(tag, 0, csn);
    EXPECT_EQ(tag->data(), "C3B2A104");
    EXPECT_EQ(tag->dataLabel(), ScanDataType::csn);
}

struct PacCase {
    std::string name;
    bool fixed;
    int64_t digits;
    bool facilityCode;
    std::string text;
};

class KarvoKN2DevicePacTest : public KarvoKN2DeviceSearchTest, public ::testing::WithParamInterface<PacCase> {};

TEST_P(KarvoKN2DevicePacTest, IsTheProfilesBitsInTheOutputFormat) {
    const auto& param = GetParam();
    // The profile matches an eight-bit card. The byte 7B is 123 in decimal, and its first four
    // bits, 0111, give the facility code 7.
    device->pacsProfiles = {PacsProfile(8, 0, 8)};
    device->csnOutputFormat = ScanDataFormat::dec;
    device->fixedPacLengthEnabled = param.fixed;
    device->fixedPacLengthDigits = param.digits;
    device->appendFacilityCode = param.facilityCode;
    device->facilityCodeDelimiter = "-";
    device->facilityCodeStartBit = 0;
    device->facilityCodeBitsCount = 4;
    auto tag = std::make_shared<Tag>(TagType::hidProx, std::nullopt, device);
    device->applyPacsCsnOptions(tag, 8, Data{0x7B});
    EXPECT_EQ(tag->data(), param.text);
    EXPECT_EQ(tag->dataLabel(), ScanDataType::pac);
    // The raw bits stay available in hex under `idValue`, whatever output format and padding shape
    // the shown text.
    EXPECT_EQ((*tag)["idValue"], platform::Value("7B"));
}

// The fixed length only pads: 123 becomes 00123 for five digits but is not cut for two. The
// facility code is put in front of the full 123, although its bits are also part of that number.
INSTANTIATE_TEST_SUITE_P(Table, KarvoKN2DevicePacTest,
                         ::testing::Values(PacCase{"FixedFiveDigits", true, 5, false, "00123"},
                                           PacCase{"FixedTwoDigitsKeepsAll", true, 2, false, "123"},
                                           PacCase{"FacilityCodeDelimiterPac", false, 5, true, "7-123"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN2DeviceSearchTest, AMissingProfileIsReportedWithAHint) {
    auto tag = std::make_shared<Tag>(TagType::hidProx, std::nullopt, device);
    // Both calls lack a profile for 24 bits, and the content picks the hint: all-zero bits point
    // to the CSN, other bits to the PAC wizard. The problem is reported to the manager and the tag
    // keeps no data.
    device->applyPacsCsnOptions(tag, 24, Data{0x00, 0x00, 0x00});
    device->applyPacsCsnOptions(tag, 24, Data{0x02, 0x5A, 0x3C});
    ASSERT_EQ(manager->failures.size(), 2u);
    EXPECT_TRUE(manager->failures[0].message().ends_with(
        "\nPAC data may be stored in CSN.\nTry \"Preferred data type\" set to CSN"));
    EXPECT_TRUE(manager->failures[1].message().ends_with(
        "\nPlease use PAC wizard to setup PAC Profile for this credential."));
    EXPECT_FALSE(tag->data());
}

TEST(KarvoKN2DeviceFacilityCode, IsLocatedInThePacsBits) {
    // 02A4 is 0000 0010 1010 0100 in binary, and the result is the start bit and the bit count.
    // Decimal 42 is 101010, found at bit 6 with length 6. Hex A is 1010, which occurs at bits 6
    // and 8, and the first match wins.
    EXPECT_EQ(KarvoKN2Device::locateFacilityCode("02A4", "42", ScanDataFormat::dec), (std::pair<int64_t, int64_t>{6, 6}));
    EXPECT_EQ(KarvoKN2Device::locateFacilityCode("02A4", "A", ScanDataFormat::hex), (std::pair<int64_t, int64_t>{6, 4}));
    const auto failure = [](ScanDataFormat format, const char* code) {
        try {
            KarvoKN2Device::locateFacilityCode("02A4", code, format);
        } catch (const platform::Error& error) {
            return error.message();
        }
        return std::string("none");
    };
    EXPECT_EQ(failure(ScanDataFormat::ascii, "42"), "Unsupported FAC format");
    // A code that does not parse in a supported format gives the same text as an unsupported
    // format.
    EXPECT_EQ(failure(ScanDataFormat::dec, "4x"), "Unsupported FAC format");
    EXPECT_EQ(failure(ScanDataFormat::dec, "255"), "Binary representation of 255 not found in 02A4");
}

// Identification

struct AtqaCase {
    std::string name;
    std::string atqa;
    std::string sak;
    // Empty when the search must fail with a bad-response error instead of yielding a tag.
    std::optional<TagType> type;
};

class KarvoKN2DeviceAtqaTest : public KarvoKN2DeviceSearchTest, public ::testing::WithParamInterface<AtqaCase> {};

TEST_P(KarvoKN2DeviceAtqaTest, PicksTheTagClass) {
    const auto& param = GetParam();
    // Announces a seven-byte card number (38 hex is 56 bits). This type code alone does not settle
    // the class, so the replies to 1204 and 1205 supply the ATQA and SAK that do.
    answer("050010", {"0001803807" "04A1B2C3D4E5F6"});
    answer("1204", {"0001" + param.atqa});
    answer("1205", {"0001" + param.sak});
    const auto found = search();
    ASSERT_TRUE(found);
    if (!param.type) {
        ASSERT_FALSE(*found);
        EXPECT_TRUE(TovoError::is(found->error(), TovoErrorCode::deviceBadResponse));
        return;
    }
    ASSERT_TRUE(*found) << errorOf(found);
    const auto& tag = **found;
    EXPECT_EQ(tag->tagType(), *param.type);
    EXPECT_EQ(tag->data(), "04A1B2C3D4E5F6");
    // The casts check the object's real class, since `tagType()` alone could be right on an object
    // of the wrong class.
    switch (*param.type) {
    case TagType::mifareUltralight:
        ASSERT_TRUE(std::dynamic_pointer_cast<KarvoKN2Device::TagMifareUltra>(tag));
        EXPECT_FALSE(std::dynamic_pointer_cast<KarvoKN2Device::TagMifareUltra>(tag)->isWritable);
        break;
    case TagType::mifareDesfire:
        EXPECT_TRUE(std::dynamic_pointer_cast<KarvoKN2Device::TagDesfire>(tag));
        break;
    default:
        EXPECT_TRUE(std::dynamic_pointer_cast<KarvoKN2Device::TagMifare1k>(tag));
    }
}

// UnlistedIsClassic1k shows the fallback: a well-formed pair outside the known ones still gives a
// classic 1k tag, whereas a short ATQA or an empty SAK is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, KarvoKN2DeviceAtqaTest,
    ::testing::Values(AtqaCase{"Classic1k", "0400", "08", TagType::mifareClassic1k},
                      AtqaCase{"Ultralight", "4400", "00", TagType::mifareUltralight},
                      AtqaCase{"Desfire", "4403", "20", TagType::mifareDesfire},
                      AtqaCase{"UnlistedIsClassic1k", "0400", "18", TagType::mifareClassic1k},
                      AtqaCase{"OneByteAtqaIsABadAnswer", "04", "08", std::nullopt},
                      AtqaCase{"EmptySakIsABadAnswer", "0400", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN2DeviceSearchTest, EmptyIClassPacsIsAskedThreeTimesThenFails) {
    answer("050010", {"00018440080102030405060708"});
    // Three different replies that all count as empty PACS data, one for each attempt.
    answer("1100FF", {"00010000", "0000", "000100FE"});
    const auto found = search();
    ASSERT_TRUE(found && !*found);
    EXPECT_TRUE(TovoError::is(found->error(), TovoErrorCode::iClassFailedReadingPacs));
    EXPECT_EQ(writtenCount("1100FF\r"), 3u);
    for (int counter = 0; counter < 3; ++counter) {
        EXPECT_TRUE(logged("[tovo] [KN2] !!! empty data, counter: " + std::to_string(counter)));
    }
    // The failure comes out twice, through the search result and through the manager. The counter
    // is back at zero, so the next card starts with its full number of attempts.
    ASSERT_EQ(manager->failures.size(), 1u);
    EXPECT_TRUE(TovoError::is(manager->failures[0], TovoErrorCode::iClassFailedReadingPacs));
    EXPECT_EQ(device->emptyPacsCount, 0);
}

TEST_F(KarvoKN2DeviceSearchTest, IClassWithCsnPreferredSendsNothingMore) {
    device->setPreferredDataForTagType(TagType::hidIClass, false);
    // Drops the byte-order entry for this type; the number is then expected in the order the reply
    // gives it.
    device->nfcDataFormats.erase(TagType::hidIClass);
    answer("050010", {"00018440080102030405060708"});
    const auto found = search();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found)->data(), "0102030405060708");
    EXPECT_EQ(writtenCount("1100FF\r"), 0u);
}

// What a trigger does: an RFID trigger in smart mode searches once and
// processes the card found; any other trigger or mode sends nothing.
struct TriggerCase {
    std::string name;
    TriggerReadType type;
    KarvoKN2Device::Mode mode;
    // Serves as the expected count of both searches written and tags handed on, since a successful
    // triggered search yields one card.
    size_t searches;
};

class KarvoKN2DeviceTriggerTest : public KarvoKN2DeviceSearchTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(KarvoKN2DeviceTriggerTest, SearchesOnlyForAnRfidTriggerInSmartMode) {
    answer("050010", {"00014028050102030405"});
    device->currentMode = GetParam().mode;
    device->triggerReading(GetParam().type);
    settle();
    EXPECT_EQ(writtenCount("050010\r"), GetParam().searches);
    EXPECT_EQ(device->arrived.size(), GetParam().searches) << "the card found is processed";
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, KarvoKN2DeviceTriggerTest,
    ::testing::Values(TriggerCase{"RfidInSmartMode", TriggerReadType::rfid, KarvoKN2Device::Mode::smart, 1},
                      TriggerCase{"BarcodeInSmartMode", TriggerReadType::barcode, KarvoKN2Device::Mode::smart, 0},
                      TriggerCase{"RfidInDirectMode", TriggerReadType::rfid, KarvoKN2Device::Mode::direct, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN2DeviceSearchTest, DisconnectingStopsARunningLoop) {
    // The clock does not move before the disconnect, so the first search is still waiting on its
    // delay. The later two-second advance shows that this pending search was cancelled and not
    // merely postponed.
    answer("050010", {"0000"});
    device->startSearchingTags();
    ASSERT_TRUE(device->isScanningForTag);
    std::optional<platform::Result<void>> disconnected;
    device->disconnect([&disconnected](platform::Result<void> result) { disconnected = std::move(result); });
    platform::testing::runMainQueueUntil([&] { return disconnected.has_value(); }, 2.0);
    EXPECT_FALSE(device->isScanningForTag);
    EXPECT_EQ(device->searchTagWork, nullptr);
    EXPECT_TRUE(logged("[tovo] [KN2] searchTag stopped"));
    advance(2.0);
    EXPECT_EQ(writtenCount("050010\r"), 0u) << "no search after the disconnect";
}

TEST_F(KarvoKN2DeviceSearchTest, ASetUpWhoseFirstCommandFailsEndsWithTheLastError) {
    const platform::Error last("test", 7, "the link dropped");
    // Stored before the set-up starts, so the final error can be recognised as this one by its
    // message.
    device->setLastError(last);
    std::optional<platform::Result<void>> setUp;
    device->setup([&setUp](platform::Result<void> result) { setUp = std::move(result); });
    settle();
    // No reply is scripted in this test, so the clock jumps thirty seconds before the wait for the
    // set-up result.
    clock.advance(30.0);
    platform::testing::runMainQueueUntil([&] { return setUp.has_value(); }, 2.0);
    ASSERT_TRUE(setUp && !*setUp);
    EXPECT_EQ(setUp->error().message(), last.message());
    EXPECT_EQ(device->currentMode, KarvoKN2Device::Mode::smart) << "left as it was";
    EXPECT_TRUE(logged("[tovo] [KN2] setup failed with last error: "));
    EXPECT_EQ(writtenCount("?"), 0u) << "the direct firmware is not tried";
}

}  // namespace
}  // namespace karvo_kn2_device_search_tests
}  // namespace tovo
