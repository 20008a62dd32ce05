#include "Tovo/Peers/Flood/FloodRigLinks.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <algorithm>
#include <optional>

namespace tovo::peers::flood_rig_detail {

using platform::Data;
using platform::Result;
namespace dt = platform::testing;

Result<void> failure(std::string text) {
    return std::unexpected(platform::Error("flood rig", 0, std::move(text)));
}

Result<void> openAndConnect(const std::shared_ptr<Transport>& link, const std::shared_ptr<Device>& device,
                            const std::function<void(double)>& advance) {
    if (!link || !device) {
        return failure("no link");
    }
    std::optional<Result<void>> opened;
    link->connect([&](Result<void> r) { opened = std::move(r); });
    if (!dt::runMainQueueUntil([&] { return opened.has_value(); })) {
        return failure("the link did not open");
    }
    if (!*opened) {
        return *opened;
    }
    std::optional<Result<void>> connected;
    device->connect([&](Result<void> r) { connected = std::move(r); });
    for (int step = 0; step < 40 && !connected; ++step) {
        if (advance) {
            advance(0.5);
        }
        dt::runMainQueueUntil([&] { return connected.has_value(); }, advance ? 0.2 : 1.0);
    }
    return connected.value_or(failure("the device did not connect"));
}

void sendInPieces(const Data& bytes, const std::function<void(const Data&)>& sendPiece,
                  const std::function<void()>& watch) {
    constexpr size_t piece = 64 * 1024;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        sendPiece(bytes.subdata(static_cast<int64_t>(at), static_cast<int64_t>(std::min(piece, bytes.size() - at))));
        dt::settle();
        if (watch) {
            watch();
        }
    }
}

Data text(std::string_view bytes) {
    return Data::fromString(bytes);
}

BleWorld::BleWorld() : world(platform::SimulatedBleWorld::create()) {
    platform::BleStack::setCurrent(world);
    central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
}

BleWorld::~BleWorld() {
    central.reset();
    kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
    platform::BleStack::setCurrent(nullptr);
    world.reset();
    dt::settle();
}

std::shared_ptr<kx::Peripheral> BleWorld::connected(const platform::SimulatedDevice& device) {
    auto found = central->retrievePeripherals({device.identifier()});
    if (found.empty()) {
        return nullptr;
    }
    bool done = false;
    found.front()->connect(5.0, [&](Result<void>) { done = true; });
    dt::runMainQueueUntil([&] { return done; });
    return found.front();
}

}  // namespace tovo::peers::flood_rig_detail
