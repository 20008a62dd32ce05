#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"

namespace tovo {

// The Karvo KD5 card reader. It pushes each reading as a line of text; every
// line becomes one scan, followed by the on-scan notify pattern.
class KarvoKD5Device : public Device, public KarvoNotifyDevice {
public:
    KarvoKD5Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    void transportReceiveNewData() override;

protected:
    Device& notifyingDevice() override { return *this; }
};

}  // namespace tovo
