#pragma once

#include "Tovo/Sources/Devices/PexorT71Device.hpp"

namespace tovo {

// A sibling model that speaks exactly as the T71 does.
class PexorT79Device : public PexorT71Device {
public:
    PexorT79Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);
};

}  // namespace tovo
