#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The coating-thickness gauge: named after its probe's serial number at
// set-up, it posts every reading its link decodes.
class PosiTector6000Device : public Device {
public:
    PosiTector6000Device(std::string deviceName, std::optional<std::string> name,
                         std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }

    bool postOnlyNumbers = false;

protected:
    void endReceiving() override;

private:
    // Bytes of notifications dropped since the last reading.
    size_t droppedRun_ = 0;
};

}  // namespace tovo
