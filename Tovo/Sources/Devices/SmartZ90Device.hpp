#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/SmartZ90/SmartZ90LineAnswers.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

namespace tovo {

// The Smart Z90 reader: text lines cut by the base receive path, one
// acknowledged set-up check and the reader's own constant-read switch. The
// host cannot trigger it.
class SmartZ90Device : public Device {
public:
    SmartZ90Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    void setup(Completion complete) override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }
    bool supportsConstantReadMode() const override { return true; }
    void enableConstantMode(bool on, Completion complete) override;
    void transportReceiveNewData() override;

    bool constantReadMode = true;

private:
    void switchConstantRead(bool on, Completion complete);
    // Sends a command that the reader answers with ACK; the readings that
    // come meanwhile go on to the reading path.
    void sendAcknowledged(const platform::Data& command,
                          std::function<void(platform::Result<platform::Data>)> complete);

    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    SmartZ90LineAnswers lineAnswers_;
};

}  // namespace tovo
