#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"

namespace tovo {

// The Karvo KT1 card reader. Each card number arrives as a CR-ended line and
// becomes a card-serial-number scan, followed by the on-scan notify pattern.
// Its module's console prompt, arriving alone, is dropped.
class KarvoKT1Device : public Device, public KarvoNotifyDevice {
public:
    KarvoKT1Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    void transportReceiveNewData() override;
    std::vector<ScanDataFormat> supportedPostFormats() const override;

protected:
    Device& notifyingDevice() override { return *this; }
};

}  // namespace tovo
