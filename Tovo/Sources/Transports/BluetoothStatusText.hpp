#pragma once

#include <cstdint>
#include <string>

namespace tovo {

// The text of a Bluetooth status: 0x00...0x3F as an HCI error code, else as
// one of the platform's I/O return codes; any other value as "0x" and its
// hexadecimal digits.
std::string hciErrorText(int32_t status);

} // namespace tovo
