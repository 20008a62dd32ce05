#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <cstdint>
#include <string_view>

namespace tovo {

// The maker's batch-capable scanners: live readings framed by STX and ETX,
// and a memory of time-stamped readings that can be downloaded and cleared.
class PexorT71Device : public Device {
public:
    static constexpr double commandTimeout = 0.5;
    static constexpr double downloadTimeout = 1.0;

    PexorT71Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }

    bool downloadScansOnConnect() const { return downloadScansOnConnect_; }
    // Turning the download off turns batch mode off too.
    void setDownloadScansOnConnect(bool on);
    bool keepBatchTimestamp = false;
    bool askToCleanScansAfterDownloading = true;
    bool batchModeEnabled = false;

    // ESC, the command text, CR, with the command's own answer time. The
    // answer is whatever the scanner sends besides its live readings, which
    // go on to transportReceiveNewData() meanwhile.
    void sendCommand(std::string_view command, double timeout, DataCompletion complete);
    void clearScannerMemory(Completion complete);
    // Succeeds once the stored list has come whole, up to its closing ACK (an
    // empty list: once the scanner stays quiet after it); a list cut short
    // fails and posts nothing.
    void readScansFromDeviceMemory(Completion complete);

    // The stored-readings answer as scans, in order; the walk stops at the
    // first record that breaks the format.
    std::vector<std::shared_ptr<Scan>> storedScans(const platform::Data& answer) const;

private:
    void sendCommands(std::vector<std::string> commands, Completion complete);

    bool downloadScansOnConnect_ = false;
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
};

}  // namespace tovo
