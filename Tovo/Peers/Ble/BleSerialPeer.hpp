#pragma once

#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/BleStack/SimulatedGatt.hpp"
#include "Tovo/Peers/Scripted/PeerSends.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SimulatedBleWorld;
}

namespace tovo::peers {

// A Bluetooth LE device with a serial-style GATT service in a simulated
// world: one characteristic takes the host's bytes, one notifies the
// device's; optionally the standard Battery Service. Bytes written are
// gathered into lines and handed to the line handler, which answers with
// send(). Main queue.
class BleSerialPeer {
public:
    struct Layout {
        std::string name = "Serial peer";
        platform::BleUuid service;
        platform::BleUuid notifyCharacteristic;
        // Absent: nothing can be written.
        std::optional<platform::BleUuid> writeCharacteristic;
        platform::BleCharacteristicProperties notifyProperties = platform::BleProperty::notify;
        platform::BleCharacteristicProperties writeProperties = platform::BleProperty::write;
        std::vector<platform::SimulatedCharacteristic> extraCharacteristics;
        std::vector<platform::SimulatedService> extraServices;
        size_t maximumWriteLengthWithResponse = 512;
        size_t maximumWriteLengthWithoutResponse = 20;
    };

    // Battery Service 0x180F with the characteristics whose values are given.
    static platform::SimulatedService batteryService(std::optional<platform::Data> level,
                                                     std::optional<platform::Data> levelState = std::nullopt,
                                                     std::optional<platform::Data> powerState = std::nullopt);

    BleSerialPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout);
    virtual ~BleSerialPeer() = default;
    BleSerialPeer(const BleSerialPeer&) = delete;
    BleSerialPeer& operator=(const BleSerialPeer&) = delete;

    const std::shared_ptr<platform::SimulatedDevice>& device() const { return device_; }
    const Layout& layout() const { return layout_; }

    // Sends bytes to the host as notifications of at most `chunk` bytes.
    void send(const platform::Data& bytes, size_t chunk = 20);
    // The device's side without a radio: the host's bytes in as one write,
    // what the device sends back out, one entry per send().
    std::vector<platform::Data> receive(const platform::Data& bytes);
    // Where the device's unasked bytes go instead of notifications, when
    // set: another link carries them.
    std::function<void(const platform::Data&)> output;
    // The sizes of the writes on the write characteristic, in order.
    std::vector<size_t> chunkSizes() const;
    // Everything written to the write characteristic, joined.
    platform::Data written() const;
    // Whole lines (ending in `lineEnd`) written so far, line end included.
    const std::vector<platform::Data>& lines() const { return lines_; }

    using LineHandler = std::function<void(BleSerialPeer&, const platform::Data& line)>;
    // `lineEnd`: the bytes that end one command.
    void setLineHandler(platform::Data lineEnd, LineHandler handler);

protected:
    // Writes to characteristics other than the write characteristic.
    virtual void otherWrite(const platform::SimulatedDevice::Write& /*write*/) {}
    // Every write of the host; the base gathers lines.
    virtual void received(const platform::SimulatedDevice::Write& write);

private:

    Layout layout_;
    std::shared_ptr<platform::SimulatedDevice> device_;
    platform::Data pending_;
    platform::Data lineEnd_{0x0D};
    LineHandler lineHandler_;
    std::vector<platform::Data> lines_;
    PeerSends sends_;
};

}  // namespace tovo::peers
