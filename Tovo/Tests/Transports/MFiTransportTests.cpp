/*
 * Runs MFiTransport against a SimulatedAccessoryStack, whose far end is a descriptor that the
 * tests read and write in the accessory's place. SetUp installs the stack, the declared protocols
 * and a log observer as process-wide state, and TearDown takes them away again so that no test
 * inherits them. Failures to create a transport are told apart by the log lines they leave,
 * because create() itself returns just an empty pointer. The data tests go through the fixture's
 * connect() and then run the main queue to move bytes.
 */
#include "Platform/AccessoryStack/AccessorySession.hpp"
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include "Tovo/Peers/Accessory/SRS2StickPeer.hpp"
#include "Tovo/Tests/SendQueueGate.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

using platform::Accessory;
using platform::Data;
using namespace tovo;
namespace dt = platform::testing;

namespace {

class MFiTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack->attach(accessory);
        platform::AccessoryStack::setCurrent(stack);
        // The capitals differ on purpose from the accessory's own strings, so every match in these
        // tests depends on ignoring case.
        platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"COM.Carrowin.Pexor", "com.other.x"});
        tovo::setLogObserver([this](std::string_view line) {
            // Log lines may come from threads other than the test's, so both this observer and
            // logged() take the lock.
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
    }
    // The disconnect comes first, while the stack and the observer it may still use are in place;
    // the drain comes last to run whatever the earlier steps queued.
    void TearDown() override {
        if (transport) {
            transport->disconnect(nullptr);
        }
        tovo::setLogObserver(nullptr);
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
        DeviceManagerDelegate::setShared(nullptr);
        dt::drainMainQueue();
    }

    // Looks for a whole line, prefix included; part of a line does not count.
    bool logged(const std::string& line) {
        std::lock_guard lock(linesMutex);
        return std::ranges::find(lines, line) != lines.end();
    }

    // Returns void because the ASSERT macros leave the enclosing function with a plain return.
    void connect() {
        transport = MFiTransport::create(accessory);
        ASSERT_TRUE(transport);
        std::optional<platform::Result<void>> result;
        transport->connect([&](platform::Result<void> r) { result = r; });
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error().description();
        // The far end is made non-blocking so that readFarEnd() can stop at an empty session
        // instead of waiting for more bytes.
        farEnd = stack->farEnd(accessory.connectionId);
        ::fcntl(farEnd, F_SETFL, O_NONBLOCK);
    }

    // Takes what is there at this moment: the loop ends when read() returns -1 on an empty session
    // or 0 on a closed one. Bytes once returned are gone from the session, so a caller waiting for
    // more must add the pieces up.
    Data readFarEnd() {
        Data bytes;
        uint8_t buffer[65536];
        ssize_t count;
        while ((count = ::read(farEnd, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<size_t>(count));
        }
        return bytes;
    }

    // The first protocol is undeclared, the second is declared in other capitals and the third is
    // declared as written. Choosing the second therefore proves both that the accessory's order
    // counts and that case does not.
    Accessory accessory{.connectionId = 42,
                        .name = "Pexor-a",
                        .manufacturer = "Carrowin",
                        .modelNumber = "T74",
                        .serialNumber = "A1",
                        .protocolStrings = {"com.other.y", "com.carrowin.PEXOR", "com.other.x"}};
    std::shared_ptr<platform::SimulatedAccessoryStack> stack = std::make_shared<platform::SimulatedAccessoryStack>();
    std::shared_ptr<MFiTransport> transport;
    int farEnd = -1;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(MFiTransportTest, PicksTheFirstOfTheAccessorysProtocolsThatTheApplicationDeclares) {
    EXPECT_EQ(MFiTransport::supportedProtocolString(accessory), "com.carrowin.PEXOR");
    // The declared list is logged in lower case, while the protocol returned above keeps the
    // accessory's own spelling.
    EXPECT_TRUE(logged("[tovo] UISupportedExternalAccessoryProtocols: [\"com.carrowin.pexor\", \"com.other.x\"]"));
    accessory.protocolStrings = {"com.unknown"};
    EXPECT_FALSE(MFiTransport::supportedProtocolString(accessory));
    EXPECT_TRUE(logged("[tovo] not found in UISupportedExternalAccessoryProtocols"));
}

TEST_F(MFiTransportTest, NoTransportWithoutAnAccessoryADeclarationOrBothStreams) {
    EXPECT_FALSE(MFiTransport::create(std::nullopt));
    EXPECT_TRUE(logged("[tovo] failed to create session"));

    platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    // The line about the failed session was already logged above; without clearing, the check
    // below would find that old one.
    lines.clear();
    EXPECT_FALSE(MFiTransport::create(accessory));
    EXPECT_TRUE(logged("[tovo] UISupportedExternalAccessoryProtocols is empty!!!"));
    EXPECT_TRUE(logged("[tovo] failed to create session"));

    // A matching declaration is needed again, or the next attempts would fail before reaching the
    // streams they are about.
    platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.carrowin.pexor"});
    stack->omitNextInputStream();
    EXPECT_FALSE(MFiTransport::create(accessory));
    EXPECT_TRUE(logged("[tovo] input stream is nil"));
    stack->omitNextOutputStream();
    EXPECT_FALSE(MFiTransport::create(accessory));
    EXPECT_TRUE(logged("[tovo] output stream is nil"));
    stack->refuseNextSession();
    // Cleared for the same reason as before: the failed-session line must come from this attempt.
    lines.clear();
    EXPECT_FALSE(MFiTransport::create(accessory));
    EXPECT_TRUE(logged("[tovo] failed to create session"));
}

TEST_F(MFiTransportTest, OpensTheSessionAndCarriesData) {
    connect();
    // The session is opened under the accessory's spelling, not the declared one.
    EXPECT_EQ(stack->lastOpenedProtocol(), "com.carrowin.PEXOR");
    EXPECT_EQ(transport->identifier(), DeviceIdentifier::mfi(42));

    std::optional<platform::Result<Data>> sent;
    transport->send(Data::fromString("PING"), nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(readFarEnd(), Data::fromString("PING"));

    std::optional<platform::Result<Data>> answered;
    // The matcher decides when the reply is whole. "2.1" does not end in a carriage return, so the
    // request keeps waiting; the "\r" that follows completes it, and the answer holds both pieces.
    transport->send(
        Data::fromString("V?"), [](const Data& reply) { return reply.hasSuffix("\r"); },
        [&](platform::Result<Data> r) { answered = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return readFarEnd() == Data::fromString("V?"); }));
    ASSERT_EQ(::write(farEnd, "2.1", 3), 3);
    ASSERT_EQ(::write(farEnd, "\r", 1), 1);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(answered->value(), Data::fromString("2.1\r"));
    // Bytes that answered a request belong to that request and must not show up again as
    // unsolicited data.
    EXPECT_TRUE(transport->receivedData().empty());

    ASSERT_EQ(::write(farEnd, "scan\r", 5), 5);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return transport->receivedData() == Data::fromString("scan\r"); }));
}

