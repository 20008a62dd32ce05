/*
 * Builds device descriptions as plain data and gives a live device an echo behaviour. The two
 * builders only fill a spec and return it by value, so nothing runs until a caller adds the spec
 * to a world. The echo is installed afterwards, on the device itself, and has to be given the same
 * service and characteristic UUIDs as the bridge spec, or its comparison matches no write.
 */
#include "Platform/BleStack/SimulatedScenarios.hpp"

namespace platform {

SimulatedDeviceSpec SimulatedScenarios::heartRateMonitor(std::string name) {
    SimulatedDeviceSpec spec;
    spec.name = std::move(name);
    spec.advertisedServices = {BleUuid::from16(0x180D)};

    SimulatedCharacteristic measurement{BleUuid::from16(0x2A37), BleProperty::notify, Data{0x00, 0x48}, {}, 0};
    measurement.descriptors = {{BleUuid::from16(0x2901), Value("Heart Rate"), 0}, {BleUuid::from16(0x2902), Value(0), 0}};
    SimulatedCharacteristic location{BleUuid::from16(0x2A38), BleProperty::read, Data{0x01}, {}, 0};
    // Callers pick characteristics by position, so the measurement stays at index 0 and the
    // location at index 1.
    SimulatedService heartRate{BleUuid::from16(0x180D), {measurement, location}, {}, true, 0};

    SimulatedCharacteristic level{BleUuid::from16(0x2A19), BleProperty::read | BleProperty::notify, Data{0x64}, {}, 0};
    level.descriptors = {{BleUuid::from16(0x2904), Value(Data{0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00}), 0}};
    SimulatedService battery{BleUuid::from16(0x180F), {level}, {}, true, 0};

    spec.services = {heartRate, battery};
    return spec;
}

SimulatedDeviceSpec SimulatedScenarios::serialBridge(std::string name, BleUuid service, BleUuid rx, BleUuid tx) {
    SimulatedDeviceSpec spec;
    spec.name = std::move(name);
    spec.advertisedServices = {service};
    SimulatedCharacteristic commands{rx, BleProperty::write | BleProperty::writeWithoutResponse, Data{}, {}, 0};
    SimulatedCharacteristic answers{tx, BleProperty::notify, Data{}, {{BleUuid::from16(0x2902), Value(0), 0}}, 0};
    spec.services = {SimulatedService{service, {commands, answers}, {}, true, 0}};
    return spec;
}

void SimulatedScenarios::installEcho(SimulatedDevice& device, BleUuid service, BleUuid rx, BleUuid tx) {
    // The UUIDs are captured by value because the handler outlives this call. The device comes in
    // as an argument, so the handler keeps no reference to it.
    device.setWriteHandler([service, rx, tx](SimulatedDevice& self, const SimulatedDevice::Write& write) {
        // A write that names a descriptor is left alone, so only the characteristic's own value is
        // echoed.
        if (write.service == service && write.characteristic == rx && !write.descriptor) {
            self.notify(service, tx, write.value);
        }
    });
}

} // namespace platform
