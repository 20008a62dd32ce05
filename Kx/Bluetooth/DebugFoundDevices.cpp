/*
 * Formats one found device as a three-line text entry for the debug record.
 */
#include "Kx/Bluetooth/DebugFoundDevices.hpp"

#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"

namespace kx {

std::string debugFoundDeviceEntry(const platform::BlePeripheral& peripheral,
                                  const platform::Value::Dictionary& advertisement, platform::Date time) {
    // The time is written in the current time zone without naming it, so entries are only
    // comparable within one zone.
    return "PERIPHERAL: " + peripheral.description() + "\n\tADV DATA: " +
           carrowin::inlineDescription(platform::Value(advertisement)) + ")\n\tLAST TIME: " + carrowin::dateString(time, "yyyy-MM-dd HH:mm:ss", carrowin::TimeZone::current());
}

} // namespace kx
