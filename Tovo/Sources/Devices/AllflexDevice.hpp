#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The Allflex and Agrident animal-ID readers: text lines through the base
// receive path. The GPR+ reader is asked for its unit identification at
// set-up and named after it.
class AllflexDevice : public Device {
public:
    static constexpr double identificationTimeout = 0.8;

    AllflexDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    void setup(Completion complete) override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }

    // The name an identification text gives, or none for an unknown one.
    std::optional<std::string> nameFor(std::string_view identification) const;

    bool isGprplus110 = false;
};

}  // namespace tovo
