/*
 * Tests three drivers for animal tag and barcode readers against simulated accessories. An
 * accessory is reached through a session on a simulated stack; the peer object answers what the
 * driver writes whenever it is pumped, and sends readings of its own. The fixture opens the link,
 * runs the driver's connection on a manual clock and collects the scans that reach the test
 * manager. Separate table tests check how packets are cut out of a byte buffer, without any link.
 */
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Accessory/AllflexReaderPeer.hpp"
#include "Tovo/Peers/Accessory/SRS2StickPeer.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

namespace tovo::testing {
namespace animal_id_reader_tests {
namespace {

using platform::Data;
using peers::AllflexReaderPeer;
using peers::SocketMobileScannerPeer;
namespace dt = platform::testing;

struct PacketCase {
    const char* name;
    Data bytes;
    std::vector<std::string> barcodes;
    // What must stay in the buffer afterwards: the start of a packet that is not yet whole, or
    // nothing.
    Data rest;
    friend void PrintTo(const PacketCase& row, std::ostream* os) { *os << row.name; }
};

class SocketMobileDevicePackets : public ::testing::TestWithParam<PacketCase> {};

// The parser takes the found packets out of the buffer it is given, so it works on a copy and both
// its result and the remainder are checked.
TEST_P(SocketMobileDevicePackets, AreCutOutOfTheBuffer) {
    Data bytes = GetParam().bytes;
    EXPECT_EQ(SocketMobileDevice::barcodes(bytes), GetParam().barcodes);
    EXPECT_EQ(bytes, GetParam().rest);
}

// The first byte counts what follows the first two: 8 = three bytes, "ABC" and two closing bytes,
// which makes ten bytes in all.
const Data abc = Data::fromHex("08F3000000414243" "0000");

Data joined(std::initializer_list<Data> parts) {
    Data all;
    for (const auto& part : parts) {
        all.append(part);
    }
    return all;
}

// A start is a length of at least 6 followed by F3; bytes that cannot be one are dropped until the
// next that can. So 08 F1 is skipped and the closing 08 F3 is kept as a possible start. Length 6
// calls for eight bytes: the shortest packet has them and gives "A", while the seven bytes of
// "emptyBarcode" are kept as a packet still waiting for its end.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SocketMobileDevicePackets,
    ::testing::Values(
        PacketCase{"onePacket", abc, {"ABC"}, {}},
        PacketCase{"aPacketNotYetWholeWaits", abc.subdata(0, 7), {}, abc.subdata(0, 7)},
        PacketCase{"aStrayByteBeforeAPacketIsDropped", joined({Data{0x41}, abc}), {"ABC"}, {}},
        PacketCase{"twoPacketsInOneDelivery", joined({abc, SocketMobileScannerPeer::packet("4006381333931")}),
                   {"ABC", "4006381333931"}, {}},
        PacketCase{"aPacketAndTheStartOfTheNext", joined({abc, abc.subdata(0, 3)}), {"ABC"}, abc.subdata(0, 3)},
        PacketCase{"wrongMarkerIsDroppedUpToTheNextStart", Data::fromHex("08F1000000414243000008F3"), {},
                   Data::fromHex("08F3")},
        PacketCase{"lengthBelowSixCannotStart", Data::fromHex("05F300000001"), {}, {}},
        PacketCase{"emptyBarcode", Data::fromHex("06F30000000000"), {}, Data::fromHex("06F30000000000")},
        PacketCase{"shortestPacket", Data::fromHex("06F3000000410000"), {"A"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Accessories on a simulated stack, each reached through its own session.
class AnimalIdReaderTest : public ::testing::Test {
protected:
    // The stack and the declared protocols are set before any peer or transport is created, as the
    // tests create those in their own bodies.
    void SetUp() override {
        platform::AccessoryStack::setCurrent(stack);
        platform::AccessoryStack::setDeclaredProtocols(
            std::vector<std::string>{"com.tru-test.scp", "com.allflex-europe.gprplus_110", "com.allflex-europe.lpr",
                                     "com.socketmobile.chs"});
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
    }
    // Devices are disconnected and the main queue drained while the simulated stack is still
    // current, so leftover work meets the same surroundings as the test did. The log observer
    // holds this fixture and has to be gone before it is destroyed.
    void TearDown() override {
        for (const auto& device : devices) {
            device->disconnect(nullptr);
        }
        devices.clear();
        dt::drainMainQueue();
        setLogObserver(nullptr);
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    }

    bool logged(std::string_view text) {
        std::lock_guard lock(linesMutex);
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != line.npos; });
    }

    // Opens the accessory's session and starts the driver's connection over
    // it; `connected` gets the outcome.
    template <class D>
    std::shared_ptr<D> startConnecting(peers::AccessoryPeer& peer, std::optional<platform::Result<void>>& connected) {
        // The session is opened and waited for first, then the driver's connection is started. The
        // caller keeps `connected` alive, since it is filled in later; on return it may still be
        // empty.
        auto transport = MFiTransport::create(peer.accessory());
        EXPECT_NE(transport, nullptr);
        auto device = Device::make<D>(peer.accessory().name, std::nullopt, transport);
        device->serialNumber = peer.accessory().serialNumber;
        devices.push_back(device);
        std::optional<platform::Result<void>> opened;
        transport->connect([&](platform::Result<void> result) { opened = result; });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return opened.has_value(); }));
        device->connect([&connected](platform::Result<void> result) { connected = result; });
        // Lets the 0.5 s start of the connect sequence pass, after which the driver's own set-up
        // can run.
        clock.advance(0.5);
        return device;
    }

