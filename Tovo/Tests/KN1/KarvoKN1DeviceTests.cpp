/*
 * Drives the driver with a scripted module and a manual clock, and checks both directions: which
 * packets it sends for a job, and what it reports, posts or drops for the bytes it receives. Jobs
 * are started through run or start, while cards and raw packets enter through present, push or the
 * transport itself. The timing tests depend on order: the peer is silenced before the job starts,
 * and the clock is moved only after settle has let the command go out. Parameterised suites cover
 * output formats, stored options and answer bytes with two meanings.
 */
#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/KN1/KN1DeviceFixture.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::testing {
namespace karvo_kn1_device_tests {
namespace {

using platform::Data;
using platform::Value;
using JobType = TagReaderDevice::JobType;
using platform::testing::settle;

// Packets carry the command as a plain byte, so the enum is converted once here for comparing and
// for building them.
constexpr uint8_t kn1Byte(KN1Command command) { return static_cast<uint8_t>(command); }

// Four different bytes in the order the card announces them, so a reversal shows in the posted
// text: C3B2A104 against 04A1B2C3.
const Data kn1Uid{0x04, 0xA1, 0xB2, 0xC3};

class KarvoKN1DeviceTest : public KN1ScriptedFixture {};

TEST_F(KarvoKN1DeviceTest, SetUpDownloadsTheThreeKeysUnderTheirNumbersThenSwitchesAutoDetectOn) {
    const auto outcome = run(JobType::readerSetup);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << message(outcome);
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 4u);
    // The position in this array is the slot number the module must be given: default key 0,
    // application directory key 1, NFC Forum key 2. Each download carries that number in front of
    // the key bytes.
    const MifareKey keys[] = {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
    for (int number = 0; number < 3; ++number) {
        EXPECT_EQ(packets[number].command, kn1Byte(KN1Command::downloadMifareKeyIntoModule));
        EXPECT_EQ(packets[number].parameters, Data{static_cast<uint8_t>(number)} + keyData(keys[number]));
    }
    EXPECT_EQ(packets[3].command, kn1Byte(KN1Command::workingMode));
    EXPECT_EQ(packets[3].parameters, Data{0x07});
    EXPECT_EQ(peer.keySlots().at(2), keyData(MifareKey::nfcForum));
    // The answer to the last command has to be consumed too, or the next job would begin with one
    // outstanding.
    EXPECT_FALSE(device->isAwaitingAnswer());
}

TEST_F(KarvoKN1DeviceTest, SetUpTakesAnswersInTheShortForm) {
    // The module then answers in its other packet form; three downloads show that each short
    // answer moved the set-up on to the next key.
    peer.faults.shortForm = true;
    const auto outcome = run(JobType::readerSetup);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome) << message(outcome);
    EXPECT_EQ(sentCount(KN1Command::downloadMifareKeyIntoModule), 3u);
}

TEST_F(KarvoKN1DeviceTest, AFailedKeyDownloadFailsTheSetUpAndRefillsTheKeys) {
    // The first download already fails, so the job ends after a single command and auto-detect is
    // not switched on. All three keys must be available again, or a second set-up would have fewer
    // to download.
    peer.faults.failing = {kn1Byte(KN1Command::downloadMifareKeyIntoModule)};
    const auto outcome = run(JobType::readerSetup);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "downloadMifareKeyIntoModule failed");
    EXPECT_EQ(device->mifareAuth.availableKeys.size(), 3u);
    EXPECT_EQ(sentCommands(), std::vector<uint8_t>{kn1Byte(KN1Command::downloadMifareKeyIntoModule)});
}

