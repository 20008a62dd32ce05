#pragma once

#include <span>
#include <string_view>

namespace platform {

struct BuiltinScript {
    std::string_view name;
    bool allowExecuteWhenActive;  // the initial "run while Brindle is active" flag
    std::string_view code;
};

// The scripts that ship with the application, in the order the script list
// shows them. Each defines `scan_received(theScan, theDevice)`.
class BuiltinScripts {
public:
    static std::span<const BuiltinScript> all();
};

}  // namespace platform
