#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"
#include "Tovo/Sources/Internal/Wex/WexAnswerRule.hpp"
#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"

#include <functional>
#include <set>
#include <string_view>

namespace tovo {

// The maker's UHF readers KQV, KQB and Wex, which speak attribute-value-pair
// messages: set-up, power and antennas, continuous and triggered
// inventories, tag reports into scans, and tag memory reads and writes.
// Every request is a command answered by the response with its id.
class KarvoKQVDevice : public Device, public ReadingTidAndUserdataProtocol {
public:
    using WexCompletion = std::function<void(platform::Result<std::shared_ptr<WexMessage>>)>;
    using PowerCompletion = std::function<void(platform::Result<int64_t>)>;
    using StateCompletion = std::function<void(platform::Result<bool>)>;

    static constexpr std::string_view sourceName = "Source_0";
    static constexpr double readWriteTimeout = 0.8;
    static constexpr double disconnectTimeout = 0.1;

    // The model from the device name: "kqv-" KQV, "kqb-" KQB, else Wex.
    static DeviceType model(std::string_view deviceName);
    static int64_t powerScaleMaximum(DeviceType model);
    // Percent to the reader's power value and back.
    static int64_t powerValue(DeviceType model, int64_t percent);
    static int64_t powerPercent(DeviceType model, uint32_t value);

    KarvoKQVDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;

    int64_t outputPower() const { return outputPower_; }
    void setOutputPower(int64_t percent);
    const std::set<int64_t>& antennas() const { return antennas_; }
    // Antenna 0 is always on.
    void setAntennas(std::set<int64_t> antennas);
    bool constantReadMode = true;

    void disconnect(Completion complete) override;
    void applyUserOptions(Completion complete) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType dataType) const override { return dataType == TriggerReadType::rfid; }
    void triggerReading(TriggerReadType dataType) override;
    bool supportsConstantReadMode() const override { return true; }
    void enableConstantMode(bool on, Completion complete) override;
    void readTagID(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    using Device::write;
    void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) override;

    void setPower(int64_t percent, Completion complete);
    // An answer without the power gives an error, so that a caller keeps
    // the power it has.
    void getPower(PowerCompletion complete);
    void getReaderInfo(Completion complete);
    void readAntennaStatus(int64_t antenna, StateCompletion complete);
    void setupAntena(int64_t antenna, WexCompletion complete);
    Tags parseBufferForTags() override;

    // The command exchange.
    using Device::send;
    void send(const std::shared_ptr<WexMessage>& wex, WexCompletion complete);
    // Also fails on an error result that the reader reports.
    void sendForResponse(const std::shared_ptr<WexMessage>& command, WexCompletion complete);
    void sendAbortCommand(Completion complete = nullptr);

protected:
    void endReceiving() override;
    Device& readingDevice() override { return *this; }
    void readTidOfCurrentTag(ScanDataFormat format, Step done) override;
    void readUserdataOfCurrentTag(ScanDataFormat format, Step done) override;
    void pauseConstantReading(Step done) override;
    void restoreConstantReading(Step done) override;

private:
    void readMemory(bool tid, ScanDataFormat outputFormat, ScanCompletion complete);
    void readAntennas(int64_t antenna, Completion complete);
    void setupAntennas(int64_t antenna, Step complete);
    void startInventory(Completion complete);
    // The command's answer rule: once it takes the answer, reports wait for
    // the command's completion (awaitCompletion()).
    std::shared_ptr<WexAnswerRule> answerRule(const WexMessage& command);
    // From the moment a command's answer is all there until its completion
    // has run, reports wait in the link's buffer: the completion may change
    // how they are read (the inventory's start turns constant reading on). A
    // request that goes without completing ends the wait with it.
    void awaitCompletion(std::weak_ptr<void> request);
    void completed(const void* request);

    // Stray bytes skipped since the last pair or message.
    size_t skippedRun_ = 0;
    std::weak_ptr<void> awaitedCompletion_;
    int64_t outputPower_ = 80;
    std::set<int64_t> antennas_{0};
};

}  // namespace tovo
