#pragma once

#include "Tovo/Sources/Devices/PexorT71Device.hpp"

namespace tovo {

// A sibling model that speaks exactly as the T71 does.
class PexorQZ8Device : public PexorT71Device {
public:
    PexorQZ8Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);
};

}  // namespace tovo