    // The whole connection, while the accessory answers.
    template <class D>
    std::shared_ptr<D> connect(peers::AccessoryPeer& peer) {
        std::optional<platform::Result<void>> connected;
        auto device = startConnecting<D>(peer, connected);
        // The peer answers only when pumped, so it is pumped on each check; otherwise a driver
        // that asks something would wait for an answer that never comes.
        EXPECT_TRUE(dt::runMainQueueUntil([&] {
            peer.pump();
            return connected.has_value();
        }));
        EXPECT_TRUE(connected && connected->has_value());
        return device;
    }

    // Waits until the count of delivered scans reaches `count`.
    std::vector<std::string> scans(size_t count) {
        // The clock moves 0.1 s on each check because scans are posted by a timed queue. The
        // result holds the scans since the start of the test, so counts add up from call to call.
        // If too few arrive the list is simply shorter, and the caller's comparison fails.
        dt::runMainQueueUntil([&] {
            clock.advance(0.1);
            return scope.manager->delivered.size() >= count;
        });
        std::vector<std::string> texts;
        for (const auto& [scan, device] : scope.manager->delivered) {
            texts.push_back(scan->data().value_or(""));
        }
        return texts;
    }

    dt::ManualClockScope clock;
    TestManagerScope scope;
    std::shared_ptr<platform::SimulatedAccessoryStack> stack = std::make_shared<platform::SimulatedAccessoryStack>();
    // Kept so that TearDown can disconnect the devices even when a test stopped halfway.
    std::vector<std::shared_ptr<Device>> devices;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

// The reader is asked "id" and its answer UNITID(GPR+), together with the serial number 1234,
// makes the new name. Being asked also sets the link's time-out to the identification time-out.
TEST_F(AnimalIdReaderTest, AGprPlusReaderIsNamedAfterItsIdentification) {
    AllflexReaderPeer peer(stack, 7, AllflexReaderPeer::Model::gprPlus, "1234");
    auto reader = connect<AllflexDevice>(peer);
    EXPECT_TRUE(reader->isGprplus110);
    EXPECT_EQ(peer.received(), Data::fromString("id\r\n"));
    EXPECT_EQ(reader->name(), "Global Pocket Reader™ Plus (1234)");
    EXPECT_EQ(reader->transport()->readWriteTimeout(), AllflexDevice::identificationTimeout);
    // The buffer begins with the echoed request, so the identification has to be found behind it
    // and not at the start.
    EXPECT_TRUE(logged("[tovo] self.readBuffer = id[CR][CR][LF]UNITID(GPR+)[CR][LF]"));

    peer.readTag("982 000123456789");
    EXPECT_EQ(scans(1), std::vector<std::string>{"982 000123456789"});
}

// Identification is optional. An unknown unit or no answer leaves the accessory's own name "GPR+",
// and the connection succeeds in both cases.
TEST_F(AnimalIdReaderTest, AnUnknownOrMissingIdentificationKeepsTheName) {
    AllflexReaderPeer other(stack, 8, AllflexReaderPeer::Model::gprPlus);
    other.identification = "UNITID(XYZ)";
    EXPECT_EQ(connect<AllflexDevice>(other)->name(), "GPR+");

    AllflexReaderPeer silent(stack, 9, AllflexReaderPeer::Model::gprPlus);
    silent.answersIdentification = false;
    std::optional<platform::Result<void>> connected;
    auto reader = startConnecting<AllflexDevice>(silent, connected);
    // The clock may move only once the request has arrived, so that the 0.8 s below run out on the
    // missing answer.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        silent.pump();
        return silent.received() == Data::fromString("id\r\n");
    }));
    EXPECT_FALSE(connected.has_value());
    clock.advance(0.8);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return connected.has_value(); }));
    EXPECT_TRUE(connected->has_value()) << "the reader works without its identification";
    EXPECT_EQ(reader->name(), "GPR+");
}

