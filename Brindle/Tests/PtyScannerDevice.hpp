#pragma once

#include "Brindle/Tests/FakeDeviceList.hpp"

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brindle::testing {

// A scanner device on the peer's pseudo-terminal: its port opened, the device
// connected, then reported to the manager as the connection step reports it.
// `passSettlingTime` moves a manual clock past the pause the device gives its
// port before setting it up; without it the pause passes in real time. None,
// with the failure recorded, when a step fails.
inline std::shared_ptr<tovo::Device> connectPtyScanner(tovo::peers::SerialScannerPeer& peer,
                                                       const std::shared_ptr<tovo::CarrowinDeviceManager>& manager,
                                                       FakeDeviceList& list,
                                                       const std::function<void()>& passSettlingTime = {}) {
    auto transport = tovo::SerialPortTransport::create(peer.slavePath());
    if (!transport) {
        ADD_FAILURE() << "no transport for " << peer.slavePath();
        return nullptr;
    }
    auto device = tovo::Device::make<tovo::Device>("usbserial", std::string("Pty Scanner"), transport);
    std::optional<platform::Result<void>> opened;
    transport->connect([&](platform::Result<void> result) { opened = std::move(result); });
    if (!platform::testing::runMainQueueUntil([&] { return opened.has_value(); }) || !opened->has_value()) {
        ADD_FAILURE() << "the pty scanner's port did not open";
        return nullptr;
    }
    std::optional<platform::Result<void>> connected;
    device->connect([&](platform::Result<void> result) { connected = std::move(result); });
    if (passSettlingTime) {
        platform::testing::settle();
        passSettlingTime();
    }
    if (!platform::testing::runMainQueueUntil([&] { return connected.has_value(); }) || !connected->has_value()) {
        ADD_FAILURE() << "the pty scanner did not connect";
        return nullptr;
    }
    list.devices = {device};
    manager->saveOptions(device);
    manager->postConnected(device);
    return device;
}

}  // namespace brindle::testing
