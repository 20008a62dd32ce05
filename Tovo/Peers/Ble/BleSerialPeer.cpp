/*
 * Simulates a Bluetooth LE device that carries a serial byte stream over one characteristic for
 * notifications and, where the layout has one, another or the same for writes. The constructor
 * builds the device from the layout and routes its writes to received(), which cuts them into
 * lines and passes each to the line handler. Answers leave through send() as chunked
 * notifications, unless receive() is collecting them for its caller.
 */
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include "Platform/BleStack/SimulatedBleWorld.hpp"

#include <algorithm>

namespace tovo::peers {

using platform::BleUuid;
using platform::Data;
using platform::SimulatedCharacteristic;
using platform::SimulatedService;

platform::SimulatedService BleSerialPeer::batteryService(std::optional<Data> level, std::optional<Data> levelState,
                                                         std::optional<Data> powerState) {
    SimulatedService service{BleUuid::from16(0x180F), {}, {}, true, 0};
    const auto add = [&service](uint16_t uuid, const std::optional<Data>& value) {
        // An absent value leaves its characteristic out of the service altogether, while an empty
        // one still adds it.
        if (value) {
            service.characteristics.push_back(SimulatedCharacteristic{
                BleUuid::from16(uuid), platform::BleProperty::read | platform::BleProperty::notify, *value, {}, 0});
        }
    };
    add(0x2A19, level);
    add(0x2A1B, levelState);
    add(0x2A1A, powerState);
    return service;
}

BleSerialPeer::BleSerialPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout)
    : layout_(std::move(layout)) {
    platform::SimulatedDeviceSpec spec;
    spec.name = layout_.name;
    spec.advertisedServices = {layout_.service};
    spec.maximumWriteLengthWithResponse = layout_.maximumWriteLengthWithResponse;
    spec.maximumWriteLengthWithoutResponse = layout_.maximumWriteLengthWithoutResponse;
    SimulatedService service{layout_.service, {}, {}, true, 0};
    // Has to be added first: the shared case below reaches it through front().
    service.characteristics.push_back(
        SimulatedCharacteristic{layout_.notifyCharacteristic, layout_.notifyProperties, Data{}, {}, 0});
    // When both directions use the same characteristic, a second entry would duplicate it, so the
    // write properties are merged into the first one instead.
    if (layout_.writeCharacteristic && *layout_.writeCharacteristic != layout_.notifyCharacteristic) {
        service.characteristics.push_back(
            SimulatedCharacteristic{*layout_.writeCharacteristic, layout_.writeProperties, Data{}, {}, 0});
    } else if (layout_.writeCharacteristic) {
        service.characteristics.front().properties |= layout_.writeProperties;
    }
    for (const auto& extra : layout_.extraCharacteristics) {
        service.characteristics.push_back(extra);
    }
    spec.services.push_back(std::move(service));
    for (const auto& extra : layout_.extraServices) {
        spec.services.push_back(extra);
    }
    device_ = world->addDevice(std::move(spec));
    // The handler keeps a plain pointer to this peer, so the peer must stay alive and in place
    // while the device can deliver writes.
    device_->setWriteHandler(
        [this](platform::SimulatedDevice&, const platform::SimulatedDevice::Write& write) { received(write); });
}

void BleSerialPeer::send(const Data& bytes, size_t chunk) {
    if (sends_.divert(bytes, &output)) {
        return;
    }
    // The last chunk carries the remainder: 45 bytes in chunks of 20 go out as 20, 20 and 5. chunk
    // must be above zero or the offset would not advance; empty input sends nothing.
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
        const auto length = std::min(chunk, bytes.size() - offset);
        device_->notify(layout_.service, layout_.notifyCharacteristic,
                        bytes.subdata(static_cast<int64_t>(offset), static_cast<int64_t>(length)));
    }
}

// One size per write, in the order the device lists them, which shows how the host split its data.
// Descriptor writes are left out, and a layout without a write characteristic gives an empty list.
std::vector<size_t> BleSerialPeer::chunkSizes() const {
    std::vector<size_t> sizes;
    for (const auto& write : device_->writes()) {
        if (layout_.writeCharacteristic && write.characteristic == *layout_.writeCharacteristic && !write.descriptor) {
            sizes.push_back(write.value.size());
        }
    }
    return sizes;
}

std::vector<Data> BleSerialPeer::receive(const Data& bytes) {
    return sends_.collect([&] {
        // Goes straight to received() and not through the device. Without a write characteristic
        // the fallback only fills the field, and received() passes the write to otherWrite().
        received({layout_.service, layout_.writeCharacteristic.value_or(layout_.notifyCharacteristic), std::nullopt,
                  bytes});
    });
}

Data BleSerialPeer::written() const {
    Data all;
    for (const auto& write : device_->writes()) {
        if (layout_.writeCharacteristic && write.characteristic == *layout_.writeCharacteristic && !write.descriptor) {
            all.append(write.value);
        }
    }
    return all;
}

void BleSerialPeer::setLineHandler(Data lineEnd, LineHandler handler) {
    // Bytes already waiting in pending_ are searched for the new ending at the next write, not
    // now.
    lineEnd_ = std::move(lineEnd);
    lineHandler_ = std::move(handler);
}

void BleSerialPeer::received(const platform::SimulatedDevice::Write& write) {
    if (write.descriptor || !layout_.writeCharacteristic || write.characteristic != *layout_.writeCharacteristic) {
        otherWrite(write);
        return;
    }
    pending_.append(write.value);
    // Lines need not match writes: with CR as the ending, "A", CR, "B" yields the line "A" with
    // its CR and keeps "B" for the next write.
    while (auto range = pending_.range(lineEnd_)) {
        const auto end = static_cast<int64_t>(range->upperBound);
        Data line = pending_.subdata(0, end);
        // Trimmed before the handler is called, so a handler that feeds in more bytes does not
        // meet this line again.
        pending_ = pending_.subdata(end, static_cast<int64_t>(pending_.size()) - end);
        lines_.push_back(line);
        if (lineHandler_) {
            lineHandler_(*this, line);
        }
    }
}

}  // namespace tovo::peers
