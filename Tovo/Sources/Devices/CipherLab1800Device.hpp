#pragma once

#include "Tovo/Sources/Devices/CipherLab1800Command.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"

#include <vector>

namespace tovo {

class CipherLab1800Transport;

// The CipherLab 1800-series handheld UHF readers. The reader reads tags on
// its own trigger, or all the time in scan mode 7, and sends one Big5 line
// per tag holding its EPC, its user memory or both; the driver configures
// what the lines hold, switches the scan mode and cuts the lines into scans
// that the shared reading pass posts.
class CipherLab1800Device : public Device, public ReadingTidAndUserdataProtocol {
public:
    using Command = CipherLab1800Command;

    static constexpr int64_t maximumAutoOff = 15240;
    // How long a line without its CR waits for more bytes before it is taken
    // as it is, for readers set up without a suffix.
    static constexpr double lineQuietTime = 0.3;

    CipherLab1800Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }
    bool supportsConstantReadMode() const override { return true; }
    void enableConstantMode(bool on, Completion complete) override;

    int64_t autoOff() const { return autoOff_; }
    void setAutoOff(int64_t seconds);
    int64_t outputPower() const { return outputPower_; }
    // 0...3 for a model 1861 (by the name at this moment), else 0...19.
    void setOutputPower(int64_t power);
    bool constantReadMode = false;

    // The commands of the configuration sequence for the current options,
    // in order, without the constant-mode step.
    std::vector<Command> configurationCommands() const;

    Tags parseBufferForTags() override;

protected:
    Device& readingDevice() override { return *this; }
    void readTidOfCurrentTag(ScanDataFormat format, Step done) override;
    void readUserdataOfCurrentTag(ScanDataFormat format, Step done) override;
    void pauseConstantReading(Step done) override;
    void restoreConstantReading(Step done) override;

private:
    std::shared_ptr<CipherLab1800Transport> cipherTransport() const;
    // Sends the commands one after the other, then calls `done`.
    void sendAll(std::vector<Command> commands, std::function<void()> done);
    void watchForQuietLine();

    // A switch of the scan mode on its way: a second ask for the same mode
    // waits for it instead of sending the command again.
    std::optional<bool> switchingTo_;
    std::vector<Completion> switchWaiters_;
    int64_t autoOff_ = 480;
    int64_t outputPower_ = 3;
    // Lets parseBufferForTags() take a last line without its CR.
    bool takeUnendedLine_ = false;
    uint64_t receiveCount_ = 0;
};

}  // namespace tovo