// The other model needs no identification: no bytes are written and the time-out stays at 3.0 s.
TEST_F(AnimalIdReaderTest, AnLprReaderIsAskedNothing) {
    AllflexReaderPeer peer(stack, 3, AllflexReaderPeer::Model::lpr);
    auto reader = connect<AllflexDevice>(peer);
    EXPECT_FALSE(reader->isGprplus110);
    // Gives anything still queued the chance to reach the peer before its received bytes are
    // checked for being empty.
    dt::drainMainQueue();
    peer.pump();
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(reader->transport()->readWriteTimeout(), 3.0);
}

TEST_F(AnimalIdReaderTest, AStickReaderAnswersFasterAndPostsItsLines) {
    peers::SRS2StickPeer peer(stack, 4);
    auto stick = connect<SRS2Device>(peer);
    EXPECT_EQ(stick->transport()->readWriteTimeout(), SRS2Device::readWriteTimeout);
    EXPECT_FALSE(stick->canPromptScanFiltering());
    peer.readTag("940110000123456");
    EXPECT_EQ(scans(1), std::vector<std::string>{"940110000123456"});
}

// Follows one buffer through a split packet, a stray byte and two packets in one delivery. The ten
// bytes of "ABC" come as 7 and 3: the first part stays in the buffer and posts nothing, the second
// completes the reading.
TEST_F(AnimalIdReaderTest, SocketMobilePacketsArePostedHoweverTheyArrive) {
    SocketMobileScannerPeer peer(stack, 5);
    auto scanner = connect<SocketMobileDevice>(peer);
    const auto packet = SocketMobileScannerPeer::packet("ABC");

    peer.send(packet.subdata(0, 7));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return scanner->transport()->receivedData().size() == 7; }));
    // With a count of 0 this moves the clock a step and returns what is there, which shows that
    // the partial packet was not posted.
    EXPECT_TRUE(scans(0).empty());
    peer.send(packet.subdata(7, 3));
    EXPECT_EQ(scans(1), std::vector<std::string>{"ABC"});

    // A byte that cannot start a packet is dropped, and the barcode behind it is read as usual.
    peer.send(Data{0x7E});
    peer.scan("4006381333931");
    EXPECT_EQ(scans(2), (std::vector<std::string>{"ABC", "4006381333931"}));

    peer.scanTogether({"ONE", "TWO"});
    EXPECT_EQ(scans(4), (std::vector<std::string>{"ABC", "4006381333931", "ONE", "TWO"}));
    EXPECT_TRUE(scanner->transport()->receivedData().empty());
}

// Needs neither stack nor connection: type and trigger questions are answered without a link. The
// stick's shorter time-out of 1.0 s is already on the link once the device is made.
TEST(AnimalIdReaderDrivers, KnowTheirTypesAndOfferNoTrigger) {
    auto transport = peers::ScriptedTransport::create();
    auto stick = Device::make<SRS2Device>("SRS2", std::nullopt, transport);
    EXPECT_EQ(stick->deviceType(), DeviceType::srs2StickReader);
    EXPECT_EQ(transport->readWriteTimeout(), 1.0);
    EXPECT_FALSE(stick->supportsTriggerOptions());
    auto reader = Device::make<AllflexDevice>("LPR", std::nullopt, nullptr);
    EXPECT_EQ(reader->deviceType(), DeviceType::allflex);
    EXPECT_FALSE(reader->canTriggerReading(TriggerReadType::barcode));
    auto scanner = Device::make<SocketMobileDevice>("CHS", std::nullopt, nullptr);
    EXPECT_EQ(scanner->deviceType(), DeviceType::socketMobile);
    EXPECT_FALSE(scanner->canTriggerReading(TriggerReadType::barcode));
}

}  // namespace
}  // namespace animal_id_reader_tests
}  // namespace tovo::testing