TEST_F(MFiTransportTest, APartlyWrittenRequestIsWrittenOnWhenRoomComes) {
    connect();
    std::vector<uint8_t> bytes(1024 * 1024);
    // The first byte of each 512-byte block holds the block's index modulo 256: block 3 starts
    // with 3 and block 256 with 0 again. Shifted or swapped pieces then differ from the original,
    // which a block of equal bytes would hide.
    for (size_t i = 0; i < bytes.size(); i += 512) {
        bytes[i] = static_cast<uint8_t>(i / 512);
    }
    Data big(std::move(bytes));
    std::optional<platform::Result<Data>> sent;
    transport->send(big, nullptr, [&](platform::Result<Data> r) { sent = r; });
    // Nobody reads the far end yet, so the session fills up and the request stays at the head of
    // the queue with part of its bytes written.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        auto head = transport->currentRequest();
        return head && head->dataOffset() > 0;
    }));
    EXPECT_FALSE(sent.has_value()) << "the socket pair took a whole megabyte";
    Data received;
    // Each round empties the far end and so makes room for the next part. Both conditions are
    // needed, since the send can complete while its last bytes still sit in the session.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        received.append(readFarEnd());
        return sent.has_value() && received.size() >= big.size();
    }));
    EXPECT_TRUE(sent->has_value());
    EXPECT_EQ(received, big);
}

