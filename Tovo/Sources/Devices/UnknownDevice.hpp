#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The driver of a device of no known family. On a Bluetooth LE link its
// set-up walks the whole attribute table into the log for diagnosis:
// subscribes to what notifies, reads what is readable. The set-up itself
// succeeds at once; the walk goes on behind it.
class UnknownDevice : public Device {
public:
    UnknownDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    void setup(Completion complete) override;
};

}  // namespace tovo
