/*
 * Checks the T71 scanner driver: the command chains it sends, the download and clearing of the
 * scanner's stored readings, and live readings that arrive in the middle of either. The first
 * fixture scripts the transport and moves a manual clock; the second runs the driver against a
 * simulated batch scanner on a Bluetooth LE stack. A download is a list between two ACK bytes
 * whose records become time-stamped scans, and it has to be whole before a caller may clear the
 * memory, so many tests cut, delay or pollute that list.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Platform/Testing/EnvironmentScope.hpp"
#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"
#include "Tovo/Tests/Devices/ScannerDriverTestSupport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tovo {
namespace pexor_t71_device_tests {
namespace {

using platform::Data;
using platform::Result;
using platform::Value;
using peers::ScriptedTransport;
namespace dt = platform::testing;
namespace support = testing::scanner_drivers;

const Data ack{0x06};

// Wraps a command as it appears on the wire: "B0" becomes 1B 42 30 0D. The escape stands in a
// literal of its own, so the B of a command is not drawn into the hex escape.
Data framed(const std::string& command) {
    return Data::fromString("\x1B" + command + "\r");
}

std::vector<Data> framedAll(const std::vector<std::string>& commands) {
    std::vector<Data> all;
    for (const auto& command : commands) {
        all.push_back(framed(command));
    }
    return all;
}

// 2024-01-02 03:04:05 in Tokyo, as a scan time stamp.
constexpr double tokyoStamp = 1'704'132'245.0 - Scan::referenceDateOffset;

class PexorT71DeviceTest : public ::testing::Test {
protected:
    // Settling lets received bytes become scans, and the 0.1 s then gives the post-scan queue its
    // turn to hand them to the manager. The list is the manager's whole record, so a second call
    // repeats earlier scans.
    std::vector<std::shared_ptr<Scan>> delivered() {
        dt::settle();
        clock.advance(0.1);
        std::vector<std::shared_ptr<Scan>> scans;
        for (const auto& [scan, from] : managerScope.manager->delivered) {
            scans.push_back(scan);
        }
        return scans;
    }

    std::vector<std::string> deliveredTexts() {
        delivered();
        return support::deliveredTexts(*managerScope.manager);
    }

    // Stored records carry a local time without a zone, so the zone is fixed before the driver is
    // built. Tokyo is nine hours ahead of UTC: 03:04:05 on 2 January is 18:04:05 UTC on the 1st,
    // which is 1,704,132,245 s since 1970, the number behind tokyoStamp.
    dt::EnvironmentScope zone{"TZ", "Asia/Tokyo"};
    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<ScriptedTransport> transport = ScriptedTransport::create();
    std::shared_ptr<PexorT71Device> device = Device::make<PexorT71Device>("T71-1", std::nullopt, transport);
};

// The three calls build on one another. The first turns the batch mode off through the download
// key and on again through its own key. The second has the download key alone, so the mode ends up
// off. In the third the text "yes" is ignored, and turning the download on does not bring the mode
// back.
TEST_F(PexorT71DeviceTest, TurningTheDownloadOffTurnsBatchModeOff) {
    device->setOptions({{"downloadScansOnConnect", Value(false)}, {"batchModeEnabled", Value(true)}});
    EXPECT_FALSE(device->downloadScansOnConnect());
    EXPECT_TRUE(device->batchModeEnabled) << "the download key is applied first";
    device->setOptions({{"downloadScansOnConnect", Value(false)}});
    EXPECT_FALSE(device->batchModeEnabled);
    device->setOptions({{"downloadScansOnConnect", Value(true)}, {"batchModeEnabled", Value("yes")}});
    EXPECT_TRUE(device->downloadScansOnConnect());
    EXPECT_FALSE(device->batchModeEnabled) << "a text is not a number";
    const auto options = device->options();
    EXPECT_EQ(options.at("downloadScansOnConnect"), Value(true));
    EXPECT_EQ(options.at("askToCleanScansAfterDownloading"), Value(true));
    EXPECT_EQ(options.at("keepBatchTimestamp"), Value(false));
}

struct T71SetupCase {
    std::string name;
    bool download;
    bool batch;
    std::vector<std::string> commands;
    friend void PrintTo(const T71SetupCase& c, std::ostream* os) { *os << c.name; }
};

class PexorT71DeviceSetupTest : public PexorT71DeviceTest, public ::testing::WithParamInterface<T71SetupCase> {};

TEST_P(PexorT71DeviceSetupTest, SendsTheChainOfTheBatchSettings) {
    const auto& c = GetParam();
    device->setOptions({{"downloadScansOnConnect", Value(c.download)}, {"batchModeEnabled", Value(c.batch)}});
    for (const auto& command : c.commands) {
        // Each expected command is answered by an ACK, and the test does not advance the clock, so
        // the chain has to run on answers alone.
        transport->expect(framed(command), {ack});
    }
    std::optional<Result<void>> result;
    device->setup([&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(transport->written(), framedAll(c.commands));
}

// B0, RY1BRZ1C and A0 are common to the three chains, and the batch settings decide what goes in
// before A0: the pair ]DTME+Q, ]DTME+P for batch mode, ]DTMD for a download without it, nothing
// without a download.
INSTANTIATE_TEST_SUITE_P(
    Settings, PexorT71DeviceSetupTest,
    ::testing::Values(T71SetupCase{"batch mode with download on connect", true, true,
                                   {"B0", "RY1BRZ1C", "]DTME+Q", "]DTME+P", "A0"}},
                      T71SetupCase{"download on connect without batch mode", true, false,
                                   {"B0", "RY1BRZ1C", "]DTMD", "A0"}},
                      T71SetupCase{"no download on connect", false, false, {"B0", "RY1BRZ1C", "A0"}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

TEST_F(PexorT71DeviceTest, EachCommandWaitsItsOwnTimeAndARequestQueuedMeanwhileKeepsTheLinks) {
    for (const auto& command : {"B0", "RY1BRZ1C", "A0"}) {
        transport->expectSilence(framed(command));
    }
    const Data other = Data::fromString("other");
    transport->expectSilence(other);
    std::optional<Result<void>> setupResult;
    std::optional<Result<Data>> otherResult;
    device->setup([&](Result<void> r) { setupResult = std::move(r); });
    // The test for a complete answer refuses everything, so this request can end only by its
    // time-out, which makes its waiting time visible.
    transport->send(other, [](const Data&) { return false; }, [&](Result<Data> r) { otherResult = std::move(r); });
    dt::settle();
    // B0 has a limit of its own of 0.5 s: at 0.49 s it is the one write, at 0.51 s it has given up
    // and the next request is out.
    clock.advance(0.49);
    dt::settle();
    EXPECT_EQ(transport->written().size(), 1u);
    clock.advance(0.02);
    dt::settle();
    // The other request was queued behind B0 and runs on the link's 3.0 s.
    EXPECT_EQ(transport->written().back(), other);
    // 2.9 s and then 0.2 s bracket the 3.0 s. Had the short limit of B0 stayed on the link, this
    // request would have failed long before.
    clock.advance(2.9);
    dt::settle();
    EXPECT_FALSE(otherResult.has_value());
    clock.advance(0.2);
    dt::settle();
    ASSERT_TRUE(otherResult.has_value());
    EXPECT_TRUE(TovoError::is(otherResult->error(), TovoErrorCode::deviceOperationTimeout));
    clock.advance(0.5);
    dt::settle();
    clock.advance(0.5);
    dt::settle();
    // Each command after a time-out first waits for the scanner to be quiet.
    clock.advance(0.5);
    dt::settle();
    ASSERT_TRUE(setupResult.has_value());
    EXPECT_TRUE(setupResult->has_value()) << "silent commands never fail the set-up";
    // The link's own limit is what it was; the shorter waits were for the commands alone.
    EXPECT_DOUBLE_EQ(transport->readWriteTimeout(), 3.0);
}

TEST_F(PexorT71DeviceTest, LiveFramesArePostedOnlyWhileConnected) {
    transport->push(Data::fromHex("023132030233"));
    EXPECT_TRUE(deliveredTexts().empty());
    // While not connected the driver leaves the bytes in the link's buffer, whole, and posts
    // nothing.
    EXPECT_EQ(transport->receivedData(), Data::fromHex("023132030233"));
    device->setState(ConnectionState::connected);
    // No new bytes come to trigger a delivery, so it is called by hand. 02 31 32 03 is taken as
    // "12", and 02 33, a frame without its ETX, stays in the link's buffer.
    device->transportReceiveNewData();
    EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"12"});
    EXPECT_EQ(transport->receivedData(), Data::fromHex("0233"));
}

struct T71StoredCase {
    std::string name;
    Data answer;
    bool keepTimestamp;
    std::vector<std::string> texts;
    // Absent: the moment of parsing.
    std::vector<std::optional<double>> stamps;
    friend void PrintTo(const T71StoredCase& c, std::ostream* os) { *os << c.name; }
};

class PexorT71DeviceStoredTest : public PexorT71DeviceTest, public ::testing::WithParamInterface<T71StoredCase> {};

TEST_P(PexorT71DeviceStoredTest, DownloadPostsOneTimeStampedScanPerRecord) {
    const auto& c = GetParam();
    device->keepBatchTimestamp = c.keepTimestamp;
    transport->expect(framed("+-MDLD-+"), {c.answer});
    std::optional<Result<void>> result;
    device->readScansFromDeviceMemory([&](Result<void> r) { result = std::move(r); });
    // Settling without moving the clock is enough here, so the download ends on the closing ACK
    // and not on a time-out.
    dt::settle();
    ASSERT_TRUE(result.has_value()) << "the closing ACK ends the list";
    EXPECT_TRUE(result->has_value());
    const auto scans = delivered();
    ASSERT_EQ(scans.size(), c.texts.size());
    for (size_t index = 0; index < scans.size(); ++index) {
        EXPECT_EQ(scans[index]->data(), c.texts[index]);
        if (c.stamps[index]) {
            EXPECT_DOUBLE_EQ(scans[index]->timestamp(), *c.stamps[index]);
        } else {
            EXPECT_NEAR(scans[index]->timestamp(), Scan::now(), 1.0);
        }
    }
}

// A record is barcode, comma, date and CR. The first answer is ACK, "A", comma, "2024-01-02
// 03:04:05", CR, ACK; keeping the time stamp turns the text into the barcode, a comma, a space and
// the date. An empty barcode posts nothing, an STX or LF around a barcode is stripped, and the
// closing ACK can end a record that lacks its CR. A date that does not parse still gives a scan,
// but a record without a comma ends the walk, so B is not posted.
INSTANTIATE_TEST_SUITE_P(
    Records, PexorT71DeviceStoredTest,
    ::testing::Values(
        T71StoredCase{"one record between ACKs",
                      Data::fromHex("06412C323032342D30312D30322030333A30343A30350D06"),
                      false,
                      {"A"},
                      {tokyoStamp}},
        T71StoredCase{"one record keeping its time stamp",
                      Data::fromHex("06412C323032342D30312D30322030333A30343A30350D06"),
                      true,
                      {"A, 2024-01-02 03:04:05"},
                      {tokyoStamp}},
        T71StoredCase{"an answer starting with a comma",
                      Data::fromString("\x06,2024-01-02 03:04:05\r\x06"),
                      false,
                      {},
                      {}},
        T71StoredCase{"a last record without CR",
                      Data::fromString("\x06" "A,2024-01-02 03:04:05\rB,2024-01-02 03:04:06\x06"),
                      false,
                      {"A", "B"},
                      {tokyoStamp, tokyoStamp + 1}},
        T71StoredCase{"barcodes framed by STX and LF",
                      Data::fromString("\x06\x02"
                                       "A\n,2024-01-02 03:04:05\r\nB,2024-01-02 03:04:05\r\x06"),
                      false,
                      {"A", "B"},
                      {tokyoStamp, tokyoStamp}},
        T71StoredCase{"a date out of the pattern",
                      Data::fromString("\x06"
                                       "A,yesterday\r\x06"),
                      false,
                      {"A"},
                      {std::nullopt}},
        T71StoredCase{"a record without comma ends the walk",
                      Data::fromString("\x06" "A,2024-01-02 03:04:05\rB\r\x06"),
                      false,
                      {"A"},
                      {tokyoStamp}}),
    [](const auto& info) { return dt::caseName(info.param.name); });

TEST_F(PexorT71DeviceTest, ADownloadInManyDeliveriesIsParsedWhole) {
    Data answer{0x06};
    std::vector<std::string> expected;
    for (int index = 0; index < 6; ++index) {
        expected.push_back("CODE" + std::to_string(index));
        answer.append(expected.back() + ",2024-01-02 03:04:05\r");
    }
    answer.append(uint8_t{0x06});
    std::vector<Data> chunks;
    // A record such as "CODE0,2024-01-02 03:04:05" with its CR has 26 bytes, so six of them and
    // the two ACKs make 158. Cut every 20 bytes that is eight deliveries, with cuts falling inside
    // records.
    for (size_t offset = 0; offset < answer.size(); offset += 20) {
        chunks.push_back(answer.subdata(static_cast<int64_t>(offset), 20));
    }
    // The delivery with the closing ACK is held back, so the driver has received the opening ACK
    // and 140 of the 158 bytes and must go on waiting.
    const Data last = chunks.back();
    chunks.pop_back();
    transport->expect(framed("+-MDLD-+"), chunks);
    std::optional<Result<void>> result;
    device->readScansFromDeviceMemory([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    clock.advance(0.5);
    dt::settle();
    EXPECT_FALSE(result.has_value()) << "waits for the list's closing ACK";
    transport->receive(last);
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(deliveredTexts(), expected);
    EXPECT_TRUE(transport->receivedData().empty()) << "no stored reading is left for the live path";
}

TEST_F(PexorT71DeviceTest, ADownloadStillTalkingAtItsTimeOutKeepsCollectingUntilTheScannerFallsSilent) {
    transport->expect(framed("+-MDLD-+"), {Data::fromString("\x06" "A,2024-01-02 03:04:05\r")});
    std::optional<Result<void>> result;
    device->readScansFromDeviceMemory([&](Result<void> r) { result = std::move(r); });
    dt::settle();
    // A record every 0.15 s for well past the download's time-out.
    std::vector<std::string> expected{"A"};
    // Twelve steps of 0.15 s reach 1.8 s, beyond the 1.0 s after which the silent download in the
    // next test has failed. Records that keep coming must hold the time-out off; the ACK after the
    // loop is what completes the download.
    for (int step = 0; step < 12; ++step) {
        clock.advance(0.15);
        expected.push_back("B" + std::to_string(step));
        transport->receive(Data::fromString(expected.back() + ",2024-01-02 03:04:05\r"));
        dt::settle();
        ASSERT_FALSE(result.has_value()) << "still talking after " << 0.15 * (step + 1) << " s";
    }
    transport->receive(ack);
    dt::settle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(deliveredTexts(), expected);
    EXPECT_TRUE(transport->receivedData().empty()) << "no stored reading is left for the live path";
}

TEST_F(PexorT71DeviceTest, ASilentScannerFailsDownloadAndClearWithATimeOut) {
    transport->expectSilence(framed("+-MDLD-+"));
    transport->expectSilence(framed("+-MCLR-+"));
    std::optional<Result<void>> download;
    std::optional<Result<void>> clear;
    device->readScansFromDeviceMemory([&](Result<void> r) { download = std::move(r); });
    // Asked for while the download still waits, so it queues behind it and its own time must not
    // start yet.
    device->clearScannerMemory([&](Result<void> r) { clear = std::move(r); });
    dt::settle();
    clock.advance(1.0);
    dt::settle();
    ASSERT_TRUE(download.has_value());
    EXPECT_TRUE(TovoError::is(download->error(), TovoErrorCode::deviceOperationTimeout));
    EXPECT_FALSE(clear.has_value());
    // The clear goes out once the link was quiet after the download's
    // time-out, and then has its own time.
    clock.advance(LateAnswerWait::quietTime);
    dt::settle();
    EXPECT_FALSE(clear.has_value());
    // The clear's limit counts from the moment it is sent. Had it begun when the clear was asked
    // for, the result could have been there at the checks above.
    clock.advance(PexorT71Device::commandTimeout);
    dt::settle();
    ASSERT_TRUE(clear.has_value());
    EXPECT_TRUE(TovoError::is(clear->error(), TovoErrorCode::deviceOperationTimeout));
}

TEST_F(PexorT71DeviceTest, WithoutALinkTheMemoryOperationsReportNotConnected) {
    auto unlinked = Device::make<PexorT71Device>("T71-2", std::nullopt, nullptr);
    std::vector<Result<void>> results;
    unlinked->readScansFromDeviceMemory([&](Result<void> r) { results.push_back(std::move(r)); });
    unlinked->clearScannerMemory([&](Result<void> r) { results.push_back(std::move(r)); });
    // Both calls complete before they return, as no queue is run here; the exact count also shows
    // that a completion is not called twice.
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_TRUE(TovoError::is(result.error(), TovoErrorCode::deviceNotConnected));
    }
}

TEST_F(PexorT71DeviceTest, ApplyingOptionsSwitchesBatchModeAndCompletesAtOnce) {
    device->setOptions({{"downloadScansOnConnect", Value(true)}, {"batchModeEnabled", Value(true)}});
    device->setState(ConnectionState::connected);
    // Switching batch mode on while connected sends ]DTME+P before ]DTME+Q, the reverse of the
    // order in the set-up chain.
    transport->expect(framed("]DTME+P"), {ack});
    transport->expect(framed("]DTME+Q"), {ack});
    std::optional<Result<void>> result;
    device->applyUserOptions([&](Result<void> r) { result = std::move(r); });
    // The completion does not wait for the two ACKs: the queue has not run yet, and the writes are
    // compared after settling.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(managerScope.manager->savedOptions, 1);
    dt::settle();
    EXPECT_EQ(transport->written(), framedAll({"]DTME+P", "]DTME+Q"}));
}

TEST_F(PexorT71DeviceTest, TriggersThroughTheBaseAndOffersNoConstantMode) {
    device->setState(ConnectionState::connected);
    device->triggerReading(TriggerReadType::barcode);
    dt::settle();
    EXPECT_EQ(transport->written(), std::vector<Data>{Data::fromHex("1B5A0D")});
    std::optional<Result<void>> result;
    // Completes at once with notSupported, even though the device is connected, so the caller can
    // tell a missing feature from a missing link.
    device->enableConstantMode(true, [&](Result<void> r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(TovoError::is(result->error(), TovoErrorCode::notSupported));
    EXPECT_EQ(device->endFlag, 0x03);
}

TEST_F(PexorT71DeviceTest, TheFactoryBuildsEveryModelOfTheFamilyOnceJoined) {
    for (const auto type : {DeviceType::pexorT71, DeviceType::pexorQZ8, DeviceType::pexorT79, DeviceType::pexorT74}) {
        auto built = std::dynamic_pointer_cast<PexorT71Device>(DeviceFactory::createDevice(
            std::make_shared<support::DriverFactoryInfo>(type), ScriptedTransport::create(), true));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->deviceType(), type);
    }
}

// A T71 on the simulated Bluetooth LE stack: set-up, then ten stored
// readings in 20-byte notifications, then the clear.
class PexorT71DeviceEndToEnd : public testing::BleTestFixture {
protected:
    // The driver on the peer's link, connected once its set-up has run.
    std::shared_ptr<PexorT71Device> connectScanner(peers::PexorBatchScannerPeer& peer) {
        auto link = open<PexorT71Transport>(*peer.device());
        auto device = Device::make<PexorT71Device>("T71-E2E", std::nullopt, link);
        std::optional<Result<void>> connected;
        device->connect([&](Result<void> r) { connected = std::move(r); });
        advance(0.5);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void;
        // this one returns the device even after a failure, and the callers check its state.
        EXPECT_TRUE(runUntil([&] { return connected.has_value(); }));
        EXPECT_TRUE(connected && connected->has_value()) << (connected ? connected->error().description() : "");
        // Waits for the four commands of connecting, so a caller can take a fifth in the peer's
        // list as the one it sent itself.
        EXPECT_TRUE(runUntil([&] { return peer.commands().size() == 4; }));
        return device;
    }
};

TEST_F(PexorT71DeviceEndToEnd, TenStoredReadingsArriveInNotificationsAndBecomeTimeStampedScans) {
    dt::EnvironmentScope zone("TZ", "Asia/Tokyo");
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    for (int index = 0; index < 10; ++index) {
        // The seconds run from 00 to 09. tokyoStamp stands for second 05, hence the minus 5 in the
        // comparison below: index 0 gives 03:04:00.
        peer.stored.push_back({"ITEM-" + std::to_string(index), "2024-01-02 03:04:0" + std::to_string(index)});
    }
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);
    // B0, RY1BRZ1C and A0 are the set-up chain without a download on connect; ]DTMD comes after
    // it.
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"B0", "RY1BRZ1C", "A0", "]DTMD"}));

    std::optional<Result<void>> downloaded;
    device->readScansFromDeviceMemory([&](Result<void> r) { downloaded = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return peer.commands().size() == 5; }));
    drain();
    // More than 200 bytes at 20 bytes a notification take more than ten notifications, so the
    // driver has to join them.
    EXPECT_GT(peer.storedAnswer().size(), 20u * 10);
    ASSERT_TRUE(runUntil([&] { return downloaded.has_value(); }));
    ASSERT_TRUE(downloaded->has_value());
    advance(0.1);
    const auto& delivered = managerScope.manager->delivered;
    ASSERT_EQ(delivered.size(), 10u);
    for (size_t index = 0; index < delivered.size(); ++index) {
        EXPECT_EQ(delivered[index].first->data(), "ITEM-" + std::to_string(index));
        EXPECT_DOUBLE_EQ(delivered[index].first->timestamp(), tokyoStamp - 5 + static_cast<double>(index));
    }

    std::optional<Result<void>> cleared;
    device->clearScannerMemory([&](Result<void> r) { cleared = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return cleared.has_value(); }));
    EXPECT_TRUE(cleared->has_value());
    EXPECT_TRUE(peer.stored.empty());

    // After download and clear the driver must be back on the live path: a plain frame is posted
    // as the eleventh scan.
    peer.sendFrame("LIVE");
    drain();
    advance(0.1);
    ASSERT_EQ(delivered.size(), 11u);
    EXPECT_EQ(delivered.back().first->data(), "LIVE");
}

// A long list outlasts the download's time-out: every reading still arrives.
TEST_F(PexorT71DeviceEndToEnd, FiveHundredStoredReadingsOverThreeSecondsAllBecomeScans) {
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    for (int index = 0; index < 500; ++index) {
        peer.stored.push_back({"ITEM-" + std::to_string(index), "2024-01-02 03:04:05"});
    }
    // Spreads the list over 3.0 s, so records are still coming when the download's time-out is
    // reached.
    peer.downloadSeconds = 3.0;
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);

    std::optional<Result<void>> downloaded;
    device->readScansFromDeviceMemory([&](Result<void> r) { downloaded = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return peer.commands().size() == 5; }));
    // Each step lets every notification due by then reach the driver before
    // the clock moves on.
    for (int step = 0; step < 100 && !downloaded; ++step) {
        // Up to 100 steps of 0.05 s allow 5.0 s, enough for the 3.0 s list; a download that does
        // not end by then fails at the ASSERT after the loop.
        advance(0.05);
        ASSERT_TRUE(dt::settle());
    }
    ASSERT_TRUE(downloaded.has_value());
    ASSERT_TRUE(downloaded->has_value()) << downloaded->error().description();
    advance(0.1);
    const auto& delivered = managerScope.manager->delivered;
    ASSERT_EQ(delivered.size(), 500u);
    EXPECT_EQ(delivered.front().first->data(), "ITEM-0");
    EXPECT_EQ(delivered.back().first->data(), "ITEM-499");
    EXPECT_TRUE(device->transport()->receivedData().empty());
}

// A list longer than the link's cap on an answer: every reading arrives, the
// oldest too, and nothing is left in the link's buffer.
TEST_F(PexorT71DeviceEndToEnd, AStoredListOverTheAnswerCapKeepsEveryReading) {
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    peer.notificationSize = 512;
    // 128 records with 8400 bytes of padding carry 1,075,200 bytes before dates and separators are
    // counted.
    const std::string padding(8400, 'P');
    for (int index = 0; index < 128; ++index) {
        peer.stored.push_back({std::to_string(index) + padding, "2024-01-02 03:04:05"});
    }
    // Guards the premise: if the limit grew beyond the list, the test stops here rather than
    // passing without touching the cap.
    ASSERT_GT(peer.storedAnswer().size(), ReceiveBufferBound::defaultLimit);
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);

    std::optional<Result<void>> downloaded;
    device->readScansFromDeviceMemory([&](Result<void> r) { downloaded = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return peer.commands().size() == 5; }));
    drain();
    ASSERT_TRUE(runUntil([&] { return downloaded.has_value(); }));
    ASSERT_TRUE(downloaded->has_value()) << downloaded->error().description();
    advance(0.1);
    const auto& delivered = managerScope.manager->delivered;
    ASSERT_EQ(delivered.size(), 128u);
    // The first reading is the one at risk, since a buffer that makes room by dropping its oldest
    // bytes would lose it.
    EXPECT_EQ(delivered.front().first->data(), "0" + padding);
    EXPECT_EQ(delivered.back().first->data(), "127" + padding);
    EXPECT_TRUE(device->transport()->receivedData().empty());
}

// How a link lets a download down half-way through the stored list.
enum class T71Break { notificationError, connectionLost, silence };

struct T71BreakCase {
    std::string name;
    T71Break how;
    friend void PrintTo(const T71BreakCase& c, std::ostream* os) { *os << c.name; }
};

class PexorT71DeviceBrokenDownload : public PexorT71DeviceEndToEnd,
                                     public ::testing::WithParamInterface<T71BreakCase> {};

// Half the list is no list: the download fails, posts nothing, and the
// caller that empties the memory after a download leaves it alone.
TEST_P(PexorT71DeviceBrokenDownload, FailsAndTheScannerKeepsItsReadings) {
    const auto& c = GetParam();
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    for (int index = 0; index < 10; ++index) {
        peer.stored.push_back({"ITEM-" + std::to_string(index), "2024-01-02 03:04:05"});
    }
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);
    // Taken from the full answer for the ten stored readings, so the cut lies in the middle of the
    // list and the closing ACK is not sent.
    peer.downloadCutAfter = peer.storedAnswer().size() / 2;

    std::optional<Result<void>> downloaded;
    std::optional<Result<void>> cleared;
    // Stands for a caller that empties the memory once a download succeeds. The result is copied,
    // not moved, because it is tested again for success.
    device->readScansFromDeviceMemory([&](Result<void> r) {
        downloaded = r;
        if (r) {
            device->clearScannerMemory([&](Result<void> done) { cleared = std::move(done); });
        }
    });
    ASSERT_TRUE(runUntil([&] { return peer.commands().size() == 5; }));
    drain();
    EXPECT_FALSE(downloaded.has_value());
    const platform::Error linkError("test.link", 14, "The notification failed.");
    if (c.how == T71Break::notificationError) {
        peer.failNotification(linkError);
    } else if (c.how == T71Break::connectionLost) {
        peer.device()->dropConnection();
    }
    drain();
    // The silent and the lost link end their download with the time-out, so the clock has to reach
    // it; a failed notification brings its own error, which must come through with domain and
    // code.
    advance(PexorT71Device::downloadTimeout);
    ASSERT_TRUE(runUntil([&] { return downloaded.has_value(); }));
    ASSERT_FALSE(downloaded->has_value()) << "half the list passed for the whole";
    if (c.how == T71Break::notificationError) {
        EXPECT_EQ(downloaded->error().domain(), linkError.domain());
        EXPECT_EQ(downloaded->error().code(), linkError.code());
    } else {
        EXPECT_TRUE(TovoError::is(downloaded->error(), TovoErrorCode::deviceOperationTimeout))
            << downloaded->error().description();
    }
    advance(1.0);
    EXPECT_FALSE(cleared.has_value());
    EXPECT_EQ(std::count(peer.commands().begin(), peer.commands().end(), "+-MCLR-+"), 0);
    EXPECT_EQ(peer.stored.size(), 10u);
    EXPECT_TRUE(managerScope.manager->delivered.empty()) << "nothing of a list cut short is posted";
    if (c.how == T71Break::connectionLost) {
        return;
    }

    // The next download over the same link gets the whole list.
    peer.downloadCutAfter.reset();
    // Emptied so that the wait below sees the new result and not the old failure.
    downloaded.reset();
    device->readScansFromDeviceMemory([&](Result<void> r) { downloaded = std::move(r); });
    // It goes out once the link was quiet after the timed-out one.
    drain();
    advance(LateAnswerWait::quietTime);
    ASSERT_TRUE(runUntil([&] { return downloaded.has_value(); }));
    ASSERT_TRUE(downloaded->has_value()) << downloaded->error().description();
    advance(0.1);
    // Exactly ten: records left over from the broken half would make it more.
    ASSERT_EQ(managerScope.manager->delivered.size(), 10u);
    EXPECT_EQ(managerScope.manager->delivered.back().first->data(), "ITEM-9");
}

INSTANTIATE_TEST_SUITE_P(Breaks, PexorT71DeviceBrokenDownload,
                         ::testing::Values(T71BreakCase{"a notification error", T71Break::notificationError},
                                           T71BreakCase{"the link lost", T71Break::connectionLost},
                                           T71BreakCase{"the scanner falling silent", T71Break::silence}),
                         [](const auto& info) { return dt::caseName(info.param.name); });

struct T71StrayCase {
    std::string name;
    std::vector<std::string> stored;
    // Sent in front of the stored-readings answer.
    std::string before;
    size_t notificationSize;
    // The bytes told as dropped in front of the list.
    size_t stray;
    friend void PrintTo(const T71StrayCase& c, std::ostream* os) { *os << c.name; }
};

class PexorT71DeviceStrayBytes : public PexorT71DeviceEndToEnd, public ::testing::WithParamInterface<T71StrayCase> {};

// Bytes in front of the stored list, a late ACK of an earlier command among
// them, never pass for the list: the download posts every stored reading,
// and only then does the clear that follows it empty the memory.
TEST_P(PexorT71DeviceStrayBytes, NeverPassForTheListAndTheClearAfterItLosesNothing) {
    const auto& c = GetParam();
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    for (const auto& barcode : c.stored) {
        peer.stored.push_back({barcode, "2024-01-02 03:04:05"});
    }
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);
    peer.notificationSize = c.notificationSize;
    // Set after connecting, because it acts on the next answer, which must be the download's and
    // not one of the set-up's. Offset 0 puts the bytes in front of the opening ACK.
    peer.insertIntoNextAnswer = peers::PexorBatchScannerPeer::Insert{0, Data::fromString(c.before)};

    std::optional<Result<void>> downloaded;
    std::optional<Result<void>> cleared;
    // If stray bytes passed for the list, this caller would clear the memory and the stored
    // readings would be lost; comparing the delivered texts with the stored ones exposes that.
    device->readScansFromDeviceMemory([&](Result<void> r) {
        downloaded = r;
        if (r) {
            device->clearScannerMemory([&](Result<void> done) { cleared = std::move(done); });
        }
    });
    ASSERT_TRUE(runUntil([&] { return peer.commands().size() == 5; }));
    drain();
    if (c.stored.empty()) {
        // Every notification has reached the driver.
        ASSERT_TRUE(dt::settle());
        EXPECT_FALSE(downloaded.has_value()) << "two ACKs may be a late one and the list's opening one";
        // For an empty list the time-out is what settles it: with nothing after the ACKs the
        // download ends in success and posts nothing.
        advance(PexorT71Device::downloadTimeout);
    }
    ASSERT_TRUE(runUntil([&] { return downloaded.has_value(); }));
    ASSERT_TRUE(downloaded->has_value()) << downloaded->error().description();
    ASSERT_TRUE(runUntil([&] { return cleared.has_value(); }));
    EXPECT_TRUE(cleared->has_value());
    advance(0.1);
    EXPECT_EQ(support::deliveredTexts(*managerScope.manager), c.stored);
    EXPECT_TRUE(peer.stored.empty());
    EXPECT_TRUE(device->transport()->receivedData().empty());
    std::vector<std::string> told;
    for (const auto& line : logs()) {
        if (line.find("in front of the stored list") != std::string::npos) {
            told.push_back(line);
        }
    }
    // One line with the total, even when the stray bytes came a byte at a time, and no line when
    // there was nothing to drop.
    EXPECT_EQ(told, c.stray > 0 ? std::vector<std::string>{"[tovo] dropped " + std::to_string(c.stray) +
                                                           " received bytes in front of the stored list"}
                                : std::vector<std::string>{});
}

// The opening ACK is the last one before the first record, and what precedes it is dropped. A late
// ACK followed by ACK and S1 gives one stray byte, two late ACKs give two, and "junk" with its CR
// gives five. With an empty list, three ACKs mean one stray, since two belong to the list. A
// notification size of 1 checks a front when no two bytes arrive together.
INSTANTIATE_TEST_SUITE_P(
    Fronts, PexorT71DeviceStrayBytes,
    ::testing::Values(T71StrayCase{"a stray byte", {"S1", "S2"}, "\x15", 20, 1},
                      T71StrayCase{"stray text, a byte a notification", {"S1", "S2"}, "junk", 1, 4},
                      T71StrayCase{"stray text ended by CR", {"S1", "S2"}, "junk\r", 20, 5},
                      T71StrayCase{"a late ACK", {"S1", "S2"}, "\x06", 20, 1},
                      T71StrayCase{"a late ACK, a byte a notification", {"S1", "S2"}, "\x06", 1, 1},
                      T71StrayCase{"two late ACKs", {"S1"}, "\x06\x06", 20, 2},
                      T71StrayCase{"an empty list", {}, "", 20, 0},
                      T71StrayCase{"a late ACK and an empty list", {}, "\x06", 1, 1},
                      T71StrayCase{"stray text and an empty list", {}, "junk", 20, 4}),
    [](const auto& info) { return dt::caseName(info.param.name); });

struct T71LiveCase {
    std::string name;
    // The stored-readings command, else the clear.
    bool download;
    // Sent before the command: the start of a reading.
    std::string before;
    // The rest of the reading, sent this many bytes into the answer.
    size_t at;
    std::string inserted;
    size_t notificationSize;
    friend void PrintTo(const T71LiveCase& c, std::ostream* os) { *os << c.name; }
};

class PexorT71DeviceLiveReading : public PexorT71DeviceEndToEnd, public ::testing::WithParamInterface<T71LiveCase> {};

// A reading the scanner makes while a memory command waits is posted once,
// whole, and the command completes with its own answer.
TEST_P(PexorT71DeviceLiveReading, IsPostedAndTheCommandGetsItsOwnAnswer) {
    const auto& c = GetParam();
    testing::TestManagerScope managerScope;
    peers::PexorBatchScannerPeer peer(world);
    peer.stored = {{"S1", "2024-01-02 03:04:05"}, {"S2", "2024-01-02 03:04:06"}};
    auto device = connectScanner(peer);
    ASSERT_EQ(device->state(), ConnectionState::connected);
    peer.notificationSize = c.notificationSize;
    // The STX and the first letters reach the driver before the command goes out, so the command
    // starts with a reading half received.
    if (!c.before.empty()) {
        peer.sendRaw(Data::fromString(c.before));
        drain();
    }
    peer.insertIntoNextAnswer = peers::PexorBatchScannerPeer::Insert{c.at, Data::fromString(c.inserted)};

    std::optional<Result<void>> result;
    const auto done = [&](Result<void> r) { result = std::move(r); };
    if (c.download) {
        device->readScansFromDeviceMemory(done);
    } else {
        device->clearScannerMemory(done);
    }
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value()) << result->error().description();
    advance(0.1);
    std::vector<std::string> stored;
    // Live and stored scans are sorted apart because the live one's place among the records
    // differs from case to case.
    size_t live = 0;
    for (const auto& [scan, from] : managerScope.manager->delivered) {
        if (scan->data() == "LIVE") {
            ++live;
        } else {
            stored.push_back(scan->data().value_or("<none>"));
        }
    }
    EXPECT_EQ(live, 1u);
    EXPECT_EQ(stored, (c.download ? std::vector<std::string>{"S1", "S2"} : std::vector<std::string>{}));
    // A clear has to empty the scanner and a download alone must not.
    EXPECT_EQ(peer.stored.empty(), !c.download);
    EXPECT_TRUE(device->transport()->receivedData().empty());
}

// A command times out and its ACK comes only once the clear after it was
// asked for: the late ACK is dropped, and the clear, which the scanner never
// answers, fails with a time-out instead of passing for done.
TEST_F(PexorT71DeviceTest, ALateAckOfATimedOutCommandNeverAnswersTheNextCommand) {
    std::vector<std::string> told;
    setLogObserver([&told](std::string_view line) {
        if (line.find("late answer") != std::string_view::npos) {
            told.emplace_back(line);
        }
    });
    transport->expectSilence(framed("B0"));
    transport->expectSilence(framed("+-MCLR-+"));
    std::optional<Result<Data>> first;
    device->sendCommand("B0", PexorT71Device::commandTimeout, [&](Result<Data> r) { first = std::move(r); });
    dt::settle();
    clock.advance(PexorT71Device::commandTimeout);
    dt::settle();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    std::optional<Result<void>> cleared;
    device->clearScannerMemory([&](Result<void> r) { cleared = std::move(r); });
    dt::settle();
    // The clear has been asked for but is still held back by the quiet wait when the ACK of B0
    // turns up.
    clock.advance(0.1);
    transport->push(ack);
    dt::settle();
    for (int step = 0; step < 40 && !cleared; ++step) {
        clock.advance(0.1);
        dt::settle();
    }
    setLogObserver(nullptr);
    ASSERT_TRUE(cleared.has_value());
    ASSERT_FALSE(cleared->has_value()) << "the late ACK passed for the clear's answer";
    EXPECT_TRUE(TovoError::is(cleared->error(), TovoErrorCode::deviceOperationTimeout));
    EXPECT_EQ(transport->written(), framedAll({"B0", "+-MCLR-+"}));
    EXPECT_EQ(told, std::vector<std::string>{"[tovo] late answer dropped: 1 bytes"});
    EXPECT_TRUE(transport->receivedData().empty());
}

// An offset larger than the answer can be, for a reading that follows it.
constexpr size_t afterTheAnswer = std::numeric_limits<size_t>::max();

// The offset counts bytes of the answer. The clear's answer is one ACK, so 0 is before it and 1
// after it. In the download the opening ACK takes 1 byte and "S1,2024-01-02 03:04:05" with its CR
// takes 23, so 24 lies between the records and 5 lies inside the first date, behind its first
// digit. Where the reading begins before the command, 02 LI is sent early and VE 03 completes it
// at the front of the answer.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PexorT71DeviceLiveReading,
    ::testing::Values(
        T71LiveCase{"clear, the reading before its ACK", false, "", 0, "\x02LIVE\x03", 20},
        T71LiveCase{"clear, the reading after its ACK", false, "", 1, "\x02LIVE\x03", 20},
        T71LiveCase{"clear, one byte a notification, the reading first", false, "", 0, "\x02LIVE\x03", 1},
        T71LiveCase{"clear, one byte a notification, the ACK first", false, "", 1, "\x02LIVE\x03", 1},
        T71LiveCase{"clear, the reading begun before the command", false, "\x02LI", 0, "VE\x03", 20},
        T71LiveCase{"download, the reading before the list", true, "", 0, "\x02LIVE\x03", 20},
        T71LiveCase{"download, the reading inside a record", true, "", 5, "\x02LIVE\x03", 7},
        T71LiveCase{"download, the reading between two records", true, "", 24, "\x02LIVE\x03", 20},
        T71LiveCase{"download, the reading after the list", true, "", afterTheAnswer, "\x02LIVE\x03", 20},
        T71LiveCase{"download, the reading begun before the command", true, "\x02LI", 0, "VE\x03", 3}),
    [](const auto& info) { return dt::caseName(info.param.name); });

}  // namespace
}  // namespace pexor_t71_device_tests
}  // namespace tovo
