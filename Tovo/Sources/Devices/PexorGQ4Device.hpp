#pragma once

#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"

namespace tovo {

// The GQ4 speaks exactly as the GQ3 does.
class PexorGQ4Device : public PexorGQ3Device {
public:
    PexorGQ4Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);
};

}  // namespace tovo
