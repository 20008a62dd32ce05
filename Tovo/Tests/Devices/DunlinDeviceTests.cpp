/*
 * Checks how a byte stream is cut into packets by a prefix and an end mark, and what becomes of
 * bytes that fit no packet. The table of cases drives the cutting functions directly, the fixture
 * pushes deliveries through a scripted transport into a device, and the last tests run the device
 * against a peer over loopback TCP. The device's work is queued, so a test pushes, lets the queue
 * settle or waits on a condition, and then reads. Time is moved by hand and is advanced before the
 * manager's delivered texts are read. Dropped bytes are seen through a log observer, which is
 * shared state and has to be cleared again.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/Internal/Dunlin/DunlinPacketCutter.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace dunlin_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
using Prefix = DunlinDevice::PacketPrefix;
using Suffix = DunlinDevice::PacketSuffix;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

// One row of the table: the marks, the raw stream and the texts expected from it, in order. The
// bytes are built from a plain literal, so a zero byte inside one would end the stream early.
struct DunlinCutCase {
    std::string name;
    Prefix prefix;
    Suffix suffix;
    std::string bytes;
    std::vector<std::string> packets;
    // GoogleTest finds this by argument lookup and prints the name in place of a dump of the
    // struct, whose strings hold control bytes.
    friend void PrintTo(const DunlinCutCase& c, std::ostream* os) { *os << c.name; }
};

class DunlinDeviceCutTest : public ::testing::TestWithParam<DunlinCutCase> {};

// Runs each row two ways, as one whole buffer and as single-byte deliveries, and expects the same
// list from both. A cutter that lost its state between deliveries would pass the first check and
// fail the second.
TEST_P(DunlinDeviceCutTest, CutsPacketsBetweenTheMarks) {
    const auto& c = GetParam();
    // No prefix is passed on as nullopt, not as an empty string, since the cutter below takes the
    // first character of whatever is present and front() on an empty string is undefined.
    const auto prefix = c.prefix == Prefix::empty
                            ? std::nullopt
                            : std::optional<std::string>(DunlinDevice::rawValue(c.prefix));
    // The end mark stays a whole string while the prefix shrinks to one byte, because CR LF is a
    // mark of two bytes that may arrive apart.
    const std::string suffix(DunlinDevice::rawValue(c.suffix));
    EXPECT_EQ(DunlinDevice::cutPackets(Data::fromString(c.bytes), prefix, suffix), c.packets);
    // Byte by byte, as a link may hand them over: the same packets.
    DunlinPacketCutter cutter(prefix ? std::optional<uint8_t>(static_cast<uint8_t>(prefix->front())) : std::nullopt,
                              suffix, DunlinDevice::keptBytesLimit);
    std::vector<std::string> packets;
    // A char may be signed, so 0x80 can be negative here; the cast gives the byte value back and
    // avoids a narrowing conversion inside the braces.
    for (const char byte : c.bytes) {
        for (auto& piece : cutter.feed(Data{static_cast<uint8_t>(byte)})) {
            // Pieces carry a kind, and those that are not packets are passed over so that the list
            // compares with the one from cutPackets.
            if (piece.kind == DunlinPacketCutter::Piece::Kind::packet) {
                packets.push_back(std::move(piece.text));
            }
        }
    }
    EXPECT_EQ(packets, c.packets);
}

// A hex escape takes in as many hex digits as follow, so "\x02" and "ABC" are separate literals:
// written together they would be one escape. A mark as the first character of a packet is text
// where it is ETX: 03 03 41 03 gives "\x03", ended by the second 03, then "A". With tab as both
// marks, 09 37 09 09 38 09 opens, closes, opens and closes, giving "7" and "8". Under LF,
// "K1\rK2\n" loses K1 at the CR yet keeps K2. "*HELL*" is posted because it is not the full
// greeting.
INSTANTIATE_TEST_SUITE_P(
    Marks, DunlinDeviceCutTest,
    ::testing::Values(
        DunlinCutCase{"one packet ended by CR", Prefix::empty, Suffix::carriageReturn, "12345\r", {"12345"}},
        DunlinCutCase{"two packets in one delivery", Prefix::empty, Suffix::carriageReturn, "A\rB\r", {"A", "B"}},
        DunlinCutCase{"an unended packet is not cut", Prefix::empty, Suffix::carriageReturn, "A\rB", {"A"}},
        DunlinCutCase{"STX and ETX", Prefix::stx, Suffix::etx, "\x02" "ABC\x03", {"ABC"}},
        DunlinCutCase{"text before the prefix is skipped", Prefix::stx, Suffix::etx, "xx\x02" "ABC\x03", {"ABC"}},
        DunlinCutCase{"STX is kept without prefix", Prefix::empty, Suffix::etx, "\x02" "ABC\x03", {"\x02" "ABC"}},
        DunlinCutCase{"CR LF lines", Prefix::empty, Suffix::crlf, "A\r\nB\r\n", {"A", "B"}},
        DunlinCutCase{"CR LF lines cut at CR", Prefix::empty, Suffix::carriageReturn, "A\r\nB\r\n", {"A", "B"}},
        DunlinCutCase{"linefeed on CR LF gives none", Prefix::empty, Suffix::linefeed, "A\r\n", {}},
        DunlinCutCase{"an empty line gives none", Prefix::empty, Suffix::carriageReturn, "\r", {}},
        DunlinCutCase{"STX ETX AB ETX gives ETX AB", Prefix::stx, Suffix::etx, "\x02\x03" "AB\x03", {"\x03" "AB"}},
        DunlinCutCase{"tab marks", Prefix::tab, Suffix::tab, "\t7\t\t8\t", {"7", "8"}},
        DunlinCutCase{"a byte above 7F gives none", Prefix::empty, Suffix::carriageReturn, "A\x80\r", {}},
        DunlinCutCase{"a byte above 7F spoils only its packet", Prefix::empty, Suffix::carriageReturn,
                      "A\x80\rB\r", {"B"}},
        DunlinCutCase{"a CR before the LF mark drops its line", Prefix::empty, Suffix::linefeed, "K1\rK2\n", {"K2"}},
        DunlinCutCase{"a CR not followed by LF is no mark", Prefix::empty, Suffix::crlf, "A\rB\r\n", {"B"}},
        DunlinCutCase{"the prefix after a broken packet starts afresh", Prefix::stx, Suffix::crlf,
                      "\x02" "A\r\x02" "B\r\n", {"B"}},
        DunlinCutCase{"the greeting goes by itself", Prefix::empty, Suffix::carriageReturn,
                      "A*HELLO*12\r*HELL*\r", {"12", "*HELL*"}},
        DunlinCutCase{"ETX as the first character", Prefix::empty, Suffix::etx, "\x03\x03" "A\x03", {"\x03", "A"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

class DunlinDeviceTest : public ::testing::Test {
protected:
    // Clears the observer even when an ASSERT left the test early. The body runs before the
    // members are destroyed, so lines logged while the device goes away are no longer recorded.
    ~DunlinDeviceTest() override { setLogObserver(nullptr); }

    // The lines that tell of dropped bytes.
    std::shared_ptr<std::vector<std::string>> watchLines() {
        // The list is shared with the observer, which holds its own reference, so the vector stays
        // valid for as long as either side needs it.
        auto lines = std::make_shared<std::vector<std::string>>();
        setLogObserver([lines](std::string_view line) {
            // Other log lines are passed over, so the exact comparisons in the tests speak of drop
            // lines alone.
            if (line.find("dropped") != std::string_view::npos) {
                // Copies the text, since a string_view does not own the characters it shows.
                lines->emplace_back(line);
            }
        });
        return lines;
    }

    // Returns the texts the manager has delivered so far. The order matters: queued deliveries are
    // worked off first, then the clock moves on, then the manager is asked. Tests whose last push
    // has no settle of its own rely on the one in here.
    std::vector<std::string> postedTexts() {
        dt::settle();
        clock.advance(0.1);
        return support::deliveredTexts(*managerScope.manager);
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    // Declared before the device because the device's initializer uses it, and members are
    // initialized in order of declaration. The clock and the manager come earlier still, so they
    // exist before the device and outlive the fixture's hold on it.
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<DunlinDevice> device = Device::make<DunlinDevice>("Dunlin-1", std::nullopt, transport);
};

// The greeting goes by itself, whatever comes with it; bytes that are no
// text spoil the packet they are in, up to its end mark, however the link
// cut them, and one line tells the run.
TEST_F(DunlinDeviceTest, TheGreetingGoesByItselfAndNonAsciiBytesDropTheirPacketWithOneLine) {
    const auto lines = watchLines();
    // The first greeting arrives whole, the second is split after "*HEL" and has "12" glued to its
    // end. Then 41, 80 and 0D form one spoilt packet of three bytes, split before its bad byte, so
    // the "A" already kept has to go as well.
    for (const auto& delivery : {Data::fromString("*HELLO*"), Data::fromString("*HEL"), Data::fromString("LO*12\r"),
                                 Data::fromHex("41"), Data::fromHex("800D")}) {
        transport->push(delivery);
        dt::settle();
        // The device takes the bytes over at each delivery; an unfinished packet waits in
        // keptBytes, not in the transport.
        EXPECT_TRUE(transport->receivedData().empty());
    }
    // The 0D ended the spoilt packet, so nothing of it is left to be glued to the "OK" that
    // follows.
    EXPECT_TRUE(device->keptBytes().empty());
    transport->push(Data::fromString("OK\r"));
    EXPECT_EQ(postedTexts(), (std::vector<std::string>{"12", "OK"}));
    // The count is 41, 80 and 0D. The greetings' seven bytes each are not in it.
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 3 received bytes that hold no packet"});
}

TEST_F(DunlinDeviceTest, APacketSplitOverTwoDeliveriesIsPostedOnceWhole) {
    transport->push(Data::fromString("A\r12"));
    dt::settle();
    // One delivery can both finish a packet and begin the next: "A" is cut at its CR, and only the
    // unfinished "12" is kept.
    EXPECT_EQ(device->keptBytes(), Data::fromString("12"));
    transport->push(Data::fromString("34\r"));
    dt::settle();
    EXPECT_EQ(postedTexts(), (std::vector<std::string>{"A", "1234"}));
    EXPECT_TRUE(device->keptBytes().empty());
}

// With LF as the end mark, a line ended by CR can be no packet: it goes, and
// says so.
TEST_F(DunlinDeviceTest, ALineEndedByTheWrongMarkIsDroppedWithALine) {
    // Setting the field directly is enough for the next delivery to be cut by the new mark.
    device->packetSuffix = Suffix::linefeed;
    const auto lines = watchLines();
    transport->push(Data::fromString("K1\r"));
    dt::settle();
    transport->push(Data::fromString("K2\n"));
    EXPECT_EQ(postedTexts(), std::vector<std::string>{"K2"});
    // Three bytes are K, 1 and the CR. The run ends where K2 begins, so K2 is posted and not
    // counted.
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 3 received bytes that hold no packet"});
}

// 64 KiB without the end mark, then F1 and F2: the packet that passed the
// bound ends with the LF after F1 and goes whole, never posted in part or
// glued to F1; F2 is the next packet.
TEST_F(DunlinDeviceTest, APacketPastTheBoundIsDroppedWholeUpToItsEndWithOneLine) {
    device->packetSuffix = Suffix::linefeed;
    const auto lines = watchLines();
    size_t largest = 0;
    // Sixteen pieces of 4096 bytes make 65536. The queue settles after each one so that the kept
    // size is sampled along the way; a look at the end alone would miss a buffer that grew and was
    // then emptied.
    for (int piece = 0; piece < 16; ++piece) {
        transport->push(Data(std::vector<uint8_t>(4096, 'x')));
        dt::settle();
        largest = std::max(largest, device->keptBytes().size());
    }
    transport->push(Data::fromString("F1\nF2\n"));
    EXPECT_EQ(postedTexts(), std::vector<std::string>{"F2"});
    EXPECT_LE(largest, DunlinDevice::keptBytesLimit);
    // The length covers the bytes let go earlier too: 65536 plus F, 1 and the LF that ends the
    // packet is 65539.
    EXPECT_EQ(*lines, std::vector<std::string>{
                          "[tovo] packet buffer over 4096 bytes without end byte, dropped the run of 65539 bytes whole"});
}

// A run dropped under the old marks is still told, whole, once a packet
// under the new marks ends it.
TEST_F(DunlinDeviceTest, ARunDroppedBeforeTheMarksChangeIsToldByTheNextPacket) {
    device->packetSuffix = Suffix::linefeed;
    const auto lines = watchLines();
    transport->push(Data::fromString("K1\r"));
    dt::settle();
    // Changes the mark while a dropped run of three bytes is still untold; the change must not
    // lose that count.
    device->setOptions({{"packetSuffix", Value("\r")}});
    // The mark is now CR, so this LF ends nothing and is no text either. Its two bytes join the
    // three of "K1\r", which makes the 5 told below.
    transport->push(Data::fromString("x\n"));
    dt::settle();
    transport->push(Data::fromString("K2\r"));
    EXPECT_EQ(postedTexts(), std::vector<std::string>{"K2"});
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 5 received bytes that hold no packet"});
}

// A packet past the bound that has not ended when the link ends, or when
// new marks replace the old, is still told with its length.
TEST_F(DunlinDeviceTest, APacketPastTheBoundThatNeverEndsIsToldAsTheLinkEnds) {
    device->packetSuffix = Suffix::linefeed;
    const auto lines = watchLines();
    transport->push(Data(std::vector<uint8_t>(5000, 'x')));
    dt::settle();
    // The packet is past the bound but may still grow, so its length is not final and nothing is
    // told yet.
    EXPECT_TRUE(lines->empty());
    device->disconnect(nullptr);
    // Runs what the disconnect has queued before the lines are read.
    dt::drainMainQueue();
    EXPECT_EQ(*lines, std::vector<std::string>{
                          "[tovo] packet buffer over 4096 bytes without end byte, dropped the run of 5000 bytes whole"});
}

TEST_F(DunlinDeviceTest, APacketPastTheBoundBeforeTheMarksChangeIsToldByTheNextPacket) {
    device->packetSuffix = Suffix::linefeed;
    const auto lines = watchLines();
    transport->push(Data(std::vector<uint8_t>(5000, 'x')));
    dt::settle();
    device->setOptions({{"packetSuffix", Value("\r")}});
    transport->push(Data::fromString("K2\r"));
    EXPECT_EQ(postedTexts(), std::vector<std::string>{"K2"});
    // The run is told in the general wording here, not as a packet over the bound, but still with
    // all 5000 bytes. "K2" is posted clean of them.
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 5000 received bytes that hold no packet"});
}

TEST_F(DunlinDeviceTest, NewMarksApplyToTheNextDelivery) {
    device->setOptions({{"packetPrefix", Value("\x02")}, {"packetSuffix", Value("\x03")}});
    transport->push(Data::fromString("\x02" "ABC\x03"));
    dt::settle();
    EXPECT_EQ(postedTexts(), std::vector<std::string>{"ABC"});
}

// The stored flags beside the marks tell what the module is cut by, and its
// packets are posted as text whatever format was stored.
TEST_F(DunlinDeviceTest, StoredFlagsFollowTheMarksAndThePostFormatIsText) {
    EXPECT_EQ(device->supportedPostFormats(), std::vector<ScanDataFormat>{ScanDataFormat::ascii});
    EXPECT_EQ(device->scanDataPostFormat, ScanDataFormat::ascii);
    // The flag is the number of the end mark's byte, 0x0D for the CR a new device starts with.
    // Without a prefix there is no startFlag key at all, so a reader has to allow for its absence.
    EXPECT_EQ(device->options().at("endFlag"), Value(int64_t{0x0D}));
    EXPECT_FALSE(device->options().contains("startFlag"));
    device->setOptions({{"packetPrefix", Value("\t")},
                        {"packetSuffix", Value("\r\n")},
                        {"scanDataPostFormat", Value(int64_t{2})}});
    EXPECT_EQ(device->scanDataPostFormat, ScanDataFormat::ascii);
    const auto options = device->options();
    // Of the two bytes of CR LF the flag holds the last, 0x0A, since that is the one that
    // completes the mark.
    EXPECT_EQ(options.at("endFlag"), Value(int64_t{0x0A}));
    EXPECT_EQ(options.at("startFlag"), Value(int64_t{0x09}));
    // The stored 2 was not taken over: the options still give 1, the number for ascii.
    EXPECT_EQ(options.at("scanDataPostFormat"), Value(int64_t{1}));
}

TEST_F(DunlinDeviceTest, OptionsTakeTheRawTextsOfTheMarks) {
    device->setOptions({{"packetSuffix", Value("\n")}, {"packetPrefix", Value("\t")}});
    EXPECT_EQ(device->packetSuffix, Suffix::linefeed);
    EXPECT_EQ(device->packetPrefix, Prefix::tab);
    // A value of the wrong type leaves a mark as it was, whereas a text that is no known mark,
    // such as "x" below, puts it back to its default, CR or no prefix.
    device->setOptions({{"packetPrefix", Value(int64_t{5})}, {"packetSuffix", Value(int64_t{5})}});
    EXPECT_EQ(device->packetPrefix, Prefix::tab) << "a number leaves the field";
    EXPECT_EQ(device->packetSuffix, Suffix::linefeed);
    device->setOptions({{"packetSuffix", Value("x")}, {"packetPrefix", Value("x")}});
    EXPECT_EQ(device->packetSuffix, Suffix::carriageReturn);
    EXPECT_EQ(device->packetPrefix, Prefix::empty);
    device->packetSuffix = Suffix::crlf;
    EXPECT_EQ(device->options().at("packetSuffix"), Value("\r\n"));
    EXPECT_EQ(device->options().at("packetPrefix"), Value(""));
    EXPECT_EQ(DunlinDevice::packetSuffixDescription(Suffix::crlf), "<CR><LF>");
    EXPECT_EQ(DunlinDevice::packetPrefixDescription(Prefix::empty), "Empty");
    EXPECT_EQ(DunlinDevice::allPacketSuffixes().size(), 5u);
}

TEST_F(DunlinDeviceTest, SetUpOnAForeignTransportFailsAndSendsNothing) {
    // Empty until the callback runs, which tells a missing answer from a failed one. The check
    // follows without a settle, so the refusal has to come before setup returns.
    std::optional<Result<void>> result;
    device->setup([&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::notSupported));
    EXPECT_NE(result->error().description().find("Bad transport class"), std::string::npos);
    dt::settle();
    EXPECT_TRUE(transport->written().empty());
}

TEST_F(DunlinDeviceTest, TheWeightRequestIsOneByteAndCompletesOnceWritten) {
    bool done = false;
    // The callback refers to a local, so the queue is settled before the test returns.
    device->readECRType6Weight([&] { done = true; });
    dt::settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(transport->written(), std::vector<Data>{Data{0x05}});
}

TEST_F(DunlinDeviceTest, TheFactoryMakesTheModuleOfEitherTypeOnceJoined) {
    // The same class serves both types, so the type has to be carried over from the info. The
    // device's name comes from "Dunlin-1234", not from "Shown".
    for (const auto type : {DeviceType::dunlinN6, DeviceType::vantleN8}) {
        auto info = DunlinDeviceInfo::create(type, "Dunlin-1234", "Shown", "", "127.0.0.1", int64_t{2000}, "4.41");
        auto built = std::dynamic_pointer_cast<DunlinDevice>(
            DeviceFactory::createDevice(info, ScriptedTransport::create(), true));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->deviceType(), type);
        EXPECT_EQ(built->firmwareVersion, "4.41");
        EXPECT_EQ(built->deviceName, "Dunlin-1234");
    }
}

// A module over loopback TCP: command mode, identity, data mode, then
// packets (one split across two writes) and a scale's weight.
TEST(DunlinDeviceEndToEnd, AModuleOverLoopbackDeliversItsPacketsAsScans) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::WifiModulePeer peer(peers::WifiModulePeer::Settings{.greetOnConnect = true, .weightAnswer = "0012.34"});
    auto link = DunlinTransport::create("127.0.0.1:" + std::to_string(peer.port()), 5000);
    auto device = Device::make<DunlinDevice>("Dunlin-1234", std::nullopt, link);
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    // Both ends are asked, since a peer left in command mode while the link believes in data mode
    // would not treat the traffic as data.
    EXPECT_FALSE(peer.inCommandMode());
    EXPECT_EQ(link->currentMode(), DunlinTransport::Mode::data);
    EXPECT_EQ(link->firmware(), "Dunlin Ver 4.41 N6");

    peer.sendToHost(Data::fromString("A1\r"));
    // There is no tag before the first scan, hence the null check; the later waits can do without
    // it because a tag is set by then.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag && device->currentTag->data() == "A1"; }));
    // The wait between the two writes proves that "SPL" arrived alone. Without it TCP could join
    // both parts into one delivery and the split would go untested.
    peer.sendSplit(Data::fromString("SPLIT\r"), 3, [&] {
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->keptBytes() == Data::fromString("SPL"); }));
    });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag->data() == "SPLIT"; }));

    // The peer has already received the traffic of connecting, so its size is noted and the
    // request is compared with what came after.
    const size_t before = peer.received().size();
    bool weighed = false;
    device->readECRType6Weight([&] { weighed = true; });
    // Waits for both events, the request written and the answer scanned, as they need not come in
    // the same turn of the queue.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return weighed && device->currentTag->data() == "0012.34"; }));
    const auto sent = peer.received();
    EXPECT_EQ(sent.subdata(static_cast<int64_t>(before), static_cast<int64_t>(sent.size() - before)), Data{0x05});

    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), (std::vector<std::string>{"A1", "SPLIT", "0012.34"}));
    link->disconnect(nullptr);
    dt::drainMainQueue();
}

// Bytes the module sent before the device's set-up are no packet it was asked
// for: the set-up drops them, with one line that counts them.
TEST(DunlinDeviceEndToEnd, TheSetUpDropsWhatCameBeforeItWithItsCount) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    auto lines = std::make_shared<std::vector<std::string>>();
    setLogObserver([lines](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            lines->emplace_back(line);
        }
    });
    peers::WifiModulePeer peer(peers::WifiModulePeer::Settings{});
    auto link = DunlinTransport::create("127.0.0.1:" + std::to_string(peer.port()), 5000);
    auto device = Device::make<DunlinDevice>("Dunlin-1234", std::nullopt, link);
    std::optional<platform::Result<void>> opened;
    // Opens the link by itself, without the device's connect, so that bytes can arrive while the
    // set-up has not yet run.
    link->connect([&](platform::Result<void> r) { opened = std::move(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value());
    ASSERT_TRUE(peer.waitForClient());
    peer.sendToHost(Data::fromString("12\r34"));
    // "12" is already cut at its CR, which leaves the two bytes of "34" for the set-up to drop.
    // Waiting for them here makes sure they come before the connect below.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->keptBytes() == Data::fromString("34"); }));
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = std::move(r); });
    clock.advance(0.5);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(connected->has_value()) << connected->error().description();
    // Cleared before the link is closed, so whatever closing logs stays out of the list.
    setLogObserver(nullptr);
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 2 received bytes that came before the set-up"});
    support::closeLink(link);
}

// A module set to LF as its end mark, behind an instrument that ends its
// lines with CR: nothing is posted, and when the module hangs up, one line
// tells what went and the mark it would have needed.
TEST(DunlinDeviceEndToEnd, AHangUpTellsTheBytesOfAWrongEndMarkOnce) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    auto lines = std::make_shared<std::vector<std::string>>();
    setLogObserver([lines](std::string_view line) {
        if (line.find("dropped") != std::string_view::npos) {
            lines->emplace_back(line);
        }
    });
    peers::WifiModulePeer peer(peers::WifiModulePeer::Settings{});
    auto link = DunlinTransport::create("127.0.0.1:" + std::to_string(peer.port()), 5000);
    auto device = Device::make<DunlinDevice>("Dunlin-1234", std::nullopt, link);
    device->packetSuffix = Suffix::linefeed;
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    // The counter may already have moved while connecting, so the wait below measures from this
    // value.
    const uint64_t before = link->receivedDataHandedToSearch();
    peer.sendToHost(Data::fromString("4711\r4712\r"));
    // No packet will come to wait for, so the link's own counter shows when all ten bytes, two
    // lines of four digits and a CR, have been searched. Hanging up sooner could make the count
    // fall short.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return link->receivedDataHandedToSearch() >= before + 10; }));
    peer.hangUp();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->state() == ConnectionState::disconnected; }));
    // Lets work still queued after the change of state finish, so that its log line reaches the
    // observer before it is cleared.
    dt::settle();
    setLogObserver(nullptr);
    clock.advance(0.1);
    EXPECT_TRUE(support::deliveredTexts(*managerScope.manager).empty());
    EXPECT_EQ(*lines, std::vector<std::string>{"[tovo] dropped 10 received bytes that hold no packet ended by <LF>"});
}

}  // namespace
}  // namespace dunlin_device_tests
}  // namespace tovo
