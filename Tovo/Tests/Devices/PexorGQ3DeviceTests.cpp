/*
 * Drives the GQ3 scanner driver with bytes as a scanner would send them and checks the texts it
 * posts, the acknowledgements it writes and how its set-up commands end. The fixture joins a
 * driver to a scripted transport: a test pushes bytes or scripts answers, turns the main queue,
 * moves a manual clock, then reads the manager and the transport's list of writes. Time-outs and
 * the post-scan queue depend on that clock, so a test must advance it and settle the queue before
 * it looks. The last tests talk to a simulated scanner on a pseudo-terminal.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ4Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace pexor_gq3_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

// Serves in both directions: the driver writes this lone byte for an arrival, and the scanner
// sends it as the answer to a set-up command.
const Data ack{0x06};

class PexorGQ3DeviceTest : public ::testing::Test {
protected:
    // Drains first so that pushed bytes reach the driver and their texts enter the post-scan
    // queue; the 0.1 s then gives that queue its turn. Without the advance, texts still queued
    // would be missed.
    std::vector<std::string> postedTexts() {
        dt::drainMainQueue();
        clock.advance(0.1);
        return support::deliveredTexts(*managerScope.manager);
    }

    // Compares whole writes, so a command that happens to contain 06 does not count. Settling
    // first lets writes still queued reach the transport's list.
    size_t acknowledgements() const {
        dt::settle();
        size_t count = 0;
        for (const auto& bytes : transport->written()) {
            count += bytes == ack ? 1 : 0;
        }
        return count;
    }

    // Runs a set-up to its end without knowing how many commands stay silent. A round settles
    // first and moves the clock only if there is no result yet, so a chain that completes on
    // answers alone costs no clock time; four rounds, at most 4.0 s, bound a set-up that hangs.
    Result<void> runSetup() {
        std::optional<Result<void>> result;
        device->setup([&](Result<void> r) { result = std::move(r); });
        // Each silent command costs the scanner's 1.0 s answer time.
        for (int step = 0; step < 4 && !result; ++step) {
            dt::settle();
            if (!result) {
                clock.advance(1.0);
            }
        }
        dt::settle();
        // A set-up that did not complete becomes an error here, so the caller's check fails
        // instead of an empty optional being read.
        return result.value_or(std::unexpected(platform::Error("test", 0, "no completion")));
    }

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<PexorGQ3Device> device = Device::make<PexorGQ3Device>("GQ3-1", std::nullopt, transport);
};

struct GQ3ReceiveCase {
    std::string name;
    std::vector<Data> arrivals;
    std::vector<std::string> posted;
    Data rest;
    friend void PrintTo(const GQ3ReceiveCase& c, std::ostream* os) { *os << c.name; }
};

class PexorGQ3DeviceReceiveTest : public PexorGQ3DeviceTest, public ::testing::WithParamInterface<GQ3ReceiveCase> {};

TEST_P(PexorGQ3DeviceReceiveTest, CutsReadingsAndAcknowledgesEveryArrival) {
    const auto& c = GetParam();
    // A tag is set beforehand so that the null check below can fail: the empty frame has to clear
    // it, not merely leave it unset.
    device->currentTag = Scan::withBarcode("earlier");
    for (const auto& bytes : c.arrivals) {
        transport->push(bytes);
        dt::drainMainQueue();
    }
    EXPECT_EQ(postedTexts(), c.posted);
    EXPECT_EQ(device->pendingBytes(), c.rest);
    // One acknowledgement per arrival, not per reading: "ABC" split over two arrivals gets two,
    // while two lines in one arrival share one.
    EXPECT_EQ(acknowledgements(), c.arrivals.size());
    if (c.posted.empty()) {
        EXPECT_EQ(device->currentTag, nullptr);
    } else {
        ASSERT_NE(device->currentTag, nullptr);
        EXPECT_EQ(device->currentTag->data(), c.posted.back());
    }
}

// STX (02) and ETX (03) enclose a frame, and outside a frame CR (0D) ends a line. So 02 41 42 43
// 03 02 44 45 gives "ABC" and leaves 02 44 45 waiting for its ETX, whereas in 31 0D 02 41 0D 42 03
// the second CR lies inside a frame and stays in its text. Spaces in the hex texts do not count:
// "0241034 20D" is 02 41 03 42 0D. The byte FF cannot occur in UTF-8, so that frame posts the
// fixed message.
INSTANTIATE_TEST_SUITE_P(
    Frames, PexorGQ3DeviceReceiveTest,
    ::testing::Values(
        GQ3ReceiveCase{"a frame and the start of the next", {Data::fromHex("024142430302 4445")}, {"ABC"},
                       Data::fromHex("024445")},
        GQ3ReceiveCase{"a line ended by CR", {Data::fromHex("4142430D")}, {"ABC"}, Data()},
        GQ3ReceiveCase{"a frame and a line after it in one arrival", {Data::fromHex("0241034 20D")}, {"A", "B"},
                       Data()},
        GQ3ReceiveCase{"a line and a frame after it in one arrival", {Data::fromHex("310D 024103")}, {"1", "A"},
                       Data()},
        GQ3ReceiveCase{"lines between frames and a frame begun",
                       {Data::fromHex("024103 310D 320D 024203 330D 0243")}, {"A", "1", "2", "B", "3"},
                       Data::fromHex("0243")},
        GQ3ReceiveCase{"a line held, then a frame", {Data::fromHex("31"), Data::fromHex("0D 024103")}, {"1", "A"},
                       Data()},
        GQ3ReceiveCase{"a CR inside a frame stays in it", {Data::fromHex("310D 02410D4203")}, {"1", "A\rB"},
                       Data()},
        GQ3ReceiveCase{"an empty frame clears the current tag", {Data::fromHex("0203")}, {}, Data()},
        GQ3ReceiveCase{"a byte FF under UTF-8 is an encoding issue", {Data::fromHex("02FF03")},
                       {"Data encoding issue"}, Data()},
        GQ3ReceiveCase{"a frame split over two arrivals", {Data::fromHex("024142"), Data::fromHex("4303")}, {"ABC"},
                       Data()},
        GQ3ReceiveCase{"two lines in one arrival", {Data::fromHex("310D320D")}, {"1", "2"}, Data()}),
    [](const auto& info) { return dt::caseName(info.param.name); });

// How the bytes of a reading begun (its STX came, its ETX never) go.
enum class GQ3ReadingGone { linkEnds, boundDrops, takenRaw };

struct GQ3ReadingGoneCase {
    std::string name;
    GQ3ReadingGone how;
    friend void PrintTo(const GQ3ReadingGoneCase& c, std::ostream* os) { *os << c.name; }
};

class PexorGQ3DeviceReadingGone : public PexorGQ3DeviceTest,
                                  public ::testing::WithParamInterface<GQ3ReadingGoneCase> {};

// Once a begun reading's bytes are gone, the next command's first bytes are
// its answer, not the end of that reading.
TEST_P(PexorGQ3DeviceReadingGone, LeavesTheNextCommandItsAnswer) {
    const auto& c = GetParam();
    device->setState(ConnectionState::connected);
    if (c.how == GQ3ReadingGone::boundDrops) {
        // Two arrivals, each within the link's cap, past the driver's.
        Data reading{0x02};
        // With a limit of L bytes, half plus one is sent twice and the STX comes on top: at least
        // L + 2 bytes in total, whether L is even or odd, while one part alone is about half the
        // limit.
        reading.append(std::string(ReceiveBufferBound::defaultLimit / 2 + 1, 'A'));
        transport->push(reading);
        dt::drainMainQueue();
        transport->push(Data::fromString(std::string(ReceiveBufferBound::defaultLimit / 2 + 1, 'A')));
    } else if (c.how == GQ3ReadingGone::takenRaw) {
        // Parsing is switched off between the arrival and its delivery.
        transport->setReceivedData(Data::fromString("\x02"
                                                    "AB"));
        // The bytes already lie in the link's buffer and the delivery is called by hand on the
        // next line, so the driver meets them with parsing off.
        device->setShouldParseForScans(false);
        device->transportReceiveNewData();
    } else {
        // The literal is split because a hex escape takes in the hex digits that follow it:
        // "\x02AB" would be one escape, not STX, A and B.
        transport->push(Data::fromString("\x02"
                                         "AB"));
    }
    dt::drainMainQueue();
    if (c.how == GQ3ReadingGone::linkEnds) {
        // The begun reading has reached the driver by now, so ending the connection has something
        // to discard. The same transport is attached again to keep one script and one list of
        // writes.
        device->cancelConnection();
        device->setTransport(transport);
        device->setState(ConnectionState::connected);
    }
    device->setShouldParseForScans(true);
    EXPECT_TRUE(device->pendingBytes().empty());

    const Data version = Data::fromHex("1B52593142525A31430D");
    transport->expect(version, {Data::fromString("Ver. = 1.2 BT:V3b x\r")});
    std::optional<Result<Data>> result;
    // Accepts the first non-empty buffer, so the command succeeds as soon as it is shown a byte.
    // If the driver still waited for an ETX, it would keep the answer to itself and the result
    // would stay empty.
    device->sendCommand(version, [](const Data& answer) { return !answer.empty(); },
                        [&](Result<Data> r) { result = std::move(r); });
    dt::settle();
    ASSERT_TRUE(result.has_value()) << "the answer passed for the end of a reading";
    ASSERT_TRUE(result->has_value()) << result->error().description();
    EXPECT_EQ(*result, Data::fromString("Ver. = 1.2 BT:V3b x\r"));
    EXPECT_TRUE(postedTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, PexorGQ3DeviceReadingGone,
                         ::testing::Values(GQ3ReadingGoneCase{"the link ends", GQ3ReadingGone::linkEnds},
                                           GQ3ReadingGoneCase{"the bound drops it", GQ3ReadingGone::boundDrops},
                                           GQ3ReadingGoneCase{"taken raw", GQ3ReadingGone::takenRaw}),
                         [](const auto& info) { return dt::caseName(info.param.name); });

TEST_F(PexorGQ3DeviceTest, BytesGoRawToTheManagerWhenNotParsed) {
    device->setShouldParseForScans(false);
    transport->setReceivedData(Data::fromHex("024103"));
    device->transportReceiveNewData();
    EXPECT_EQ(managerScope.manager->newTransportData, std::vector<Data>{Data::fromHex("024103")});
    EXPECT_TRUE(device->pendingBytes().empty());
    EXPECT_TRUE(postedTexts().empty());
}

// The script fixes the order: the set-up command ESC [XP5 stays silent, the fallback ESC BPS gets
// an ACK, and the version query ESC RY1BRZ1C is answered. From that answer the word after "BT:" is
// kept, V3b, without the x behind it. An empty script at the end shows that the three commands
// were sent.
TEST_F(PexorGQ3DeviceTest, ASilentSetUpCommandIsFollowedByTheFallbackAndTheVersionIsRead) {
    transport->expectSilence(Data::fromHex("1B5B5850350D"));
    transport->expect(Data::fromHex("1B4250530D"), {ack});
    transport->expect(Data::fromHex("1B52593142525A31430D"), {Data::fromString("Ver. = 1.2 BT:V3b x\r")});
    ASSERT_TRUE(runSetup().has_value());
    EXPECT_EQ(device->firmwareVersion, "V3b");
    EXPECT_EQ(transport->pendingSteps(), 0u);
    EXPECT_DOUBLE_EQ(transport->readWriteTimeout(), 1.0);
}

// The set-up command times out and its ACK comes once the fallback after it
// was asked for: the late ACK is dropped, and the fallback, which the scanner
// never answers, times out instead of passing for answered.
TEST_F(PexorGQ3DeviceTest, ALateAckOfATimedOutCommandNeverAnswersTheNextCommand) {
    // Log lines in the order they came. Responses and errors are cut to their prefix, as their
    // wording does not matter here; the late-answer line stays whole because it holds the byte
    // count.
    std::vector<std::string> told;
    setLogObserver([&told](std::string_view line) {
        for (const std::string_view kind : {"[tovo] late answer", "[tovo] response", "[tovo] error"}) {
            if (line.starts_with(kind)) {
                told.emplace_back(kind);
                if (kind == "[tovo] late answer") {
                    told.back() = line;
                }
            }
        }
    });
    transport->expectSilence(Data::fromHex("1B5B5850350D"));
    transport->expectSilence(Data::fromHex("1B4250530D"));
    transport->expect(Data::fromHex("1B52593142525A31430D"), {Data::fromString("Ver. = 1.2 BT:V3b x\r")});
    std::optional<Result<void>> result;
    device->setup([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    // Ends the 1.0 s of the set-up command. The fallback has then been asked for but waits for the
    // scanner to fall quiet, and the ACK pushed 0.1 s later falls into that wait.
    clock.advance(1.0);
    dt::settle();
    clock.advance(0.1);
    transport->push(ack);
    for (int step = 0; step < 60 && !result; ++step) {
        dt::settle();
        clock.advance(0.1);
    }
    dt::settle();
    // The observer refers to a local vector, so it is removed before the first ASSERT, which
    // returns from the test when it fails.
    setLogObserver(nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(device->firmwareVersion, "V3b");
    EXPECT_EQ(transport->pendingSteps(), 0u);
    // One error for the set-up command, the dropped ACK, one error for the fallback, then the
    // version's response. Had the ACK answered the fallback, the second error would be missing.
    EXPECT_EQ(told, (std::vector<std::string>{"[tovo] error", "[tovo] late answer dropped: 1 bytes", "[tovo] error",
                                              "[tovo] response"}))
        << "the fallback must time out, not take the set-up command's ACK";
    EXPECT_TRUE(device->pendingBytes().empty());
}

// The answer's bytes, never taken for it, reach the reading path at the
// time-out: they are the version's late answer, not a barcode; a reading
// behind it is posted.
TEST_F(PexorGQ3DeviceTest, AVersionAnswerWithoutBluetoothPartTimesOutAndSetUpStillSucceeds) {
    std::vector<std::string> dropped;
    setLogObserver([&dropped](std::string_view line) {
        if (line.starts_with("[tovo] late answer dropped")) {
            dropped.emplace_back(line);
        }
    });
    transport->expect(Data::fromHex("1B5B5850350D"), {ack});
    transport->expect(Data::fromHex("1B52593142525A31430D"), {Data::fromString("Ver. = 1.2\r")});
    std::optional<Result<void>> result;
    device->setup([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    // 0.99 s and then 0.02 s bracket the 1.0 s limit: still waiting at 0.99, over at 1.01. The
    // time-out costs the firmware version, which stays empty, but not the set-up.
    clock.advance(0.99);
    dt::settle();
    EXPECT_FALSE(result.has_value()) << "the query waits for its 1.0 s";
    clock.advance(0.02);
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(device->firmwareVersion, std::nullopt);
    // Sent after the dropped answer, to show that dropping stops there: "Ver. = 1.2" and its CR
    // are the 11 bytes logged, and 4711 is posted as an ordinary line.
    transport->push(Data::fromString("4711\r"));
    dt::settle();
    // The post-scan queue's turn.
    clock.advance(0.1);
    dt::settle();
    setLogObserver(nullptr);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), std::vector<std::string>{"4711"});
    EXPECT_EQ(dropped, std::vector<std::string>{"[tovo] late answer dropped: 11 bytes"});
}

TEST_F(PexorGQ3DeviceTest, VersionPatternTakesTheWordAfterBT) {
    transport->expect(Data::fromHex("1B5B5850350D"), {ack});
    transport->expect(Data::fromHex("1B52593142525A31430D"), {Data::fromString("ver. = 7 bt:ab12-c\r")});
    ASSERT_TRUE(runSetup().has_value());
    EXPECT_EQ(device->firmwareVersion, "ab12") << "case-insensitive, up to the word boundary";
}

struct GQ3ConstantCase {
    bool on;
    std::vector<Data> written;
};

class PexorGQ3DeviceConstantTest : public PexorGQ3DeviceTest, public ::testing::WithParamInterface<GQ3ConstantCase> {};

// The completion is checked before the queue is settled, because the call must report success
// without waiting for it. isConstantModeEnabled tells the state of the device, while
// constantReadMode is the stored option and keeps its value.
TEST_P(PexorGQ3DeviceConstantTest, SendsTheTwoCommandsOfTheMode) {
    device->setState(ConnectionState::connected);
    std::optional<Result<void>> result;
    device->enableConstantMode(GetParam().on, [&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value()) << "completes at once";
    EXPECT_TRUE(result->has_value());
    dt::settle();
    EXPECT_EQ(transport->written(), GetParam().written);
    EXPECT_EQ(device->isConstantModeEnabled(), GetParam().on);
    EXPECT_FALSE(device->constantReadMode) << "the user's choice is not changed";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PexorGQ3DeviceConstantTest,
    ::testing::Values(GQ3ConstantCase{true, {Data::fromHex("1B5331594D0D"), Data::fromHex("1B5A0D")}},
                      GQ3ConstantCase{false, {Data::fromHex("1B533059320D"), Data::fromHex("1B590D")}}),
    [](const auto& info) { return std::string(info.param.on ? "On" : "Off"); });

TEST_F(PexorGQ3DeviceTest, ConstantModeWhileDisconnectedFailsAndSendsNothing) {
    std::optional<Result<void>> result;
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::deviceNotConnected));
    dt::settle();
    EXPECT_TRUE(transport->written().empty());
    EXPECT_FALSE(device->isConstantModeEnabled());
}

// The option is set first, and applyUserOptions turns it into the two commands for constant mode
// on. In contrast to enableConstantMode, the completion comes after the queue has run, hence the
// check for no result before settling.
TEST_F(PexorGQ3DeviceTest, ApplyingOptionsPushesConstantModeAndSavesTheOptions) {
    device->setOptions({{"constantReadMode", Value(true)}});
    device->setState(ConnectionState::connected);
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "completes on a later turn of the main queue";
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(transport->written(), (std::vector<Data>{Data::fromHex("1B5331594D0D"), Data::fromHex("1B5A0D")}));
    EXPECT_TRUE(device->isConstantModeEnabled());
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
}

// The text "true" is ignored and leaves the option at false, whereas the integer 1 switches it on.
// It is handed back as the boolean true, not as the 1 that was set.
TEST_F(PexorGQ3DeviceTest, OptionsTakeTheConstantModeOnlyAsANumber) {
    device->setOptions({{"constantReadMode", Value("true")}});
    EXPECT_FALSE(device->constantReadMode);
    device->setOptions({{"constantReadMode", Value(int64_t{1})}});
    EXPECT_TRUE(device->constantReadMode);
    EXPECT_EQ(device->options().at("constantReadMode"), Value(true));
}

TEST_F(PexorGQ3DeviceTest, TheFactoryBuildsBothModelsOnceJoined) {
    for (const auto type : {DeviceType::pexorGQ3, DeviceType::pexorGQ4}) {
        auto built = DeviceFactory::createDevice(std::make_shared<support::DriverFactoryInfo>(type),
                                                 ScriptedTransport::create(), true);
        // This cast succeeds for both types because the GQ4 driver is a GQ3 driver too, so the
        // loop can check what they share; telling them apart needs the cast to PexorGQ4Device at
        // the end.
        auto gq3 = std::dynamic_pointer_cast<PexorGQ3Device>(built);
        ASSERT_NE(gq3, nullptr);
        EXPECT_EQ(gq3->deviceType(), type);
        EXPECT_EQ(gq3->triggerCommand->data(), Data::fromHex("1B5A0D"));
        EXPECT_FALSE(gq3->supportsTriggerOptions());
        EXPECT_TRUE(gq3->supportsConstantReadMode());
    }
    const auto gq4 = DeviceFactory::createDevice(std::make_shared<support::DriverFactoryInfo>(DeviceType::pexorGQ4),
                                                 ScriptedTransport::create(), true);
    EXPECT_NE(std::dynamic_pointer_cast<PexorGQ4Device>(gq4), nullptr);
}

// The whole road over a pseudo-terminal: set-up with version, ACKs and
// readings out of the post-scan queue.
TEST(PexorGQ3DeviceEndToEnd, AScannerOnASerialPortConnectsAndDeliversItsReadings) {
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::PexorTriggerScannerPeer peer;
    auto link = SerialPortTransport::create(peer.slavePath());
    ASSERT_NE(link, nullptr);
    auto device = Device::make<PexorGQ3Device>(peer.slavePath(), std::nullopt, link);
    const auto connected = support::openAndConnect(link, device, clock);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    EXPECT_EQ(device->firmwareVersion, "V3b");
    // Connected with the defaults applied: constant mode off.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.commands().size() >= 4; }));
    // The peer records commands without their ESC and CR. No fallback BPS appears, since the
    // set-up command was answered; S0Y2 and Y are the pair that switches constant mode off.
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"[XP5", "RY1BRZ1C", "S0Y2", "Y"}));

    peer.sendFrame("4711");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.acknowledgements() >= 1; }));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag != nullptr; }));
    peer.send(Data::fromHex("024142"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.acknowledgements() >= 2; }));
    // A serial port may join two writes into one read, so the rest of the frame is held back until
    // the driver has taken in the first part. An acknowledgement arrives although no reading is
    // complete.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !device->pendingBytes().empty(); }));
    peer.send(Data::fromHex("4303"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.acknowledgements() >= 3; }));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag->data() == "ABC"; }));
    peer.sendLine("0815");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.acknowledgements() >= 4; }));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag->data() == "0815"; }));
    // Three readings but four acknowledgements, as ABC took two arrivals. The texts reach the
    // manager once the clock gives the post-scan queue its turn.
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), (std::vector<std::string>{"4711", "ABC", "0815"}));
    EXPECT_EQ(peer.acknowledgements(), 4);
    support::closeLink(link);
}

struct GQ3LiveCase {
    std::string name;
    // The scanner's writes in answer to the set-up command.
    std::vector<Data> setupAnswer;
    std::string versionAnswer;
    // Whether the set-up command gets an answer of its own.
    bool answered;
    friend void PrintTo(const GQ3LiveCase& c, std::ostream* os) { *os << c.name; }
};

class PexorGQ3DeviceLiveReading : public ::testing::TestWithParam<GQ3LiveCase> {};

// A reading the scanner makes while a set-up command waits is posted once,
// whole; the command takes only its own answer, or times out without one.
TEST_P(PexorGQ3DeviceLiveReading, IsPostedAndTheSetUpTakesOnlyItsOwnAnswer) {
    const auto& c = GetParam();
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    peers::PexorTriggerScannerPeer::Settings settings;
    settings.setupAnswer = c.setupAnswer;
    settings.versionAnswer = c.versionAnswer;
    peers::PexorTriggerScannerPeer peer(settings);
    auto link = SerialPortTransport::create(peer.slavePath());
    ASSERT_NE(link, nullptr);
    auto device = Device::make<PexorGQ3Device>(peer.slavePath(), std::nullopt, link);
    std::optional<Result<void>> opened;
    link->connect([&](Result<void> r) { opened = std::move(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value()) << opened->error().description();

    std::optional<Result<void>> connected;
    device->connect([&](Result<void> r) { connected = std::move(r); });
    // Half a second is less than the 1.0 s a command waits, so this step cannot time out the
    // set-up command. A longer one could turn an answered case into a timed-out one.
    clock.advance(0.5);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return device->currentTag && device->currentTag->data() == "LIVE"; }));
    if (!c.answered) {
        EXPECT_FALSE(connected.has_value());
        clock.advance(1.0);
        // The fallback goes out once the scanner has been quiet after the
        // time-out.
        ASSERT_TRUE(dt::settle());
        clock.advance(LateAnswerWait::quietTime);
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(connected->has_value()) << connected->error().description();
    EXPECT_EQ(device->firmwareVersion, "V3b");
    const std::vector<std::string> setup =
        c.answered ? std::vector<std::string>{"[XP5", "RY1BRZ1C"} : std::vector<std::string>{"[XP5", "BPS", "RY1BRZ1C"};
    // Connected with the defaults applied: constant mode off.
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return peer.commands().size() >= setup.size() + 2; }));
    const auto commands = peer.commands();
    ASSERT_GE(commands.size(), setup.size());
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(setup.size())),
              setup)
        << (c.answered ? "the reading passed for no answer" : "the reading passed for the answer");
    clock.advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), std::vector<std::string>{"LIVE"});
    support::closeLink(link);
}

// The cases put the frame 02 LIVE 03 before, after and in the same write as the ACK, and once cut
// in two: in "VE" 03 06 the 03 closes the reading begun by the earlier write and the 06 is the
// command's answer. Without an ACK the fallback BPS has to appear. In the last case the version
// must be read from behind the reading's ETX.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PexorGQ3DeviceLiveReading,
    ::testing::Values(
        GQ3LiveCase{"the reading before the ACK", {Data::fromString("\x02LIVE\x03"), ack}, "Ver. = 1.2 BT:V3b x", true},
        GQ3LiveCase{"the reading and the ACK in one write",
                    {Data::fromString("\x02LIVE\x03\x06")},
                    "Ver. = 1.2 BT:V3b x",
                    true},
        GQ3LiveCase{"the ACK and the reading in one write",
                    {Data::fromString("\x06\x02LIVE\x03")},
                    "Ver. = 1.2 BT:V3b x",
                    true},
        GQ3LiveCase{"the reading cut, the ACK after its end",
                    {Data::fromString("\x02LI"), Data::fromString("VE\x03\x06")},
                    "Ver. = 1.2 BT:V3b x",
                    true},
        GQ3LiveCase{"the reading and no ACK", {Data::fromString("\x02LIVE\x03")}, "Ver. = 1.2 BT:V3b x", false},
        GQ3LiveCase{"the reading before the version answer", {ack}, "\x02LIVE\x03Ver. = 1.2 BT:V3b x", true}),
    [](const auto& info) { return dt::caseName(info.param.name); });

}  // namespace
}  // namespace pexor_gq3_device_tests
}  // namespace tovo
