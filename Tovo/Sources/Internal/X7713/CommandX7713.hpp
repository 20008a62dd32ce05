#pragma once

#include <cstdint>
#include <string_view>

namespace tovo {

// The X7713 module's commands the driver knows, by their command code.
enum class CommandX7713 : uint8_t {
    inventory = 0x01,
    getReaderInfo = 0x21,
    setBaudRate = 0x28,
    setPower = 0x2F,
};

// The case name, as the log lines use it.
constexpr std::string_view name(CommandX7713 command) {
    switch (command) {
    case CommandX7713::inventory: return "inventory";
    case CommandX7713::getReaderInfo: return "getReaderInfo";
    case CommandX7713::setBaudRate: return "setBaudRate";
    case CommandX7713::setPower: return "setPower";
    }
    return "unknown";
}

}  // namespace tovo
