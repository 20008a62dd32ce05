/*
 * Simulates a distance meter driven by single command letters. The device's write handler passes
 * writes to command(), which changes the constant-measuring flag or sends the current distance at
 * once. The notify methods can also be called directly, and they send on the service taken from
 * the layout. The letters are not stored here: commands() rebuilds them from the device's write
 * log.
 */
#include "Tovo/Peers/Ble/DistoPeer.hpp"

#include "Platform/BleStack/SimulatedBleWorld.hpp"

#include <bit>

namespace tovo::peers {

namespace disto_peer_detail {
namespace {

// The text must be a well-formed UUID, since the parse result is dereferenced unchecked.
platform::BleUuid meterUuid(std::string_view text) { return *platform::BleUuid::fromString(text); }

const platform::BleUuid& commandUuid() {
    static const auto uuid = meterUuid("3ab10109-f831-4395-b29d-570977d5bf94");
    return uuid;
}

}  // namespace
}  // namespace disto_peer_detail

const platform::BleUuid& DistoPeer::distanceUUID() {
    static const auto uuid = disto_peer_detail::meterUuid("3ab10101-f831-4395-b29d-570977d5bf94");
    return uuid;
}

const platform::BleUuid& DistoPeer::displayUnitUUID() {
    static const auto uuid = disto_peer_detail::meterUuid("3ab10102-f831-4395-b29d-570977d5bf94");
    return uuid;
}

const platform::BleUuid& DistoPeer::modelUUID() {
    static const auto uuid = disto_peer_detail::meterUuid("3ab1010C-f831-4395-b29d-570977d5bf94");
    return uuid;
}

BleSerialPeer::Layout DistoPeer::layoutFor(std::string name, bool withCommandCharacteristic) {
    Layout layout;
    layout.name = std::move(name);
    layout.service = disto_peer_detail::meterUuid("3ab10100-f831-4395-b29d-570977d5bf94");
    layout.notifyCharacteristic = distanceUUID();
    // Left out, the layout's write characteristic stays absent and the meter only notifies and
    // answers reads.
    if (withCommandCharacteristic) {
        layout.writeCharacteristic = disto_peer_detail::commandUuid();
    }
    layout.extraCharacteristics = {
        platform::SimulatedCharacteristic{displayUnitUUID(), platform::BleProperty::notify, platform::Data{}, {}, 0},
        platform::SimulatedCharacteristic{modelUUID(), platform::BleProperty::read | platform::BleProperty::notify,
                                          platform::Data{}, {}, 0},
    };
    return layout;
}

DistoPeer::DistoPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name,
                     bool withCommandCharacteristic)
    : BleSerialPeer(world, layoutFor(std::move(name), withCommandCharacteristic)) {
    // Letters have no line end, so writes are acted on directly instead of waiting for the base to
    // complete a line.
    device()->setWriteHandler(
        [this](platform::SimulatedDevice&, const platform::SimulatedDevice::Write& write) { command(write); });
}

void DistoPeer::command(const platform::SimulatedDevice::Write& write) {
    if (write.descriptor || write.characteristic != disto_peer_detail::commandUuid()) {
        return;
    }
    // One write may hold several letters, handled in order: "gtg" sends the distance twice and
    // leaves constant measuring on. The letters t and s only set the flag; no distances follow by
    // themselves. Other letters, o among them, change nothing here but still appear in commands().
    for (const auto letter : write.value) {
        switch (letter) {
        case 'g': notifyDistance(distance); break;
        case 't': constant_ = true; break;
        case 's': constant_ = false; break;
        default: break;
        }
    }
}

void DistoPeer::notifyDistance(float meters) {
    // Sends the float's 32 bits with the lowest byte first, whatever the byte order of the
    // machine: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
    const auto bits = std::bit_cast<uint32_t>(meters);
    notifyDistanceBytes(platform::Data{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                       static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)});
}

void DistoPeer::notifyDistanceBytes(const platform::Data& bytes) {
    device()->notify(layout().service, distanceUUID(), bytes);
}

// The low byte goes first, so code 0x0102 is sent as 02 01.
void DistoPeer::notifyDisplayUnit(uint16_t code) {
    device()->notify(layout().service, displayUnitUUID(),
                     platform::Data{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)});
}

void DistoPeer::notifyModel(const std::string& model) {
    device()->notify(layout().service, modelUUID(), platform::Data::fromString(model));
}

std::string DistoPeer::commands() const {
    std::string letters;
    for (const auto& write : device()->writes()) {
        // The same test as in command(), so descriptor bytes and writes to other characteristics
        // do not mix with the letters.
        if (!write.descriptor && write.characteristic == disto_peer_detail::commandUuid()) {
            letters += write.value.utf8String();
        }
    }
    return letters;
}

}  // namespace tovo::peers
