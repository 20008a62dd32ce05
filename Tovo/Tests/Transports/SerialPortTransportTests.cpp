/*
 * Exercises a serial transport, and the device built on it, against a peer holding the other end
 * of a pseudo-terminal, so real bytes cross a real terminal line. Each fixture installs a
 * recording manager as the shared delegate, and the device tests check the scans and
 * disconnections that end up there. Completions are mostly awaited by running the main queue until
 * a predicate holds, while results of applyOptions are read right after the call. The device
 * fixture extends the transport one: the transport connects first, then the device wraps it. Later
 * tests cover bytes caught by a close, an unplugged peer, and more input than the receive buffer's
 * cap.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

using platform::Data;
using platform::Value;
using namespace tovo;
namespace dt = platform::testing;

namespace {

// Stands in for the device manager: records disconnections and delivered
// scans.
class RecordingManager : public DeviceManagerDelegate {
public:
    // The callback captures the raw this pointer, so the queue must not post once the manager is
    // gone. A scan without data is recorded as an empty string, which still counts as an entry in
    // scans.
    std::shared_ptr<PostScanQueue> queue = PostScanQueue::create([this](const auto& scan, const auto&) {
        scans.push_back(scan->data().value_or(""));
    });
    // A plain vector without a lock, unlike the atomic counter below, so appends must not overlap
    // with the predicates and checks that read it.
    std::vector<std::string> scans;
    std::atomic<int> disconnections = 0;

    std::shared_ptr<PostScanQueue> scanQueue() override { return queue; }
    void deviceDidDisconnect(const std::shared_ptr<Device>&) override { ++disconnections; }
};

// Members are built in declaration order, and the transport needs the peer's slave path, so peer
// has to stay declared before transport. GoogleTest makes a new fixture for each test, so no
// option or connection state carries over between them.
class SerialPortTransportTest : public ::testing::Test {
protected:
    void SetUp() override { DeviceManagerDelegate::setShared(manager); }
    void TearDown() override {
        // A test may already have reset the transport. One that is merely disconnected, or was
        // never connected, still goes through disconnect here, so the completion counts whatever
        // its result.
        if (transport) {
            bool closed = false;
            transport->disconnect([&](platform::Result<void>) { closed = true; });
            // The completion writes to a local through a reference, so the wait keeps that local
            // alive until the call has come.
            dt::runMainQueueUntil([&] { return closed; });
        }
        DeviceManagerDelegate::setShared(nullptr);
        // Runs what is still queued while the fixture's members exist, since tasks left over could
        // otherwise reach into the next test.
        dt::drainMainQueue();
    }

    // A failed ASSERT returns from this helper only, not from the test that called it, so the test
    // body goes on after a failed connection.
    void connect() {
        std::optional<platform::Result<void>> result;
        transport->connect([&](platform::Result<void> r) { result = r; });
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error().description();
    }

    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    peers::SerialScannerPeer peer;
    std::shared_ptr<SerialPortTransport> transport = SerialPortTransport::create(peer.slavePath());
};

TEST_F(SerialPortTransportTest, AFreshTransportHasTheSevenDefaultOptions) {
    ASSERT_TRUE(transport);
    // Compares the whole dictionary, so an extra or missing key fails as well as a changed value.
    // The modem lines are booleans, the other five 64-bit integers.
    EXPECT_EQ(transport->options(), (Value::Dictionary{{"portBaudRate", Value(int64_t{9600})},
                                                       {"portDataBits", Value(int64_t{8})},
                                                       {"portParity", Value(int64_t{0})},
                                                       {"portStopBits", Value(int64_t{1})},
                                                       {"portFlowControl", Value(int64_t{0})},
                                                       {"modemLineDTR", Value(false)},
                                                       {"modemLineRTS", Value(false)}}));
    EXPECT_EQ(transport->identifier(), DeviceIdentifier::serial(peer.slavePath()));
    // A path that does not exist gives a null transport at creation, not an error later at
    // connect.
    EXPECT_FALSE(SerialPortTransport::create("/nonexistent/tty"));
}

TEST_F(SerialPortTransportTest, OptionsTakeNumbersOnly) {
    // Mixes good and bad values in one call: the text "7" is not converted, so data bits stay at
    // 8, and parity 5 ends as none, while the baud rate, flow control 4 and the boolean for RTS
    // from the same call are taken.
    transport->setOptions({{"portBaudRate", Value(int64_t{19200})},
                           {"portDataBits", Value("7")},
                           {"portParity", Value(int64_t{5})},
                           {"portFlowControl", Value(int64_t{4})},
                           {"modemLineRTS", Value(true)}});
    EXPECT_EQ(transport->portBaudRate.load(), 19200);
    EXPECT_EQ(transport->portDataBits.load(), 8);
    EXPECT_EQ(transport->portParity.load(), SerialPortParity::none);
    EXPECT_EQ(transport->portFlowControl.load().rawValue, 4);
    EXPECT_TRUE(transport->modemLineRTS.load());
    // Parity 2 is accepted, so the none above came from the value 5 and not from the key being
    // ignored.
    transport->setOptions({{"portParity", Value(int64_t{2})}});
    EXPECT_EQ(transport->portParity.load(), SerialPortParity::even);
}

// One row of the table: the first three values are set on the transport, the other three are
// expected on the port after applying.
struct Clamp {
    int64_t baud, dataBits, stopBits;
    int expectedBaud, expectedDataBits, expectedStopBits;
};

class SerialPortClampTest : public SerialPortTransportTest, public ::testing::WithParamInterface<Clamp> {};

TEST_P(SerialPortClampTest, OutOfRangeSettingsAreReplacedWhenApplied) {
    const auto& c = GetParam();
    // Written straight to the fields, so the values get past setOptions and only applyOptions can
    // correct them.
    transport->portBaudRate = c.baud;
    transport->portDataBits = c.dataBits;
    transport->portStopBits = c.stopBits;
    bool done = false;
    // The port is closed and nothing runs the main queue, so done is true only if the completion
    // came successfully before applyOptions returned.
    transport->applyOptions([&](platform::Result<void> result) { done = result.has_value(); });
    EXPECT_TRUE(done);
    const auto& port = *transport->serialPort();
    EXPECT_EQ(port.myBaudRate.load(), c.expectedBaud);
    EXPECT_EQ(port.myDataBits.load(), c.expectedDataBits);
    EXPECT_EQ(port.myStopBits.load(), c.expectedStopBits);
}

// Baud 10000 goes down to 9600 and 8400 up to it, while 30 and 500000 land on 50 and 230400. Nine
// data bits become 7, not 8, and three stop bits become 1, yet zero stop bits pass unchanged. The
// last row is valid throughout and must come out as it went in.
INSTANTIATE_TEST_SUITE_P(Values, SerialPortClampTest,
                         ::testing::Values(Clamp{10000, 9, 3, 9600, 7, 1}, Clamp{8400, 8, 1, 9600, 8, 1},
                                           Clamp{30, 5, 0, 50, 5, 0}, Clamp{500000, 6, 2, 230400, 6, 2},
                                           Clamp{19200, 7, 1, 19200, 7, 1}),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores; the first row gives
                             // Baud10000With9DataBitsAnd3StopBits.
                             const auto& c = info.param;
                             return "Baud" + std::to_string(c.baud) + "With" + std::to_string(c.dataBits) + "DataBitsAnd" +
                                    std::to_string(c.stopBits) + "StopBits";
                         });

TEST_F(SerialPortTransportTest, ASettingTheOpenPortRefusesIsReportedAndTheRestStillApplies) {
    connect();
    // A pseudo-terminal keeps 8 data bits and says so.
    transport->portDataBits = 7;
    // The good half of the request: the refused data bits must not keep the new speed from
    // reaching the terminal.
    transport->portBaudRate = 115200;
    std::optional<platform::Result<void>> result;
    transport->applyOptions([&](platform::Result<void> r) { result = r; });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code(), EINVAL);
    // Asks the terminal itself through the descriptor, because the port's own fields would only
    // show what was requested.
    termios settings{};
    ASSERT_EQ(::tcgetattr(transport->serialPort()->fileDescriptor(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B115200));
}

TEST_F(SerialPortTransportTest, OptionsSetWhileClosedTakeEffectAtOpening) {
    transport->setOptions({{"portBaudRate", Value(int64_t{115200})}});
    transport->applyOptions(nullptr);
    // With no descriptor to configure yet, the port just remembers the speed; the terminal is
    // checked after connect.
    EXPECT_EQ(transport->serialPort()->myBaudRate.load(), 115200);
    connect();
    termios settings{};
    ASSERT_EQ(::tcgetattr(transport->serialPort()->fileDescriptor(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B115200));
}

TEST_F(SerialPortTransportTest, AFlowControlChangeReopensTheOpenPortAndDropsTheModemLines) {
    transport->modemLineRTS = true;
    transport->modemLineDTR = true;
    connect();
    EXPECT_TRUE(transport->serialPort()->rts.load());
    transport->portFlowControl = SerialPortFlowControl{SerialPortFlowControl::rtscts};
    transport->applyOptions(nullptr);
    // Both lines are already down when applyOptions returns, before the main queue runs, whereas
    // the reopening has to be waited for.
    EXPECT_FALSE(transport->serialPort()->rts.load());
    EXPECT_FALSE(transport->serialPort()->dtr.load());
    // The port was open before the change, so isOpen alone could hold at once; pairing it with the
    // new flow control value makes the wait cover the reopening.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        return transport->serialPort()->myFlowControl.load().rawValue == SerialPortFlowControl::rtscts &&
               transport->serialPort()->isOpen();
    }));
    // Still a working line after the reopening.
    std::optional<platform::Result<Data>> sent;
    transport->send(Data::fromString("X"), nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(sent->has_value());
    EXPECT_EQ(peer.read(1), Data::fromString("X"));
}

TEST_F(SerialPortTransportTest, RequestsWithoutACheckEndOnceWrittenAndCheckedOnesTakeTheAnswer) {
    connect();
    std::optional<platform::Result<Data>> plain;
    // With a null check there is nothing to match an answer against, so the request succeeds with
    // empty data once its bytes are out.
    transport->send(Data::fromString("T\r"), nullptr, [&](platform::Result<Data> r) { plain = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return plain.has_value(); }));
    ASSERT_TRUE(plain->has_value());
    EXPECT_TRUE((*plain)->empty());
    EXPECT_EQ(peer.read(2), Data::fromString("T\r"));

    std::optional<platform::Result<Data>> checked;
    // The request stays pending until the check accepts what has come in; "1.0\r" passes because
    // of its final carriage return.
    transport->send(
        Data::fromString("V\r"), [](const Data& answer) { return answer.contains("\r"); },
        [&](platform::Result<Data> r) { checked = r; });
    // Reading the request first makes sure it has gone out before the peer answers.
    EXPECT_EQ(peer.read(2), Data::fromString("V\r"));
    peer.write(Data::fromString("1.0\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return checked.has_value(); }));
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ(**checked, Data::fromString("1.0\r"));
    // The answer was handed to the request and taken out of the buffer, so it cannot be read again
    // as later input.
    EXPECT_TRUE(transport->receivedData().empty());
}

TEST_F(SerialPortTransportTest, AFailedOpenReportsThePosixErrorAndKeepsTheState) {
    // A second port on the same path holds the terminal, so the transport's open meets EBUSY.
    auto holder = SerialPort::create(peer.slavePath());
    holder->open();
    std::optional<platform::Result<void>> result;
    transport->connect([&](platform::Result<void> r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code(), EBUSY);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    holder->close();
    dt::runMainQueueUntil([&] { return !holder->isOpen(); });
}

TEST_F(SerialPortTransportTest, WritingAfterDisconnectFailsNotConnected) {
    connect();
    bool closed = false;
    transport->disconnect([&](platform::Result<void> r) { closed = r.has_value(); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed; }));
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    std::optional<platform::Result<Data>> sent;
    // The transport still accepts the call after closing and reports the failure through the
    // completion.
    transport->send(Data{1}, nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    ASSERT_FALSE(sent->has_value());
    EXPECT_EQ(sent->error().code(), static_cast<int64_t>(TovoErrorCode::deviceNotConnected));
}

// Reads the port made before it closed reach the main queue after the link's
// end: their bytes are told with their count, never taken into the closed
// link's buffer.
TEST_F(SerialPortTransportTest, BytesReadBeforeTheCloseThatArriveAfterItAreTold) {
    connect();
    // The observer owns a share of the counter, so it stays valid even if a failed assertion
    // leaves the test before the observer is removed.
    auto told = std::make_shared<std::atomic<size_t>>(0);
    setLogObserver([told](std::string_view line) {
        constexpr std::string_view front = "[tovo] dropped ";
        constexpr std::string_view back = " received bytes that came as the link closed";
        // The count is the text between the two fixed parts, "5" for five bytes. Counts are added
        // up, so bytes dropped over several log lines still give the right total.
        if (line.starts_with(front) && line.ends_with(back)) {
            *told += std::stoul(std::string(line.substr(front.size(), line.size() - front.size() - back.size())));
        }
    });
    peer.write(Data::fromString("4711\r"));
    // Read by the port's thread, the delivery still queued on the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps instead of running the main queue, which would deliver the bytes and undo the
    // situation under test. "4711\r" is five bytes, and a timeout shows up in the assertion after
    // the loop.
    while (transport->serialPort()->bytesInFlight() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(transport->serialPort()->bytesInFlight(), 5u);
    bool closed = false;
    transport->disconnect([&](platform::Result<void>) { closed = true; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return closed; }));
    // Lets the late delivery run, and be logged, before the observer goes and the count is read.
    dt::drainMainQueue();
    setLogObserver(nullptr);
    EXPECT_EQ(told->load(), 5u);
    EXPECT_TRUE(transport->receivedData().empty());
}

// The device lets its transport go in this completion while the list reads
// the device on the main queue: it must run there, not on the port's thread.
TEST_F(SerialPortTransportTest, ADisconnectCompletesOnTheMainQueue) {
    connect();
    // Empty until the completion runs, so "not called yet" stays distinct from "called on another
    // thread".
    std::optional<bool> onMain;
    transport->disconnect([&](platform::Result<void>) { onMain = platform::DispatchQueue::isMainThread(); });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return onMain.has_value(); }));
    EXPECT_TRUE(*onMain);
    transport.reset();
}

class GenericSerialDeviceTest : public SerialPortTransportTest {
protected:
    void connectDevice() {
        connect();
        // The device shares the transport with the fixture, so tests can look at the link beneath
        // it.
        device = Device::make<Device>("Generic Serial", std::optional<std::string>("Generic Serial"), transport);
        std::optional<platform::Result<void>> result;
        device->connect([&](platform::Result<void> r) { result = r; });
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error().description();
    }
    std::shared_ptr<Device> device;
};

TEST_F(GenericSerialDeviceTest, ABarcodeTypedOnThePortArrivesAsOneScan) {
    connectDevice();
    peer.typeBarcode("0123456789012");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !manager->scans.empty(); }));
    // Equality with a single entry rules out a barcode split over several scans as well as an end
    // byte left in the text.
    EXPECT_EQ(manager->scans, std::vector<std::string>{"0123456789012"});
}

TEST_F(GenericSerialDeviceTest, UnpluggingThePortDisconnectsTheDevice) {
    connectDevice();
    peer.unplug();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->disconnections.load() > 0; }));
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return !transport->serialPort()->isOpen(); }));
    // Checked only after the port has closed, so a second report made during the closing would be
    // counted too.
    EXPECT_EQ(manager->disconnections.load(), 1);
}

// A peer that never sends the end byte must neither stall the next scan nor
// fill the log folder with copies of its bytes.
TEST_F(GenericSerialDeviceTest, APeerThatNeverEndsAFrameDoesNotStallTheNextScanNorFillTheLog) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folderTemplate[] = "/tmp/silent-peer-logs-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder(folderTemplate);
    auto logger = std::make_shared<kx::SimpleLogger>(folder);
    // Installed before the device connects, so that logging from the connection onwards counts
    // towards the size.
    kx::setSharedLogger(logger);
    connectDevice();

    // One and a half times the cap, so the run must overflow the buffer before its end byte comes.
    constexpr size_t payloadSize = 3 * Device::receiveBufferLimit / 2;
    Data payload(std::vector<uint8_t>(payloadSize, 'A'));
    payload.append(std::string_view("\rTAIL\r"));
    // The pty holds only a few KiB: the peer writes while the main queue reads.
    std::thread writer([&] { peer.write(payload); });
    const bool tailArrived = dt::runMainQueueUntil([&] { return !manager->scans.empty(); }, 20.0);
    // Joined before any assertion can return early: destroying a joinable thread ends the process,
    // and the thread uses payload by reference.
    writer.join();
    // Buffered lines must be on disk, or the sizes summed below would be too small.
    logger->flushCurrentFile();
    kx::setSharedLogger(nullptr);

    ASSERT_TRUE(tailArrived);
    // The run past the cap went whole, none of it posted.
    EXPECT_EQ(manager->scans, std::vector<std::string>{"TAIL"});
    uintmax_t logBytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            logBytes += entry.file_size();
        }
    }
    // Half the payload is three quarters of the cap, so even one full copy of the run in the log
    // would fail.
    EXPECT_LT(logBytes, payloadSize / 2) << "log folder: " << logBytes << " bytes";
    logger.reset();
    std::filesystem::remove_all(folder);
}

// The main thread falls far behind a fast link: more than the receive
// buffer's cap of complete barcodes waits for the device at once, then a run
// of bytes without an end byte longer than the cap, then one more barcode.
TEST_F(GenericSerialDeviceTest, ABacklogOfCompleteBarcodesLargerThanTheCapArrivesWholeAndAnEndlessRunStaysBounded) {
    connectDevice();
    // Goes over the real line first, proving the path works and leaving scans non-empty, which the
    // later calls to back() depend on.
    peer.typeBarcode("4711");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->scans.size() == 1; }));

    std::vector<std::string> expected;
    Data payload;
    // Stops at the first size above one and a quarter times the cap. Each entry takes 41 bytes, 40
    // digits and the end byte.
    while (payload.size() <= Device::receiveBufferLimit + Device::receiveBufferLimit / 4) {
        std::string barcode = std::to_string(expected.size());
        // Number 12 becomes 38 zeros followed by 12. Each barcode differs, so a lost, repeated or
        // swapped one shows up in the comparison.
        barcode.insert(0, 40 - barcode.size(), '0');
        payload.append(std::string_view(barcode));
        payload.append(uint8_t{'\r'});
        expected.push_back(std::move(barcode));
    }
    constexpr size_t runSize = 2 * Device::receiveBufferLimit;
    payload.append(Data(std::vector<uint8_t>(runSize, 'A')));
    payload.append(std::string_view("\rTAIL\r"));
    // The chunks reach the link one after the other with nothing draining
    // the main queue in between, as when the main thread lags behind a link
    // that reads ahead (a serial port stops at a quarter of a megabyte, other
    // links do not): the device reads them all in one go afterwards.
    constexpr size_t chunk = 16 * 1024;
    for (size_t at = 0; at < payload.size(); at += chunk) {
        // Handed directly to the transport, past the port and its limit on reading ahead; the last
        // chunk is cut to what remains.
        transport->receive(payload.subdata(static_cast<int64_t>(at), static_cast<int64_t>(std::min(chunk, payload.size() - at))));
    }
    // The two extra scans are the opening "4711" and the closing "TAIL".
    const size_t total = expected.size() + 2;
    const bool tailArrived = dt::runMainQueueUntil([&] { return manager->scans.back() == "TAIL"; }, 120.0);
    ASSERT_TRUE(tailArrived);

    // Must stay an assertion that stops the test: the comparison below walks scans by the length
    // of expected and would run off the end of a shorter list.
    ASSERT_EQ(manager->scans.size(), total);
    EXPECT_EQ(manager->scans.front(), "4711");
    // Starts one entry in to skip "4711", so index i of expected lines up with index i + 1 of
    // scans.
    const auto [wanted, got] = std::mismatch(expected.begin(), expected.end(), manager->scans.begin() + 1);
    EXPECT_EQ(wanted, expected.end()) << "scan " << (wanted - expected.begin()) << " is " << *got;
    // The run past the cap went whole, none of it posted.
    EXPECT_EQ(manager->scans[total - 2], expected.back());
    EXPECT_EQ(manager->scans.back(), "TAIL");
    EXPECT_TRUE(transport->receivedData().empty());
}

} // namespace