TEST_F(KarvoKN1DeviceTest, AFirstTaskThatSendsNothingFailsTheJobAndSwitchesAutoDetectOn) {
    // With no key left the first task has nothing to send and no answer could ever end it, so the
    // job has to fail by itself. Unlike after a refused download, the auto-detect command still
    // goes out.
    device->mifareAuth.availableKeys.clear();
    const auto outcome = run(JobType::readerSetup);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(TovoError::from(outcome->error()),
              TovoError::deviceJobFailure(TovoError::JobResult::failed, "Failed"));
    EXPECT_EQ(sentCommands(), std::vector<uint8_t>{kn1Byte(KN1Command::workingMode)});
    EXPECT_EQ(device->mode, 7);
}

struct KN1PostCase {
    // Becomes the end of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    std::string name;
    ScanDataFormat csn;
    ScanDataFormat userdata;
    NFCDataFormat order;
    // None: nothing is posted.
    std::optional<std::string> posted;
};

class KarvoKN1DevicePostTest : public KN1ScriptedFixture, public ::testing::WithParamInterface<KN1PostCase> {};

TEST_P(KarvoKN1DevicePostTest, AnAnnouncedCardIsReportedAndPostedAsTheOptionsSay) {
    // The options are set before the card is presented, because the announcement is processed with
    // the values in force at that moment.
    device->csnOutputFormat = GetParam().csn;
    device->userdataOutputFormat = GetParam().userdata;
    device->nfcDataFormat = GetParam().order;
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    EXPECT_EQ(managerScope.manager->detected, std::vector<TagType>{TagType::mifareClassic1k});
    const auto& scans = delivered();
    // With both formats off the card is still reported as detected, but no scan is made and no
    // command reaches the module.
    if (!GetParam().posted) {
        EXPECT_TRUE(scans.empty());
        EXPECT_TRUE(sent().empty());
        return;
    }
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].first->data(), GetParam().posted);
    EXPECT_EQ(scans[0].first->dataLabel(), ScanDataType::csn);
}

INSTANTIATE_TEST_SUITE_P(
    Options, KarvoKN1DevicePostTest,
    ::testing::Values(
        KN1PostCase{"DefaultByteOrderPostsTheUidReversed", ScanDataFormat::hex, ScanDataFormat::off,
                    NFCDataFormat::pexorNfcFormat, "C3B2A104"},
        KN1PostCase{"ByteOrderOnePostsTheUidAsReceived", ScanDataFormat::hex, ScanDataFormat::off,
                    NFCDataFormat::littleEndian, "04A1B2C3"},
        KN1PostCase{"BothFormatsOffOnlyReportTheCard", ScanDataFormat::off, ScanDataFormat::off,
                    NFCDataFormat::pexorNfcFormat, std::nullopt}),
    [](const auto& info) { return info.param.name; });

class KarvoKN1DeviceRepeatTest : public KN1ScriptedFixture, public ::testing::WithParamInterface<KN1PostCase> {};

// An announcement too short for a serial number keeps the card already there
// and processes it again: its number comes from the announced UID each time.
TEST_P(KarvoKN1DeviceRepeatTest, ACardProcessedAgainIsPostedWithTheSameNumber) {
    device->csnOutputFormat = GetParam().csn;
    device->nfcDataFormat = GetParam().order;
    // The first scan is checked before the second announcement, because both deliveries hold the
    // same scan object and a later change would show in either entry.
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].first->data(), GetParam().posted);
    // Six bytes are one short of a four-byte UID with its three trailing bytes, so the current tag
    // is kept. Reversing the text already posted would turn C3B2A104 back into 04A1B2C3 here;
    // starting from the announced UID gives the same number again.
    push(kn1Byte(KN1Command::iso14443Request), Data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    ASSERT_EQ(delivered().size(), 2u);
    EXPECT_EQ(delivered()[1].first, delivered()[0].first) << "the same card";
    EXPECT_EQ(delivered()[1].first->data(), GetParam().posted);
}

