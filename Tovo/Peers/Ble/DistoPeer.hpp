#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <string>

namespace tovo::peers {

// A laser distance meter in a simulated world. It takes the command letters
// g (measure: notifies `distance`), o (laser on), t and s (constant
// measuring on and off), and notifies distances, its display unit code and
// its model on request.
class DistoPeer : public BleSerialPeer {
public:
    // Without the command characteristic the meter cannot be commanded.
    DistoPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::string name = "DISTO 123456",
              bool withCommandCharacteristic = true);

    void notifyDistance(float meters);
    void notifyDistanceBytes(const platform::Data& bytes);
    void notifyDisplayUnit(uint16_t code);
    void notifyModel(const std::string& model);

    // Every letter written, in order.
    std::string commands() const;
    // Whether the meter measures by itself, as the letters last set it.
    bool isMeasuringConstantly() const { return constant_; }

    float distance = 1.0f;

    static const platform::BleUuid& distanceUUID();
    static const platform::BleUuid& displayUnitUUID();
    static const platform::BleUuid& modelUUID();

private:
    static Layout layoutFor(std::string name, bool withCommandCharacteristic);
    void command(const platform::SimulatedDevice::Write& write);

    bool constant_ = false;
};

}  // namespace tovo::peers
