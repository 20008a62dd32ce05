#pragma once

#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The livestock scale head: each weight packet it notifies is posted as a
// measure with two decimals, its unit and, when the scale is still settling,
// an unstable mark.
class S3ScaleHeadDevice : public Device {
public:
    static constexpr size_t packetLength = 15;

    S3ScaleHeadDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }

    // The text a packet posts, or none when it is an unstable weight that is
    // to be ignored.
    std::optional<std::string> weightText(const platform::Data& packet) const;

    bool postOnlyNumbers = false;
    bool ignoreUnstableWeights = false;

protected:
    void endReceiving() override;

private:
    // Bytes past the packet of each notification since one came without.
    size_t surplusRun_ = 0;
};

}  // namespace tovo
