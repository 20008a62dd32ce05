#pragma once

#include "Platform/AccessoryStack/Accessory.hpp"
#include "Tovo/Sources/Discovery/Recognition.hpp"

#include <string_view>
#include <vector>

namespace tovo {

// Decides an attached accessory's family from its name and the protocols it
// declares. Never refuses one: an accessory that matches nothing is Unknown.
class MfiRecognition {
public:
    struct ProtocolRow {
        std::string_view protocol;
        DeviceType deviceType;
        std::string_view label;
    };
    // Tested in this order: the table decides, not the accessory's list.
    static const std::vector<ProtocolRow>& protocolTable();

    static Recognition recognise(const platform::Accessory& accessory);
};

}  // namespace tovo
