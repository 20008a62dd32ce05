#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/PexorWQ5DeviceProtocol.hpp"

namespace tovo {

// The maker's handheld UHF readers of the WQ5 platform (Ultra-WQ5 and the
// ZV7 models) on their Bluetooth LE link: configures the reader, reads on
// its button, continuously or once on a trigger, turns its reports into EPC
// scans with their PC word, reads TID and user memory and writes EPC and
// user data.
class PexorUltraWQ5Device : public Device, public PexorWQ5DeviceProtocol {
public:
    using Completion = Device::Completion;
    using ScanCompletion = Device::ScanCompletion;
    static constexpr int64_t maximumOutputPower = 19;
    static constexpr int64_t minimumRssiFilter = -128;
    static constexpr int64_t maximumRssiFilter = -1;
    static constexpr std::string_view resetLine = "$:08000FFF\r\n";

    PexorUltraWQ5Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;

    int64_t outputPower() const { return outputPower_; }
    void setOutputPower(int64_t power);
    bool rssiFilterEnabled = false;
    int64_t rssiFilter() const { return rssiFilter_; }
    void setRssiFilter(int64_t filter);
    // Types 11 and 24.
    bool isZV7() const;

    bool supportsConstantReadMode() const override { return true; }
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType dataType) const override { return dataType == TriggerReadType::rfid; }
    bool canPromptScanFiltering() const override { return !isZV7(); }

    void applyUserOptions(Completion complete) override;
    void transportReceiveNewData() override;
    void triggerReading(TriggerReadType dataType) override;
    void enableConstantMode(bool on, Completion complete) override;
    void readEPC(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readTagID(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    void write(const std::string& epc, Completion complete) override;
    void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) override;
    using Device::write;

    void sendResetCommand(Completion complete);

protected:
    // The factory's karvo model.
    void markAs(DeviceType type) { setDeviceType(type); }
    Device& readingDevice() override { return *this; }
    int standardCode() const override { return 1; }
    uint8_t setModeFormat() const override { return 0x02; }
    std::shared_ptr<Scan> createScanWith(const platform::Data& line) override;
    void setConstantModeState(bool enabled) override { setConstantModeEnabled(enabled); }
    void readTidOfCurrentTag(ScanDataFormat format, Step done) override;
    void readUserdataOfCurrentTag(ScanDataFormat format, Step done) override;

private:
    void writeRssiFilter(Completion complete);
    void writeSetPower(Completion complete);
    // A triggered read ended without tags: the reader's no-tag or error
    // answer is in the buffer.
    bool holdsEndOfEmptyRead();

    int64_t outputPower_ = 10;
    int64_t rssiFilter_ = -128;
};

}  // namespace tovo
