#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <optional>

namespace tovo::peers {

// A coating-thickness gauge in a simulated world: it answers the reads of
// its probe's type, units and serial number with the values given, notifies
// readings on request and counts the host's writes of the reading switch and
// of the keep-awake reset.
class PosiTector6000Peer : public BleSerialPeer {
public:
    struct Probe {
        platform::Data type{0x03};   // FN
        platform::Data units{0x00};  // mils
        platform::Data serial{0x40, 0xE2, 0x01};
    };

    PosiTector6000Peer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Probe probe,
                       std::string name = "Tarsel");

    // One reading notification.
    void sendReading(const platform::Data& bytes) { send(bytes, bytes.size() + 1); }
    size_t readingEnableWrites() const { return writesTo(readingEnableUUID()); }
    size_t keepAwakeWrites() const { return writesTo(powerOffTimerResetUUID()); }

    static const platform::BleUuid& readingEnableUUID();
    static const platform::BleUuid& powerOffTimerResetUUID();

private:
    static Layout layoutFor(const Probe& probe, std::string name);
    size_t writesTo(const platform::BleUuid& characteristic) const;
};

}  // namespace tovo::peers
