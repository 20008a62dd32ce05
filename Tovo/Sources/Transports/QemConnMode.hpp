#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The serial module's mode; the raw value is the byte of its mode
// characteristic.
enum class QemConnMode : uint8_t { unknown = 0, stream = 1, localCmd = 2, remoteCmd = 3, upgrade = 4, unsupported = 5 };

std::optional<QemConnMode> qemConnMode(uint8_t rawValue);
std::string_view name(QemConnMode mode);

}  // namespace tovo