// The decimal cases are the same four bytes read as one number: C3B2A104 is 3283263748 and
// 04A1B2C3 is 77705923. A second conversion of text that is already decimal could not give these
// values.
INSTANTIATE_TEST_SUITE_P(
    Formats, KarvoKN1DeviceRepeatTest,
    ::testing::Values(KN1PostCase{"ReversedHex", ScanDataFormat::hex, ScanDataFormat::off,
                                  NFCDataFormat::pexorNfcFormat, "C3B2A104"},
                      KN1PostCase{"ReversedDecimal", ScanDataFormat::dec, ScanDataFormat::off,
                                  NFCDataFormat::pexorNfcFormat, "3283263748"},
                      KN1PostCase{"DecimalAsReceived", ScanDataFormat::dec, ScanDataFormat::off,
                                  NFCDataFormat::littleEndian, "77705923"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN1DeviceTest, ATenByteAnnouncementWithAtqa4400IsAnUltralightWithItsSevenByteUid) {
    device->csnOutputFormat = ScanDataFormat::off;
    const Data uid{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // Seven UID bytes, two of ATQA and one of SAK make the ten. The UID is whatever stands before
    // the last three bytes, so its length follows from the length of the announcement.
    push(kn1Byte(KN1Command::iso14443Request), uid + Data{0x44, 0x00, 0x00});
    const auto tag = std::dynamic_pointer_cast<KN1TagMifareUltralight>(device->currentTag);
    ASSERT_TRUE(tag);
    // With the CSN format off, the tag's data stays in the order received and is not reversed.
    EXPECT_EQ(tag->data(), "04112233445566");
    EXPECT_EQ(tag->tagType(), TagType::mifareUltralight);
}

TEST_F(KarvoKN1DeviceTest, ASixByteAnnouncementKeepsTheTagAlreadyThere) {
    device->csnOutputFormat = ScanDataFormat::off;
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    const auto first = device->currentTag;
    push(kn1Byte(KN1Command::iso14443Request), Data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // The same tag object stays and its data is untouched, yet the announcement still counts as a
    // detection, which makes two.
    EXPECT_EQ(device->currentTag, first);
    EXPECT_EQ(device->currentTag->data(), "04A1B2C3");
    EXPECT_EQ(managerScope.manager->detected.size(), 2u);
}

TEST_F(KarvoKN1DeviceTest, TwoAnswersInOneArrivalAreBothHandled) {
    device->csnOutputFormat = ScanDataFormat::off;
    // Both packets arrive in one piece, so the driver has to go on parsing after the first one;
    // otherwise the second would lie in the buffer until more bytes came.
    transport->push(peer.packet(kn1Byte(KN1Command::iso15693Inventory), Data{0x00, 1, 2, 3, 4, 5, 6, 7, 0xE0}) +
                    peer.packet(kn1Byte(KN1Command::iso15693Inventory), Data{0x00, 9, 9, 9, 9, 9, 9, 9, 0xE0}));
    settle();
    EXPECT_EQ(managerScope.manager->detected.size(), 2u);
    // The leading 0x00 of the parameters is not part of the number, and the eight bytes after it
    // are kept as received. The second card's number shows that the packets were handled in order.
    EXPECT_EQ(device->lastReceived15693CSN, (Data{9, 9, 9, 9, 9, 9, 9, 0xE0}));
}

TEST_F(KarvoKN1DeviceTest, JunkThatLooksLikeALongPacketDoesNotHoldTheAnnouncementAfterIt) {
    device->csnOutputFormat = ScanDataFormat::off;
    std::vector<std::string> lines;
    // The observer writes to a local vector by reference, so it has to be removed before the test
    // ends.
    setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
    // Each 0x78 claims a short-form packet of 121 bytes: 120 of them and the
    // announcement's first byte pass the check, and the last ones claim
    // bytes that never come.
    transport->push(Data(std::vector<uint8_t>(130, 0x78)));
    settle();
    const Data announcement = peer.packet(kn1Byte(KN1Command::iso15693Inventory), Data{0x00, 1, 2, 3, 4, 5, 6, 7, 0xE0});
    // Slices of five bytes, the last one shorter, make the driver look for a frame again after
    // each arrival, with the announcement still incomplete.
    for (size_t at = 0; at < announcement.size(); at += 5) {
        transport->push(announcement.subdata(static_cast<int64_t>(at),
                                             static_cast<int64_t>(std::min<size_t>(5, announcement.size() - at))));
        settle();
    }
    setLogObserver(nullptr);
    EXPECT_EQ(managerScope.manager->detected.size(), 1u);
    EXPECT_EQ(device->lastReceived15693CSN, (Data{1, 2, 3, 4, 5, 6, 7, 0xE0}));
    // Nothing may stay behind, neither junk nor a part of the announcement, since it would stand
    // in front of the next packet.
    EXPECT_TRUE(transport->receivedData().empty());
    // The run took several arrivals and is one line.
    std::vector<std::string> dropped;
    for (const auto& line : lines) {
        if (line.find("dropped") != std::string::npos) {
            dropped.push_back(line);
        }
    }
    // Exactly 130: every junk byte is counted, and no byte of the announcement is lost with them.
    EXPECT_EQ(dropped, std::vector<std::string>{"[tovo] dropped 130 bytes that begin no frame"});
}

TEST_F(KarvoKN1DeviceTest, TheSameVicinityCardIsReportedAgainOnlyAsTheRepeatRuleAllows) {
    device->userdataOutputFormat = ScanDataFormat::off;
    present(peers::SimulatedCard::iso15693(Data::fromHex("E004010203040506")));
    announceAgain();
    // No job ran: every announcement is reported.
    EXPECT_EQ(managerScope.manager->detected.size(), 2u);
    // The UID comes least significant byte first and is posted in the default
    // byte order, reversed.
    EXPECT_EQ(delivered().back().first->data(), "06050403020104E0");

    // A read job marks the tag; it was accepted at the announcement that
    // started the job.
    device->userdataOutputFormat = ScanDataFormat::hex;
    clock.advance(2.0);
    announceAgain();
    ASSERT_EQ(managerScope.manager->detected.size(), 3u);
    ASSERT_TRUE(device->notDetectThis15693TagAgain);
    // One second lies within the 1.2 s, so the announcement is swallowed and the mark stays.
    clock.advance(1.0);
    announceAgain();
    EXPECT_EQ(managerScope.manager->detected.size(), 3u);
    EXPECT_TRUE(device->notDetectThis15693TagAgain);
    // Makes 1.3 s since the accepted announcement. The one ignored at 1.0 s did not restart the
    // period, or 0.3 s would still fall inside it.
    clock.advance(0.3);
    // Past 1.2 s: the mark goes, still without a report.
    announceAgain();
    EXPECT_EQ(managerScope.manager->detected.size(), 3u);
    EXPECT_FALSE(device->notDetectThis15693TagAgain);
    // The announcement that clears the mark is itself lost, so it takes one more to get a report,
    // even with no time in between.
    announceAgain();
    EXPECT_EQ(managerScope.manager->detected.size(), 4u);
}

TEST_F(KarvoKN1DeviceTest, AMifareClassic4kReadIsNotSupported) {
    device->csnOutputFormat = ScanDataFormat::off;
    // A four-byte UID, then ATQA 02 00 and SAK 18, from which the driver takes the card for a
    // Classic 4k.
    push(kn1Byte(KN1Command::iso14443Request), kn1Uid + Data{0x02, 0x00, 0x18});
    ASSERT_TRUE(device->currentTag);
    EXPECT_EQ(device->currentTag->tagType(), TagType::mifareClassic4k);
    const auto outcome = run(JobType::readUserdata);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(TovoError::from(outcome->error()), TovoError::notSupported("Operation doesn't support"));
    // The refusal comes before anything is sent, so the module is not taken out of auto-detect for
    // a job that cannot run.
    EXPECT_TRUE(sent().empty());
}

TEST_F(KarvoKN1DeviceTest, AReadJobWithoutATagFailsAtOnce) {
    // Nothing was presented, so there is no current tag and the job must end without waiting for a
    // command timeout.
    const auto outcome = run(JobType::readUserdata);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "Failed");
}

struct KN1OptionCase {
    std::string name;
    // The raw values as they are kept between runs; a key that is missing leaves the default in
    // place.
    Value::Dictionary stored;
    ScanDataFormat csn;
    ScanDataFormat userdata;
    int64_t length;
    NFCDataFormat order;
};

class KarvoKN1DeviceOptionsTest : public KN1ScriptedFixture, public ::testing::WithParamInterface<KN1OptionCase> {};

TEST_P(KarvoKN1DeviceOptionsTest, RestoresItsFourKeysAndFallsBackOnValuesWithoutACase) {
    device->setOptions(GetParam().stored);
    EXPECT_EQ(device->csnOutputFormat, GetParam().csn);
    EXPECT_EQ(device->userdataOutputFormat, GetParam().userdata);
    EXPECT_EQ(device->userdataLength, GetParam().length);
    EXPECT_EQ(device->nfcDataFormat, GetParam().order);
    // Writes the options out again, so the value in use is also the one that would be stored,
    // including a default put in place of an unusable value.
    const auto stored = device->options();
    EXPECT_EQ(stored.at("userdataLength").asInt(), GetParam().length);
}

// A missing key and an unknown value are different cases: user data is off when nothing is stored,
// but 99 turns it to hex. A value of the wrong type, such as the text "12", counts as missing and
// leaves 96. The last full set ties the numbers to their meanings (3 is dec, 6 is ndef, 1 is
// littleEndian), so renumbering an enum would misread stored settings.
INSTANTIATE_TEST_SUITE_P(
    Stored, KarvoKN1DeviceOptionsTest,
    ::testing::Values(
        KN1OptionCase{"NothingStoredKeepsTheDefaults", {}, ScanDataFormat::hex, ScanDataFormat::off, 96,
                      NFCDataFormat::pexorNfcFormat},
        KN1OptionCase{"UserdataFormat99IsHex", {{"userdataOutputFormat", Value(int64_t{99})}}, ScanDataFormat::hex,
                      ScanDataFormat::hex, 96, NFCDataFormat::pexorNfcFormat},
        KN1OptionCase{"ByteOrder5IsRawZero", {{"nfcDataFormat", Value(int64_t{5})}}, ScanDataFormat::hex,
                      ScanDataFormat::off, 96, NFCDataFormat::pexorNfcFormat},
        KN1OptionCase{"EveryKeyTaken",
                      {{"csnOutputFormat", Value(int64_t{3})},
                       {"userdataOutputFormat", Value(int64_t{6})},
                       {"userdataLength", Value(int64_t{48})},
                       {"nfcDataFormat", Value(int64_t{1})}},
                      ScanDataFormat::dec, ScanDataFormat::ndef, 48, NFCDataFormat::littleEndian},
        KN1OptionCase{"TextValuesAreIgnored", {{"userdataLength", Value(std::string("12"))}}, ScanDataFormat::hex,
                      ScanDataFormat::off, 96, NFCDataFormat::pexorNfcFormat}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN1DeviceTest, AnUnansweredCommandEndsTheJobAfterFiveSecondsAndAutoDetectGoesBackOn) {
    device->csnOutputFormat = ScanDataFormat::off;
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    // Silenced only after the card was announced, so it is the job's first command that gets no
    // answer.
    answering = false;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readUserdata, [&](auto result) { outcome = std::move(result); });
    settle();
    // The job opens with a change of working mode, and nothing follows until that is answered.
    ASSERT_EQ(sentCommands(), std::vector<uint8_t>{kn1Byte(KN1Command::workingMode)});
    // The two steps enclose the limit: at 4.99 s the job is still waiting, and the last 0.01 s
    // ends it.
    clock.advance(4.99);
    settle();
    EXPECT_FALSE(outcome);
    clock.advance(0.01);
    settle();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "Command timeout");
    // Once the module was quiet for a while, since the timed-out command's
    // answer may still come.
    clock.advance(LateAnswerWait::quietTime);
    settle();
    const auto packets = sent();
    // Two packets in all: the unanswered one and the return to auto-detect. The job's result was
    // delivered before the second went out.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].command, kn1Byte(KN1Command::workingMode));
    EXPECT_EQ(packets[1].parameters, Data{0x07});
}

// The log lines, taken under a lock: a line under way may come from the
// link's threads.
class KN1LogRecord {
public:
    // The observer holds its own share of the lines and not a pointer to this object. A line still
    // being logged on another thread while the destructor removes the observer therefore finds a
    // live mutex and vector.
    KN1LogRecord() {
        setLogObserver([lines = lines_](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->all.emplace_back(line);
        });
    }
    ~KN1LogRecord() { setLogObserver(nullptr); }
    bool has(const std::string& prefix) const {
        std::lock_guard lock(lines_->mutex);
        // Matches only the start of a line, so a test can leave out details that follow, such as
        // the bytes of a dropped answer.
        return std::ranges::any_of(lines_->all, [&](const std::string& line) { return line.starts_with(prefix); });
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> all;
    };
    // Built by its initializer before the constructor body runs, which the capture there relies
    // on.
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// The front of a long answer came, and the command timed out: those bytes
// must not hold the answers and announcements behind them.
TEST_F(KarvoKN1DeviceTest, TheFrontOfATimedOutAnswerIsDroppedAtTheNextCommandAndCounted) {
    KN1LogRecord log;
    device->csnOutputFormat = ScanDataFormat::off;
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    ASSERT_EQ(managerScope.manager->detected.size(), 1u);
    answering = false;
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readUserdata, [&](auto result) { outcome = std::move(result); });
    settle();
    // Six bytes of an answer that holds 48 bytes of data: too few for a packet, so the command
    // still runs into its timeout with these bytes in the buffer.
    transport->push(peer.packet(kn1Byte(KN1Command::mifareMultiblockRead), Data(std::vector<uint8_t>(48, 0xAB)))
                        .subdata(0, 6));
    settle();
    // Switched back on before the clock moves, so the auto-detect command sent after the quiet
    // time is answered normally.
    answering = true;
    clock.advance(KarvoKN1Device::commandTimeout);
    settle();
    ASSERT_TRUE(outcome && !*outcome);
    clock.advance(LateAnswerWait::quietTime);
    settle();
    // Auto-detect must be back on before the card is announced again; the second detection then
    // shows that the six bytes no longer stand in front.
    ASSERT_EQ(sent().back().parameters, Data{KarvoKN1Device::autodetectMode});
    announceAgain();
    EXPECT_EQ(managerScope.manager->detected.size(), 2u) << "the announcement waits behind the stale bytes";
    EXPECT_TRUE(transport->receivedData().empty());
    EXPECT_TRUE(log.has("[tovo] dropped 6 received bytes of an answer no command awaits"));
}

// The front of an announcement at a command's start stays for its rest.
TEST_F(KarvoKN1DeviceTest, TheFrontOfAnAnnouncementStaysAtACommand) {
    device->csnOutputFormat = ScanDataFormat::off;
    // The card is set on the peer directly, which yields the announcement's bytes without
    // delivering them, so that they can be cut in two.
    peer.card = peers::SimulatedCard::mifareClassic1k(kn1Uid);
    const Data announcement = peer.announce().at(0);
    // The module is still sending the announcement: it answers nothing yet.
    answering = false;
    transport->push(announcement.subdata(0, 5));
    settle();
    // A command sent between the two parts. It clears away the start of a stale answer, but must
    // leave these five bytes, or the rest would arrive without its front and the card would be
    // missed.
    device->send(static_cast<int>(KN1Command::workingMode));
    transport->push(announcement.subdata(5, static_cast<int64_t>(announcement.size()) - 5));
    settle();
    EXPECT_EQ(managerScope.manager->detected.size(), 1u);
}

// The module answers a block read after the job gave up on it, while
// auto-detect goes back on: the answer must move nothing on.
TEST_F(KarvoKN1DeviceTest, TheLateAnswerOfATimedOutBlockReadIsDroppedAndSendsNothing) {
    KN1LogRecord log;
    device->csnOutputFormat = ScanDataFormat::off;
    present(peers::SimulatedCard::mifareClassic1k(kn1Uid));
    // An empty list means the module stays silent, and no value lets the peer answer as usual.
    // Only the block read goes unanswered, so the job gets through its earlier commands. The
    // command byte is the fourth of a written frame, hence the check on the size.
    intercept = [](const Data& written) -> std::optional<std::vector<Data>> {
        if (written.size() > 3 && written[3] == kn1Byte(KN1Command::mifareBlockRead)) {
            return std::vector<Data>{};
        }
        return std::nullopt;
    };
    std::optional<TagReaderDevice::JobResult> outcome;
    device->start(JobType::readUserdata, [&](auto result) { outcome = std::move(result); });
    settle();
    ASSERT_EQ(sentCount(KN1Command::mifareBlockRead), 1u);
    clock.advance(KarvoKN1Device::commandTimeout);
    settle();
    ASSERT_TRUE(outcome && !*outcome);
    // A complete and valid answer, arriving after the job has failed but before the quiet time is
    // over. Taken as current, it would look like the block the job was waiting for.
    push(kn1Byte(KN1Command::mifareBlockRead), Data(std::vector<uint8_t>(16, 0x5A)));
    // Several quiet periods, so that the return to auto-detect and any block read wrongly sent
    // after it would both have gone out before the count is checked.
    for (int turn = 0; turn < 4; ++turn) {
        clock.advance(LateAnswerWait::quietTime);
        settle();
    }
    EXPECT_EQ(sentCount(KN1Command::mifareBlockRead), 1u) << "the late answer sent the next block read";
    EXPECT_EQ(sent().back().command, kn1Byte(KN1Command::workingMode));
    EXPECT_EQ(sent().back().parameters, Data{KarvoKN1Device::autodetectMode});
    EXPECT_TRUE(log.has("[tovo] late answer dropped: "));
}

// Which handler takes an answer byte that is both a command and another
// command's failure, by the tag on the reader.
struct KN1SettleCase {
    std::string name;
    // The byte as the module sends it. 0x54 and 0xAB are bitwise complements: each is one
    // command's success and the other command's failure, so the byte alone does not decide.
    uint8_t byte;
    TagType tag;
    std::string handler;
};

class KarvoKN1DeviceSettleTest : public KN1ScriptedFixture, public ::testing::WithParamInterface<KN1SettleCase> {};

TEST_P(KarvoKN1DeviceSettleTest, TheCurrentTagSettlesTheAnswerByte) {
    std::vector<std::string> handlers;
    // Keeps only the lines that name a handler; other log lines would hide which one took the
    // answer.
    setLogObserver([&](std::string_view line) {
        if (line.starts_with("[tovo] Command ") || line.starts_with("[tovo] Failed command ")) {
            handlers.emplace_back(line);
        }
    });
    // The tag is put in place without an announcement and the packet goes straight to process, so
    // nothing but the tag type and the byte can influence the choice.
    device->currentTag = Tag::create(GetParam().tag, device);
    device->process(KN1PCSCCommand4(3, GetParam().byte, Data{0x00}));
    setLogObserver(nullptr);
    ASSERT_FALSE(handlers.empty());
    EXPECT_EQ(handlers.back(), GetParam().handler);
}

// 0x54 is a block read on an ISO 15693 tag and a failed record read on DESFire; 0xAB is the
// reverse. 0x5B has a single meaning, so it goes to the same handler whichever tag is present.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KarvoKN1DeviceSettleTest,
    ::testing::Values(
        KN1SettleCase{"X54OnIso15693IsABlockRead", 0x54, TagType::iso15693, "[tovo] Command iso15693ReadBlocks detected"},
        KN1SettleCase{"X54ElsewhereIsAFailedRecordRead", 0x54, TagType::mifareDesfire,
                      "[tovo] Failed command desfireReadRecord detected"},
        KN1SettleCase{"XABOnDesfireIsARecordRead", 0xAB, TagType::mifareDesfire,
                      "[tovo] Command desfireReadRecord detected"},
        KN1SettleCase{"XABElsewhereIsAFailedBlockRead", 0xAB, TagType::iso15693,
                      "[tovo] Failed command iso15693ReadBlocks detected"},
        KN1SettleCase{"X5BOnDesfireIsAFailedDataRead", 0x5B, TagType::mifareDesfire,
                      "[tovo] Failed command desfireReadData detected"},
        KN1SettleCase{"X5BOnIso15693IsAFailedDataRead", 0x5B, TagType::iso15693,
                      "[tovo] Failed command desfireReadData detected"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KarvoKN1DeviceTest, ABlockBeyondTheOneByteFieldIsNeverSent) {
    // 255 is the last block number that fits the field and goes out as 0xFF. Cut to one byte, 256
    // would become 0 and address the wrong block, so no frame is built at all.
    device->lsb = 255;
    EXPECT_EQ(device->createCommandData(KN1Command::mifareUltralightBlockRead),
              KN1UARTFrame5(kn1Byte(KN1Command::mifareUltralightBlockRead), 0, Data{0xFF}).bytes());
    device->lsb = 256;
    EXPECT_FALSE(device->createCommandData(KN1Command::mifareUltralightBlockRead));
    EXPECT_FALSE(device->createCommandData(KN1Command::iso15693ReadBlocks));
    // Commands the driver never builds.
    EXPECT_FALSE(device->createCommandData(KN1Command::setLED));
    EXPECT_FALSE(device->createCommandData(KN1Command::desfireReadRecord));
}

TEST_F(KarvoKN1DeviceTest, TheDefaultDesfireKeyIsSixteenZeroBytes) {
    EXPECT_EQ(device->desfireKey, Data(std::vector<uint8_t>(16, 0x00)));
    // Four bytes up to and including the command, 17 of parameters (the 16 key bytes and one more)
    // and one closing byte: 22 in all.
    EXPECT_EQ(device->createCommandData(KN1Command::desfireAuth)->size(), 4u + 17u + 1u);
}

TEST_F(KarvoKN1DeviceTest, ProductInformationBecomesTheSummaryAndFirmware) {
    // The text splits into the name KN1-Q8 and the firmware V2.1; the two zero bytes leave no
    // trace in either. After the eight characters of the date come ten single-byte values, shown
    // in decimal in the order received, so 0x50 appears as 80.
    device->parseProductData(Data::fromString("KN1-Q8V2.1") + Data{0, 0} + Data::fromString("20240315") +
                             Data{3, 0, 0x50, 0, 0, 0, 10, 1, 1, 3});
    // Version and date are joined without a separator: V2.1 and 20240315 give V2.120240315.
    EXPECT_EQ(device->firmwareVersion, "V2.120240315");
    EXPECT_EQ(device->productData,
              "productName = KN1-Q8, firmware = V2.1, firmwareDate = 20240315baudrate = 3, "
              "multyDeviceCommunicationAddress = 0, I2CAddress = 80multiCard = 0, , ISO1569AutomaticAFI = 0, "
              "ISO15693AutomaticAFIStatus = 0automaticDetectingInterval = 10, automaticDetectingStatus = "
              "1automaticOutputSNR = 1, RFOutputPower = 3");
    // Three bytes are too short for the fields, so the input is ignored and the firmware read
    // before stays.
    device->parseProductData(Data{1, 2, 3});
    EXPECT_EQ(device->firmwareVersion, "V2.120240315");
}

}  // namespace
}  // namespace karvo_kn1_device_tests
}  // namespace tovo::testing
