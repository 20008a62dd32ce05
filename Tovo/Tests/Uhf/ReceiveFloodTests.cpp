#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovo {
namespace receive_flood_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// 10 MiB that never end a frame, then one well-formed reading: every driver
// that reads its frames out of the link's buffer keeps it within the cap and
// posts the reading.
struct FloodCase {
    const char* name;
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    // The flood's first bytes (then 'x' up to 10 MiB), and the reading.
    Data start;
    Data reading;
    std::string posted;
    // The bytes the driver keeps of its own besides the link's buffer.
    std::function<size_t(const Device&)> ownBytes = [](const Device&) { return size_t{0}; };
};

Data kqvReport(const std::string& epc) {
    using A = AVPPacket::AttributeType;
    auto framed = WexMessage(WexMessage::MessageType::notification, 0,
                             {AVPPacket::withWord(A::eventType, 1), AVPPacket::withText(A::tagID, epc),
                              AVPPacket::withWord(A::resultCode, 0)})
                      .bytes();
    return framed.subdata(WexMessage::headerLength, static_cast<int64_t>(framed.size() - WexMessage::headerLength));
}

class ReceiveFlood : public ::testing::TestWithParam<FloodCase> {
protected:
    static constexpr size_t floodSize = 10 * 1024 * 1024;
    static constexpr size_t piece = 1024 * 1024;

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<peers::ScriptedTransport> link = peers::ScriptedTransport::create();
};

TEST_P(ReceiveFlood, staysWithinTheCapAndThenPostsTheNextReading) {
    auto device = GetParam().make(link);
    device->setState(ConnectionState::connected);
    size_t largest = 0;
    Data first = GetParam().start;
    first.append(Data(std::vector<uint8_t>(piece - first.size(), 'x')));
    link->push(first);
    for (size_t sent = piece; sent < floodSize; sent += piece) {
        link->push(Data(std::vector<uint8_t>(piece, 'x')));
        dt::drainMainQueue();
        largest = std::max(largest, link->receivedData().size() + GetParam().ownBytes(*device));
    }
    link->push(GetParam().reading);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return managerScope.manager->queue->pendingCount() == 1; }));
    EXPECT_LE(largest, ReceiveBufferBound::defaultLimit);
    clock.advance(0.1);
    dt::settle();
    ASSERT_EQ(managerScope.manager->delivered.size(), 1u);
    EXPECT_EQ(managerScope.manager->delivered[0].first->data(), GetParam().posted);
    EXPECT_LT(link->receivedData().size(), GetParam().reading.size());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ReceiveFlood,
    ::testing::Values(
        FloodCase{"KarvoKQV",
                  [](std::shared_ptr<Transport> link) {
                      return Device::make<KarvoKQVDevice>("KQV-0042", std::nullopt, std::move(link));
                  },
                  Data{0x00, 0x00, 0x00}, kqvReport("E2003412"), "E2003412"},
        FloodCase{"GlacioUltraQR6",
                  [](std::shared_ptr<Transport> link) {
                      return Device::make<GlacioUltraQR6Device>("QR6-1", std::nullopt, std::move(link));
                  },
                  Data::fromString("$:1200"), peers::UltraQR6Peer::batch({{"3000", "E2001122"}}), "E2001122"},
        FloodCase{"PexorNfcWQ5NdefDirect",
                  [](std::shared_ptr<Transport> link) {
                      auto nfc = Device::make<PexorNfcWQ5Device>("PNF-0001", std::nullopt, std::move(link));
                      nfc->ndefDirectMode = true;
                      return std::shared_ptr<Device>(nfc);
                  },
                  Data::fromString("text"), Data::fromString("\r\nhello\r\n"), "hello"},
        FloodCase{"TSL1128",
                  [](std::shared_ptr<Transport> link) {
                      return Device::make<TSL1128Device>("1128-001", std::nullopt, std::move(link));
                  },
                  Data::fromString("CS:"), Data::fromString("\r\n\r\nCS:.iv\r\nEP:E2003412\r\nOK:\r\n\r\n"), "E2003412"},
        FloodCase{"PexorUltraWQ5",
                  [](std::shared_ptr<Transport> link) {
                      return Device::make<PexorUltraWQ5Device>("WQ-0001", std::nullopt, std::move(link));
                  },
                  Data::fromString("$:"),
                  peers::WQ5ModulePeer::answer(0, "013000E2003412") + Data::fromString("$:08000000\r\n"), "E2003412"},
        FloodCase{"PexorGQ3",
                  [](std::shared_ptr<Transport> link) {
                      return Device::make<PexorGQ3Device>("GQ3-1", std::nullopt, std::move(link));
                  },
                  Data{0x02}, Data::fromHex("02 34373131 03"), "4711",
                  [](const Device& device) { return static_cast<const PexorGQ3Device&>(device).pendingBytes().size(); }},
        FloodCase{"Dunlin",
                  [](std::shared_ptr<Transport> link) {
                      auto module = Device::make<DunlinDevice>("Dunlin-1", std::nullopt, std::move(link));
                      module->packetPrefix = DunlinDevice::PacketPrefix::stx;
                      return std::shared_ptr<Device>(module);
                  },
                  Data{0x02}, Data::fromHex("02 30303432 0D"), "0042",
                  [](const Device& device) { return static_cast<const DunlinDevice&>(device).keptBytes().size(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace receive_flood_tests
}  // namespace tovo
