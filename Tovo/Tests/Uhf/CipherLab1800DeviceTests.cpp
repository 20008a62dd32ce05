/*
 * Checks the reader driver, its transport and its text commands, from the line one command becomes
 * up to a reader that is discovered, connected and read. The first tables need no link: they
 * compare command lines, stored options and the scans cut from a scripted buffer. The link tests
 * run the driver against a simulated reader, which records the commands it gets and can be
 * silenced so that a test writes the answers itself. Replies and tag lines share one stream split
 * at carriage returns, so much of the work is showing which line goes where and when a time-out
 * decides it.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/ScannerDrivers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/Instruments/InstrumentFixture.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace cipher_lab1800_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::CipherLabReaderPeer;
using peers::ScriptedTransport;
using Command = CipherLab1800Device::Command;
using K = CipherLab1800Command::Kind;
namespace dt = platform::testing;

struct CipherCommandCase {
    std::string name;
    Command command;
    std::string line;
    // gtest finds this friend through the type of its argument and prints the case name when a row
    // fails. Without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const CipherCommandCase& c, std::ostream* os) { *os << c.name; }
};

class CipherLab1800CommandTest : public ::testing::TestWithParam<CipherCommandCase> {};

// The whole wire text is compared, with the leading # and the closing carriage return. The link
// tests expect the same spellings in the list of commands the peer received, so a changed line has
// to be changed there as well.
TEST_P(CipherLab1800CommandTest, EachCommandIsItsLine) {
    EXPECT_EQ(GetParam().command.description(), GetParam().line);
}

// Kinds without a value convert to a Command by themselves, while power and timer go through
// functions that take the number. A power of -1 is written out as it is, because the bounds are
// kept by the device's options and not by the command. The start and byte length rows give the
// same text, #@rf_rwpr=00, so on the wire they differ just by the index line sent before them.
// storeDataInBuffer has an empty line.
INSTANTIATE_TEST_SUITE_P(
    Lines, CipherLab1800CommandTest,
    ::testing::Values(
        CipherCommandCase{"dataSetPower 3", Command::dataSetPower(3), "#@rf_plv=3\r"},
        CipherCommandCase{"dataSetPower minus 1", Command::dataSetPower(-1), "#@rf_plv=-1\r"},
        CipherCommandCase{"setupAutoOffTimer 480", Command::setupAutoOffTimer(480), "#@sys_tpoff=480\r"},
        CipherCommandCase{"dataSeqEpcOnly", K::dataSeqEpcOnly, "#@dat_seq=3,0,0\r"},
        CipherCommandCase{"dataFormatHex", K::dataFormatHex, "#@dat_fmt=1\r"},
        CipherCommandCase{"dataFormatSeqEpc", K::dataFormatSeqEpc, "#@dat_rfseq=3,0,0,0,0\r"},
        CipherCommandCase{"dataFormatSeqUser", K::dataFormatSeqUser, "#@dat_rfseq=4,0,0,0,0\r"},
        CipherCommandCase{"dataFormatSeqEpcUser", K::dataFormatSeqEpcUser, "#@dat_rfseq=3,4,0,0,0\r"},
        CipherCommandCase{"dataSetSuffixIDX", K::dataSetSuffixIDX, "#@dat_pfxidx=6\r"},
        CipherCommandCase{"dataSetSuffixCR", K::dataSetSuffixCR, "#@dat_pfx=0,0d\r"},
        CipherCommandCase{"memory bank index", K::dataSetIndexOfAccessParameterMemBank, "#@rf_rwidx=1\r"},
        CipherCommandCase{"start byte index", K::dataSetIndexOfAccessParameterStartByte, "#@rf_rwidx=2\r"},
        CipherCommandCase{"data length index", K::dataSetIndexOfAccessParameterDataLength, "#@rf_rwidx=3\r"},
        CipherCommandCase{"byte length", K::dataSetAccessParameterByteLength, "#@rf_rwpr=00\r"},
        CipherCommandCase{"start from", K::dataSetAccessParameterStartFrom, "#@rf_rwpr=00\r"},
        CipherCommandCase{"EPC bank number", K::dataSetAccessParameterEpcBankNumber, "#@rf_rwpr=1\r"},
        CipherCommandCase{"user bank number", K::dataSetAccessParameterUserBankNumber, "#@rf_rwpr=3\r"},
        CipherCommandCase{"functionDataInventory", K::functionDataInventory, "#@rf_func=0\r"},
        CipherCommandCase{"functionReadMemory", K::functionReadMemory, "#@rf_func=1\r"},
        CipherCommandCase{"functionWriteMemory", K::functionWriteMemory, "#@rf_func=2\r"},
        CipherCommandCase{"dataSeparatorNone", K::dataSeparatorNone, "#@dat_rfsprh=0,00,00,00,00\r"},
        CipherCommandCase{"dataSeparatorDash", K::dataSeparatorDash, "#@dat_rfsprh=0,2d,00,00,00\r"},
        CipherCommandCase{"testMode", K::testMode, "#@rf_scan=7\r"},
        CipherCommandCase{"singleMode", K::singleMode, "#@rf_scan=6\r"},
        CipherCommandCase{"multiTagMode", K::multiTagMode, "#@rf_scan=9\r"},
        CipherCommandCase{"storeDataInBuffer", K::storeDataInBuffer, ""},
        CipherCommandCase{"clearDataInBuffer", K::clearDataInBuffer, "#@rf_wbuf=0000\r"},
        CipherCommandCase{"multiTagCount", K::multiTagCount, "#@rf_mtagcnt=0\r"},
        CipherCommandCase{"triggerOn", K::triggerOn, "#TRIGON\r"},
        CipherCommandCase{"triggerOff", K::triggerOff, "#TRIGOFF\r"},
        CipherCommandCase{"enableMemoryMode", K::enableMemoryMode, "#@sys_memen=1\r"},
        CipherCommandCase{"disableMemoryMode", K::disableMemoryMode, "#@sys_memen=0\r"},
        CipherCommandCase{"getSysInfo", K::getSysInfo, "#@sys_info?\r"},
        CipherCommandCase{"shutdown", K::shutdown, "#@sys_off\r"}),
    [](const auto& info) { return dt::caseName(info.param.name); });

struct CipherOptionCase {
    std::string name;
    std::string deviceName;
    std::string key;
    // Kept as a 64 bit integer because that is what goes into the option Value; both the write and
    // the comparison use the same type.
    int64_t written;
    int64_t stored;
    friend void PrintTo(const CipherOptionCase& c, std::ostream* os) { *os << c.name; }
};

class CipherLab1800DeviceOptionTest : public ::testing::TestWithParam<CipherOptionCase> {};

// The option is written through setOptions and read back through options(), so a row shows the
// value the device really keeps. The device is never set to connected here: bounding a value needs
// no reader.
TEST_P(CipherLab1800DeviceOptionTest, OptionsAreKeptWithinTheReadersBounds) {
    testing::TestManagerScope managerScope;
    auto device = Device::make<CipherLab1800Device>("CL", std::optional<std::string>(GetParam().deviceName),
                                                    ScriptedTransport::create());
    device->setOptions({{GetParam().key, Value(GetParam().written)}});
    EXPECT_EQ(device->options().at(GetParam().key), Value(GetParam().stored));
}

// The upper bound of the power depends on the device name: 25 becomes 3 when the name holds 1861
// and 19 for the 1862 name, while -4 becomes 0 at the lower end. The auto-off time is cut from
// 20000 to 15240, and 60 is left alone. An unknown format number does not fail but falls back, and
// the two formats fall back differently: 42 turns into hex for the EPC and into off for the user
// data.
INSTANTIATE_TEST_SUITE_P(
    Options, CipherLab1800DeviceOptionTest,
    ::testing::Values(CipherOptionCase{"autoOff 20000 stores 15240", "1862", "autoOff", 20000, 15240},
                      CipherOptionCase{"autoOff 60 stays", "1862", "autoOff", 60, 60},
                      CipherOptionCase{"power 25 on a 1861 stores 3", "CipherLab 1861", "outputPower", 25, 3},
                      CipherOptionCase{"power 25 on another stores 19", "CipherLab 1862", "outputPower", 25, 19},
                      CipherOptionCase{"power minus 4 stores 0", "CipherLab 1862", "outputPower", -4, 0},
                      CipherOptionCase{"EPC format 42 stores HEX", "1862", "epcOutputFormat", 42,
                                       static_cast<int64_t>(ScanDataFormat::hex)},
                      CipherOptionCase{"user format 42 stores OFF", "1862", "userdataOutputFormat", 42,
                                       static_cast<int64_t>(ScanDataFormat::off)}),
    [](const auto& info) { return dt::caseName(info.param.name); });

struct CipherLineCase {
    std::string name;
    bool epc;
    bool user;
    Data bytes;
    // data and user data of each scan, "-" for none.
    std::vector<std::pair<std::string, std::string>> scans;
    Data rest;
    friend void PrintTo(const CipherLineCase& c, std::ostream* os) { *os << c.name; }
};

class CipherLab1800DeviceLineTest : public ::testing::TestWithParam<CipherLineCase> {};

// The bytes are laid in the transport's buffer and parsed in one direct call, with no timer or
// notification involved. The test then checks both halves of the contract: the scans that came out
// and the bytes that stay in the buffer for a later call.
TEST_P(CipherLab1800DeviceLineTest, TagLinesBecomeScansByTheFormatsThatAreOn) {
    testing::TestManagerScope managerScope;
    auto transport = ScriptedTransport::create();
    auto device = Device::make<CipherLab1800Device>("CL", std::nullopt, transport);
    // The fields are set directly, not through setOptions, so the parser sees exactly the pair of
    // formats the row names.
    device->epcOutputFormat = GetParam().epc ? ScanDataFormat::hex : ScanDataFormat::off;
    device->userdataOutputFormat = GetParam().user ? ScanDataFormat::hex : ScanDataFormat::off;
    transport->setReceivedData(GetParam().bytes);
    std::vector<std::pair<std::string, std::string>> scans;
    for (const auto& scan : device->parseBufferForTags()) {
        EXPECT_EQ(scan->tagType(), TagType::epcGen2);
        // The dash stands in for a missing optional, so a scan without data stays distinct from
        // one whose data is an empty string.
        scans.emplace_back(scan->data().value_or("-"), scan->userdata().value_or("-"));
    }
    EXPECT_EQ(scans, GetParam().scans);
    EXPECT_EQ(transport->receivedData(), GetParam().rest);
}

// With both formats on, a line is split at the dash, so E200-ABCD gives E200 and ABCD; without a
// dash the whole line serves as both. With both off a line still makes a scan, one that carries
// neither. OK and empty lines make none. E2003 without its carriage return stays in the buffer.
// The byte FF cannot be decoded and costs just its own line, with E200 and E300 around it kept. A4
// A4 is one Big5 character, which comes out as the three UTF-8 bytes E4 B8 AD.
INSTANTIATE_TEST_SUITE_P(
    Lines, CipherLab1800DeviceLineTest,
    ::testing::Values(
        CipherLineCase{"EPC alone skips OK and empty lines", true, false, Data::fromString("E2001122\rOK\r\r"),
                       {{"E2001122", "-"}}, {}},
        CipherLineCase{"both split at the dash", true, true, Data::fromString("E200-ABCD\r"), {{"E200", "ABCD"}}, {}},
        CipherLineCase{"both without a dash", true, true, Data::fromString("E200\r"), {{"E200", "E200"}}, {}},
        CipherLineCase{"user data alone", false, true, Data::fromString("ABCD\r"), {{"-", "ABCD"}}, {}},
        CipherLineCase{"neither", false, false, Data::fromString("E200\r"), {{"-", "-"}}, {}},
        CipherLineCase{"a line without CR waits", true, false, Data::fromString("E2001122\rE2003"),
                       {{"E2001122", "-"}}, Data::fromString("E2003")},
        CipherLineCase{"an undecodable line is dropped alone", true, false,
                       Data::fromString("E200\r") + Data{0xFF, 0x0D} + Data::fromString("E300\r"),
                       {{"E200", "-"}, {"E300", "-"}}, {}},
        CipherLineCase{"Big5 text decodes", true, false, Data{0xA4, 0xA4, 0x0D}, {{"\xE4\xB8\xAD", "-"}}, {}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// The quiet time counts from the last bytes, not the first. Bytes come at 0 and at 0.2 seconds; at
// 0.4 there is still no tag, though the first part is 0.4 seconds old, because the second part is
// just 0.2 old. By 0.6 the two parts, 16 and 12 characters, are delivered as one tag of 28.
// Counting from the first part could cut the tag in two.
TEST(CipherLab1800DeviceQuietLine, ALineWithoutItsCrIsTakenAfterAQuietTime) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    auto transport = ScriptedTransport::create();
    auto device = Device::make<CipherLab1800Device>("CL", std::nullopt, transport);
    device->setState(ConnectionState::connected);
    transport->push(Data::fromString("E200112233445566"));
    dt::settle();
    clock.advance(0.2);
    transport->push(Data::fromString("77889900AABB"));
    dt::settle();
    clock.advance(0.2);
    dt::settle();
    EXPECT_EQ(device->currentTag, nullptr) << "bytes came in within the quiet time";
    // The clock moves in two small steps with the queued work run between them, so that work which
    // is set off by the first step sees the second one too.
    clock.advance(0.1);
    dt::settle();
    clock.advance(0.1);
    EXPECT_EQ(testing::scanner_drivers::deliveredTexts(*managerScope.manager),
              std::vector<std::string>{"E20011223344556677889900AABB"});
    // The line taken without its carriage return must also leave the buffer, or it would be put in
    // front of the next tag.
    EXPECT_TRUE(transport->receivedData().empty());
}

// A reader in a simulated world, its link opened and its driver on it.
class CipherLab1800LinkTest : public testing::InstrumentFixture {
protected:
    // The name given here is not mere decoration: with 1861 in it the power is held to 3, which is
    // the #@rf_plv=3 the apply tables expect. No setup runs, so a test that needs the identity
    // exchange starts it itself, and the others set the connected state by hand.
    void openLink(const std::string& name = "CipherLab 1861") {
        transport = open<CipherLab1800Transport>(*peer->device());
        device = Device::make<CipherLab1800Device>("CL-1", std::optional<std::string>(name), transport);
    }
    std::optional<Result<void>> runSetup() {
        std::optional<Result<void>> result;
        transport->setup([&](Result<void> r) { result = std::move(r); });
        return result;
    }
    // Starts the apply and drives the simulated world until its callback has come. It uses EXPECT
    // because an ASSERT cannot return from a function that gives back a value. If the callback
    // never comes, an error is returned in its place, so the caller's own check fails and no first
    // result is read from an empty list.
    Result<void> apply() {
        auto applied = testing::results<void>();
        device->applyUserOptions(testing::sink(applied));
        EXPECT_TRUE(runUntil([&] { return applied->done(); }));
        return applied->done() ? applied->first() : Result<void>(std::unexpected(platform::Error("test", 0, "none")));
    }

    // The base is set up first because the peer is built on its world. The peer carries one tag
    // with the EPC E2001122 and the user data AAAA.
    void SetUp() override {
        InstrumentFixture::SetUp();
        peer = std::make_unique<CipherLabReaderPeer>(world, "CipherLab 1861",
                                                     std::vector<CipherLabReaderPeer::Tag>{{"E2001122", "AAAA"}});
    }
    // The driver is let go before the transport it was built with, and both before the base takes
    // its own state down. The peer goes last, so it still exists while the base is torn down.
    void TearDown() override {
        device.reset();
        transport.reset();
        InstrumentFixture::TearDown();
        peer.reset();
    }

    std::unique_ptr<CipherLabReaderPeer> peer;
    std::shared_ptr<CipherLab1800Transport> transport;
    std::shared_ptr<CipherLab1800Device> device;
};

// Two conditions must hold before the identity counts as complete: five carriage returns and an
// OK. The first send brings three returns, the second makes four, and the last brings the fifth
// together with the OK. Finishing earlier would leave fields unread.
TEST_F(CipherLab1800LinkTest, TheIdentityCompletesOnlyWithOkAndFiveCarriageReturns) {
    openLink();
    // The peer is silenced before the setup starts, since it would otherwise answer the identity
    // request itself and the test could not feed the reply in pieces.
    peer->silent = true;
    auto done = testing::results<void>();
    transport->setup(testing::sink(done));
    ASSERT_TRUE(runUntil([&] { return peer->commands().size() == 1; }));
    EXPECT_EQ(peer->commands(), std::vector<std::string>{"#@sys_info?\r"});
    peer->send(Data::fromString("SYS_INFO\rMODEL: 1861-UHF\rS/N: 0042\r"));
    drain();
    // Three carriage returns have come and two fields could already be read, yet the setup has to
    // go on waiting.
    EXPECT_FALSE(done->done());
    peer->send(Data::fromString("KNL_VER: 2.07\r"));
    drain();
    EXPECT_FALSE(done->done()) << "four carriage returns and no OK yet";
    peer->send(Data::fromString("OK,\r"));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_TRUE(done->first().has_value()) << done->first().error().description();
    // The model in the reply replaces the name the device was made with, which was CipherLab 1861.
    EXPECT_EQ(device->name(), "1861-UHF");
    EXPECT_EQ(device->serialNumber, "0042");
    EXPECT_EQ(device->firmwareVersion, "2.07");
    EXPECT_EQ(device->bluetoothAddress, "") << "exactly five: the address part is empty";
}

// Here the peer answers on its own, so the reply comes in pieces that do not follow its lines and
// has to be put together before it is read. Unlike the hand-written reply with exactly five
// returns, this one also holds the address, so the fourth field is filled.
TEST_F(CipherLab1800LinkTest, AFullIdentityFillsTheFourFieldsFromTwentyByteNotifications) {
    openLink();
    auto done = testing::results<void>();
    transport->setup(testing::sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_TRUE(done->first().has_value());
    EXPECT_EQ(device->name(), "1861-UHF");
    EXPECT_EQ(device->serialNumber, "1861A0042");
    EXPECT_EQ(device->firmwareVersion, "2.07");
    EXPECT_EQ(device->bluetoothAddress, "00D0C9A1B2C3");
}

// Silence is not a failure for the caller: the callback gets a success, and the time-out shows
// just as an error line in the log. A caller that sends several commands in a row can therefore go
// on after one without an answer.
TEST_F(CipherLab1800LinkTest, AnUnansweredCommandSucceedsAfterHalfASecond) {
    openLink();
    peer->silent = true;
    auto done = testing::results<void>();
    transport->cipherSend(K::testMode, testing::sink(done));
    // Waits until the command has reached the peer, so that the clock steps below count from a
    // command that is really out.
    ASSERT_TRUE(runUntil([&] { return peer->commands().size() == 1; }));
    // The transport's time-out is lowered to 0.5 seconds while the command waits and has to be
    // back at 2.0 once it ends. If it stayed low, later exchanges would be cut short.
    EXPECT_EQ(transport->readWriteTimeout(), 0.5);
    // The two steps close in on the limit: nothing at 0.4 seconds, and done at 0.4 + 0.1 = 0.5.
    advance(0.4);
    EXPECT_FALSE(done->done());
    advance(0.1);
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    EXPECT_EQ(transport->readWriteTimeout(), 2.0);
    EXPECT_TRUE(logged("[tovo] error: "));
}

// Tag lines that come while a command waits, the reply among them or not.
struct CipherCommandTagsCase {
    std::string name;
    // Notifications the driver reads before the command goes out.
    std::vector<std::string> before;
    // Notifications while the command waits.
    std::vector<std::string> during;
    // Whether the command waits out its time after them.
    bool unanswered;
    // Notifications after the command completed.
    std::vector<std::string> after;
    // The tags expected in the order their lines came, counted over the notifications before,
    // during and after the command together.
    std::vector<std::string> scans;
    // The line the command logs.
    std::string told;
    // Whether the notifications after come while a next command waits.
    bool toNextCommand = false;
    // The line that counts the bytes dropped after a reply that did not end
    // in time; empty when none are.
    std::string droppedLater = "";
    friend void PrintTo(const CipherCommandTagsCase& c, std::ostream* os) { *os << c.name; }
};

// A reply no command waits for and a line that is no text are no tags:
// each goes with a line that counts it.
TEST_F(CipherLab1800LinkTest, AReplyNoCommandWaitsForAndALineThatIsNoTextAreDroppedWithTheirCount) {
    openLink();
    device->setState(ConnectionState::connected);
    // The reply comes with no command sent, so there is nothing it could answer. The count in the
    // log leaves out the carriage return that ends a line: OK counts as 2 bytes and the FF below
    // as 1. The tag behind each dropped line must still be posted.
    peer->send(Data::fromString("OK\rE2001111\r"));
    drain();
    peer->send(Data{0xFF, 0x0D});
    peer->send(Data::fromString("E2002222\r"));
    drain();
    EXPECT_EQ(scans(), (std::vector<std::string>{"E2001111", "E2002222"}));
    EXPECT_TRUE(logged("[tovo] late answer dropped: 2 bytes"));
    EXPECT_TRUE(logged("[tovo] dropped 1 received bytes of a line that is no text"));
}

class CipherLab1800CommandTagsTest : public CipherLab1800LinkTest,
                                     public ::testing::WithParamInterface<CipherCommandTagsCase> {};

// Each row is played in the same order: bytes before the command, the command, bytes while it
// waits, perhaps its time-out, then the late bytes. The scans and the log are compared at the end,
// so a tag that was lost, doubled, cut or moved shows up wherever it happened.
TEST_P(CipherLab1800CommandTagsTest, OnlyTheReplyAnswersAndEveryTagLineIsPostedWholeInItsPlace) {
    openLink();
    device->setState(ConnectionState::connected);
    peer->silent = true;
    const auto notify = [&](const std::vector<std::string>& notifications) {
        for (const auto& bytes : notifications) {
            // Passing the string's own size keeps it in one notification, and draining after each
            // one makes the driver read it before the next arrives. Without both, the cuts the
            // rows describe would not reach the parser as written.
            peer->send(Data::fromString(bytes), bytes.size());
            drain();
        }
    };
    notify(GetParam().before);
    auto done = testing::results<void>();
    transport->cipherSend(K::testMode, testing::sink(done));
    // The command must be out before the next bytes are sent; otherwise they would be read as
    // bytes that came before it.
    ASSERT_TRUE(runUntil([&] { return peer->commands().size() == 1; }));
    notify(GetParam().during);
    if (GetParam().unanswered) {
        advance(CipherLab1800Transport::commandTimeout);
    }
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    if (GetParam().toNextCommand) {
        auto next = testing::results<void>();
        transport->cipherSend(K::testMode, testing::sink(next));
        // The second command uses the same line as the first, so the number of commands tells that
        // it has gone out.
        ASSERT_TRUE(runUntil([&] { return peer->commands().size() == 2; }));
        notify(GetParam().after);
        // This does not stop the test, and a next command still waiting is run into its time-out
        // below. The scans and log lines are then compared all the same, which tells more about
        // what went wrong.
        EXPECT_TRUE(runUntil([&] { return next->done(); })) << "the next command did not take its own reply";
        if (!next->done()) {
            advance(CipherLab1800Transport::commandTimeout);
        }
    } else {
        notify(GetParam().after);
    }
    EXPECT_EQ(scans(), GetParam().scans);
    EXPECT_TRUE(logged(GetParam().told)) << GetParam().told;
    // A row with no such line demands the opposite: neither of the two messages about late bytes
    // may appear, so a driver that drops bytes without need fails here.
    if (GetParam().droppedLater.empty()) {
        EXPECT_FALSE(logged("late answer dropped"));
        EXPECT_FALSE(logged("went on the unended reply"));
    } else {
        EXPECT_TRUE(logged(GetParam().droppedLater)) << GetParam().droppedLater;
    }
}

// When a reply is cut by the time-out, its start is dropped and remembered. After E2001111,
// return, O, the late K and return belong to that O and are dropped as 2 bytes, here with the
// return counted; after a full OK the return alone makes 1. While a next command waits, that late
// K must not answer it, but the O, K, return behind it does. If K is followed by E2002222, K alone
// is dropped and the tag stays whole. If a full OK follows the lone O, it answers the next command
// and nothing is dropped late.
INSTANTIATE_TEST_SUITE_P(
    ScanMode7, CipherLab1800CommandTagsTest,
    ::testing::Values(
        CipherCommandTagsCase{"tags before and behind the reply in one notification",
                              {},
                              {"E2001111\rOK\rE2002222\r"},
                              false,
                              {},
                              {"E2001111", "E2002222"},
                              "[tovo] resultStr = OK\r"},
        CipherCommandTagsCase{"the reply and its tags cut at every line",
                              {},
                              {"E2001111\rO", "K", "\rE20022", "22\r"},
                              false,
                              {},
                              {"E2001111", "E2002222"},
                              "[tovo] resultStr = OK\r"},
        CipherCommandTagsCase{"a tag line half arrived as the command goes out",
                              {"E20011"},
                              {"11\rOK\r"},
                              false,
                              {},
                              {"E2001111"},
                              "[tovo] resultStr = OK\r"},
        CipherCommandTagsCase{"tags of an unanswered command",
                              {},
                              {"E2001111\rE20022", "22\r"},
                              true,
                              {"E2003333\r"},
                              {"E2001111", "E2002222", "E2003333"},
                              "[tovo] error: "},
        CipherCommandTagsCase{"a reply whose end comes too late",
                              {},
                              {"E2001111\rOK"},
                              true,
                              {"\rE2002222\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: OK",
                              false,
                              "[tovo] late answer dropped: 1 bytes"},
        CipherCommandTagsCase{"a reply cut after its O by the time-out",
                              {},
                              {"E2001111\rO"},
                              true,
                              {"K\rE2002222\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: O",
                              false,
                              "[tovo] late answer dropped: 2 bytes"},
        CipherCommandTagsCase{"the end of a timed-out reply cut again",
                              {},
                              {"E2001111\rO"},
                              true,
                              {"K", "\rE2002222\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: O",
                              false,
                              "[tovo] late answer dropped: 2 bytes"},
        CipherCommandTagsCase{"the end of a timed-out reply while the next command waits",
                              {},
                              {"E2001111\rO"},
                              true,
                              {"K\rE2002222\rO", "K\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: O",
                              true,
                              "[tovo] late answer dropped: 2 bytes"},
        CipherCommandTagsCase{"a byte that went on a timed-out reply's start and then ended none",
                              {},
                              {"E2001111\rO"},
                              true,
                              {"K", "E2002222\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: O",
                              false,
                              "[tovo] dropped 1 received bytes that went on the unended reply"},
        CipherCommandTagsCase{"a timed-out reply's start that the next bytes do not end",
                              {},
                              {"E2001111\rO"},
                              true,
                              {"OK\rE2002222\r"},
                              {"E2001111", "E2002222"},
                              "[tovo] dropped the unended reply: O",
                              true}),
    [](const auto& info) { return dt::caseName(info.param.name); });

struct CipherApplyCase {
    std::string name;
    bool epc;
    bool user;
    std::vector<std::string> lines;
    friend void PrintTo(const CipherApplyCase& c, std::ostream* os) { *os << c.name; }
};

class CipherLab1800ApplyTest : public CipherLab1800LinkTest, public ::testing::WithParamInterface<CipherApplyCase> {};

// The peer answers here, and its list of received commands is compared as a whole, so an extra,
// missing or moved line fails the row. The state is set by hand and no setup runs, which is why no
// #@sys_info? line stands at the front.
TEST_P(CipherLab1800ApplyTest, ApplyingSendsTheFormatBlockThenSequenceAndPowerOff) {
    openLink();
    device->setState(ConnectionState::connected);
    device->epcOutputFormat = GetParam().epc ? ScanDataFormat::hex : ScanDataFormat::off;
    device->userdataOutputFormat = GetParam().user ? ScanDataFormat::hex : ScanDataFormat::off;
    const auto result = apply();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(peer->commands(), GetParam().lines);
}

// The lines work in pairs: index 1 with value 3, index 2 with 00, index 3 with 00, and then the
// switch to reading memory. The last two values have the same text, so just the index in front
// tells which one is meant; moving a line out of its pair would change its meaning.
const std::vector<std::string> cipherUserAccessLines{"#@rf_rwidx=1\r", "#@rf_rwpr=3\r",  "#@rf_rwidx=2\r",
                                                     "#@rf_rwpr=00\r", "#@rf_rwidx=3\r", "#@rf_rwpr=00\r",
                                                     "#@rf_func=1\r"};

// Strings the parts together in the order given, so a row can put the shared user data lines in
// the middle of its own. An empty part adds nothing.
std::vector<std::string> cipherJoined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The last two lines, #@dat_seq and #@sys_tpoff, go out in each row. The block before them is sent
// when at least one format is on, and the power line belongs to it, so with both off no power is
// sent either. User data adds the suffix line #@dat_pfx=0,0d and the access lines. The separator
// is a dash, 2d, when both are on, which is what the parser splits at; with one format it is none.
INSTANTIATE_TEST_SUITE_P(
    Formats, CipherLab1800ApplyTest,
    ::testing::Values(
        CipherApplyCase{"EPC on user data off",
                        true,
                        false,
                        {"#@dat_rfseq=3,0,0,0,0\r", "#@dat_fmt=1\r", "#@rf_plv=3\r", "#@dat_pfxidx=6\r",
                         "#@dat_rfsprh=0,00,00,00,00\r", "#@sys_memen=0\r", "#@dat_seq=3,0,0\r", "#@sys_tpoff=480\r"}},
        CipherApplyCase{"both on",
                        true,
                        true,
                        cipherJoined({{"#@dat_rfseq=3,4,0,0,0\r", "#@dat_fmt=1\r", "#@rf_plv=3\r", "#@dat_pfxidx=6\r",
                                       "#@dat_pfx=0,0d\r", "#@dat_rfsprh=0,2d,00,00,00\r"},
                                      cipherUserAccessLines,
                                      {"#@sys_memen=0\r", "#@dat_seq=3,0,0\r", "#@sys_tpoff=480\r"}})},
        CipherApplyCase{"user data alone",
                        false,
                        true,
                        cipherJoined({{"#@dat_rfseq=4,0,0,0,0\r", "#@dat_fmt=1\r", "#@rf_plv=3\r", "#@dat_pfxidx=6\r",
                                       "#@dat_pfx=0,0d\r", "#@dat_rfsprh=0,00,00,00,00\r"},
                                      cipherUserAccessLines,
                                      {"#@sys_memen=0\r", "#@dat_seq=3,0,0\r", "#@sys_tpoff=480\r"}})},
        CipherApplyCase{"both off sends no format block", false, false, {"#@dat_seq=3,0,0\r", "#@sys_tpoff=480\r"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// Both calls to switch on are made before the world runs, and both callbacks must come although
// one line is sent: a repeated request is completed, not left hanging. Switching off sends two
// lines, the tag count first and then scan mode 9. The peer's list keeps growing, so the second
// comparison holds the first line again.
TEST_F(CipherLab1800LinkTest, ConstantReadingOnTwiceSendsTestModeOnceAndOffSwitchesBack) {
    openLink();
    device->setState(ConnectionState::connected);
    auto on = testing::results<void>();
    device->enableConstantMode(true, testing::sink(on));
    device->enableConstantMode(true, testing::sink(on));
    ASSERT_TRUE(runUntil([&] { return on->values.size() == 2; }));
    EXPECT_EQ(peer->commands(), std::vector<std::string>{"#@rf_scan=7\r"});
    EXPECT_TRUE(device->isConstantModeEnabled());
    auto off = testing::results<void>();
    device->enableConstantMode(false, testing::sink(off));
    ASSERT_TRUE(runUntil([&] { return off->done(); }));
    EXPECT_EQ(peer->commands(), (std::vector<std::string>{"#@rf_scan=7\r", "#@rf_mtagcnt=0\r", "#@rf_scan=9\r"}));
    EXPECT_FALSE(device->isConstantModeEnabled());
}

// The driver sits on a scripted transport, which is not the type it needs, so both operations must
// end with an error and not wait for a reply. The two give different texts, and each is compared
// in full.
TEST(CipherLab1800DeviceTransport, AForeignOrMissingLinkIsRefused) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    auto device = Device::make<CipherLab1800Device>("CL", std::nullopt, ScriptedTransport::create());
    device->setState(ConnectionState::connected);
    std::optional<Result<void>> result;
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    // No queued work is run before this check, so the refusal has to come during the call itself.
    // The apply below is given a settle first.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error().localizedDescription(), "CipherLab1800Transport is needed instead Optional<Transport>");
    result.reset();
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error().localizedDescription(), "Incorrect transport. Required instance CipherLab1800Transport");
    // The transport is still the wrong one, yet the error is now deviceNotConnected, which shows
    // that the state is looked at before the transport.
    device->setState(ConnectionState::disconnected);
    result.reset();
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    EXPECT_EQ(device->deviceType(), DeviceType::karvo18xxUHF);
}

class CipherLab1800DiscoveryTest : public testing::BleDiscoveryFixture {
protected:
    // Gives null while no reader of this type is connected, so it can be polled as a condition;
    // other devices in the list are passed over.
    std::shared_ptr<CipherLab1800Device> connectedReader() {
        for (const auto& device : list->connected()) {
            if (auto reader = std::dynamic_pointer_cast<CipherLab1800Device>(device)) {
                return reader;
            }
        }
        return nullptr;
    }
    // Keeps the texts of notify events in the order they came and skips those without a message,
    // so back() is the latest one shown.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& event : observer->events) {
            if (event.kind == Event::Kind::notify && event.message) {
                texts.push_back(*event.message);
            }
        }
        return texts;
    }
};

// Runs the whole path: the reader is found, connected and identified, its options are applied, and
// its tags arrive at the observer, first with the EPC alone and then with user data too. The
// observer's scans add up over the test, which is why the second reading waits for 4 and not 2.
TEST_F(CipherLab1800DiscoveryTest, AReaderIsFoundConnectedAndPostsItsLinesWholeAndInOrder) {
    CipherLabReaderPeer peer(world, "1861-0042",
                             {{"E20034120000000000000001", "1111"}, {"E20034120000000000000002", "2222"}});
    // The same name as the peer's goes into the recent list before the start. The test asks for no
    // connection itself, so the connection has to come from the device list.
    recent->add("1861-0042");
    start();
    ASSERT_TRUE(settledUntil([&] { return connectedReader() != nullptr; }));
    auto reader = connectedReader();
    EXPECT_EQ(reader->name(), "1861-UHF");
    EXPECT_EQ(reader->serialNumber, "1861A0042");
    EXPECT_EQ(reader->firmwareVersion, "2.07");
    EXPECT_EQ(reader->bluetoothAddress, "00D0C9A1B2C3");
    const auto applyLines = peer.commands();
    // Nine is the identity request plus the eight lines that the apply table gives for EPC on and
    // user data off: 1 + 8 = 9. The identity must come first and the auto-off line last.
    ASSERT_GE(applyLines.size(), 9u);
    EXPECT_EQ(applyLines.front(), "#@sys_info?\r");
    EXPECT_EQ(applyLines.back(), "#@sys_tpoff=480\r");

    auto on = testing::results<void>();
    reader->enableConstantMode(true, testing::sink(on));
    ASSERT_TRUE(settledUntil([&] { return on->done(); }));
    peer.readTags();
    ASSERT_TRUE(settledUntil([&] { return observer->scans().size() == 2; }));
    EXPECT_EQ(observer->scans(),
              (std::vector<std::string>{"E20034120000000000000001", "E20034120000000000000002"}));

    reader->userdataOutputFormat = ScanDataFormat::hex;
    // This asks the apply to start constant reading again afterwards, although it is already on
    // from the call above.
    reader->constantReadMode = true;
    auto applied = testing::results<void>();
    reader->applyUserOptions(testing::sink(applied));
    ASSERT_TRUE(settledUntil([&] { return applied->done(); }));
    // The count is taken after the apply has reported its end, so the slice below holds just what
    // is sent from then on.
    const size_t before = peer.commands().size();
    peer.readTags();
    ASSERT_TRUE(settledUntil([&] { return observer->scans().size() == 4; }));
    const auto commands = peer.commands();
    // Constant reading is switched off and then on again: the count line and scan mode 9, followed
    // by scan mode 7. A reader that was already in constant mode is thus taken through the full
    // change and not skipped as a repeat.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()),
              (std::vector<std::string>{"#@rf_mtagcnt=0\r", "#@rf_scan=9\r", "#@rf_scan=7\r"}));
    EXPECT_EQ(messages().back(), "Reading 1861-UHF");
    EXPECT_TRUE(reader->isConstantModeEnabled());
    const auto& events = observer->events;
    std::vector<std::string> userdata;
    for (const auto& event : events) {
        // The first two scans were made with the user data format off and carry none, so they are
        // passed over and the two from the second reading remain.
        if (event.kind == Event::Kind::recieved && event.scan && event.scan->userdata()) {
            userdata.push_back(*event.scan->userdata());
        }
    }
    EXPECT_EQ(userdata, (std::vector<std::string>{"1111", "2222"}));
}

TEST(CipherLab1800DeviceFactory, TheFactoryBuildsTheDriverForItsType) {
    ScannerDrivers::join();
    auto device = DeviceFactory::createDevice(
        std::make_shared<testing::scanner_drivers::DriverFactoryInfo>(DeviceType::karvo18xxUHF),
        ScriptedTransport::create(), false);
    // The cast gives null both when no device was made and when it is another driver, so this one
    // check covers both.
    EXPECT_NE(std::dynamic_pointer_cast<CipherLab1800Device>(device), nullptr);
}

}  // namespace
}  // namespace cipher_lab1800_device_tests
}  // namespace tovo