// A send reaches the send queue a step later; a disconnect right behind it
// must not close the streams under it.
TEST_F(MFiTransportTest, ASendMadeJustBeforeADisconnectIsWrittenBeforeTheStreamsClose) {
    connect();
    {
        // The send and whatever the disconnect queues behind it.
        tovo::testing::SendQueueGate busy(transport->dispatchQueue(), 2);
        transport->send(Data::fromString("BYE"), nullptr, nullptr);
        transport->disconnect(nullptr);
    }
    ASSERT_TRUE(dt::settle());
    EXPECT_EQ(readFarEnd(), Data::fromString("BYE"));
}

TEST_F(MFiTransportTest, DisconnectingLetsGoOfAccessoryAndSession) {
    connect();
    bool done = false;
    transport->disconnect([&](platform::Result<void> r) { done = r.has_value(); });
    // Checked without running the main queue in between: the completion has to run inside the
    // disconnect call itself.
    EXPECT_TRUE(done);
    EXPECT_FALSE(transport->accessory());
    EXPECT_FALSE(transport->session());
    EXPECT_NE(transport->description().find("session=nil, accessory=nil"), std::string::npos);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
}

TEST_F(MFiTransportTest, BytesBeforeSetUpWaitForIt) {
    // Creating the transport already opens the session, so the far end can be written to before
    // connect() is called.
    transport = MFiTransport::create(accessory);
    farEnd = stack->farEnd(accessory.connectionId);
    ASSERT_EQ(::write(farEnd, "early", 5), 5);
    std::optional<platform::Result<void>> result;
    transport->connect([&](platform::Result<void> r) { result = r; });
    // The bytes can be read before the connection's completion is delivered:
    // the test waits for both, or the completion would outlive `result`.
    ASSERT_TRUE(dt::runMainQueueUntil(
        [&] { return result.has_value() && transport->receivedData() == Data::fromString("early"); }));
    EXPECT_TRUE(result->has_value());
}

class RecordingManager : public DeviceManagerDelegate {
public:
    // Atomic, so the count holds whichever thread reports the disconnection.
    std::atomic<int> disconnections = 0;
    void deviceDidDisconnect(const std::shared_ptr<Device>&) override { ++disconnections; }
};

TEST_F(MFiTransportTest, TheAccessoryHangingUpDisconnectsTheDevice) {
    auto manager = std::make_shared<RecordingManager>();
    DeviceManagerDelegate::setShared(manager);
    connect();
    // The transport is already connected at this point; connecting the device on top of it must
    // still report success.
    auto device = Device::make<Device>("Pexor-a", std::optional<std::string>("Pexor-a"), transport);
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> r) { connected = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return connected.has_value(); }));
    // Only the far end closes here. The host asks for nothing, so both disconnected states below
    // result from noticing the hang-up.
    stack->closeFarEnd(accessory.connectionId);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->disconnections.load() > 0; }));
    EXPECT_EQ(device->state(), ConnectionState::disconnected);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
}

// The host reads the session on the main queue, so an accessory peer that
// has more to send than the session holds must let the main queue run while
// it waits for room, not spin on the full session.
TEST_F(MFiTransportTest, APeersMessageLargerThanTheSessionHoldsReachesTheHostWhole) {
    peers::SRS2StickPeer peer(stack, 5);
    // Replaces the fixture's declaration with the peer's own protocols, so that create() finds one
    // to open.
    platform::AccessoryStack::setDeclaredProtocols(peer.accessory().protocolStrings);
    transport = MFiTransport::create(peer.accessory());
    ASSERT_TRUE(transport);
    std::optional<platform::Result<void>> opened;
    transport->connect([&](platform::Result<void> r) { opened = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value());

    // More than the socket pair holds, and within the link's cap.
    const Data big(std::vector<uint8_t>(512 * 1024, 'x'));
    EXPECT_TRUE(peer.send(big));
    // A finished send means the bytes have left the peer; the last of them may still wait in the
    // session, hence the second wait.
    EXPECT_TRUE(dt::runMainQueueUntil([&] { return transport->receivedDataSize() == big.size(); }));
}

} // namespace
