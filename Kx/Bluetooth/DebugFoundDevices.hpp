#pragma once

#include "Platform/Core/Date.hpp"
#include "Platform/Core/Value.hpp"

#include <string>

namespace platform {
class BlePeripheral;
}

namespace kx {

// One entry of the record of found devices:
// "PERIPHERAL: <peripheral>\n\tADV DATA: <advertisement>)\n\tLAST TIME: <time>"
// (the closing parenthesis is part of the record's format).
std::string debugFoundDeviceEntry(const platform::BlePeripheral& peripheral,
                                  const platform::Value::Dictionary& advertisement, platform::Date time);

} // namespace kx
