#pragma once

#include "Platform/Dispatch/Task.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

#include <cstdint>
#include <string>

namespace tovo {

// The Karvo KPX card reader. It reports nothing by itself: while constant
// mode is on, the driver polls it, pausing tagSearchInterval after each
// poll, and posts the card number of every card answer.
class KarvoKPXDevice : public Device {
public:
    KarvoKPXDevice(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;

    bool supportsConstantReadMode() const override { return true; }
    void applyUserOptions(Completion complete) override;
    void enableConstantMode(bool on, Completion complete) override;
    void disconnect(Completion complete) override;
    void transportReceiveNewData() override;

    // One poll: the card number as upper-case hex; throws the failure.
    platform::Task<std::string> sendPollCommand();
    // The polling loop, on the main queue; it keeps the device while it runs.
    platform::Task<void> startPolling();

    ScanDataFormat csnOutputFormat = ScanDataFormat::hex;
    double tagSearchInterval = 0.5;
    // Stored only: applying the options polls whatever it holds.
    bool constantReadMode = true;
    bool isPolling = false;

private:
    static platform::Task<void> pollingLoop(std::shared_ptr<KarvoKPXDevice> self, uint64_t generation);
    void postCard(const std::string& csn);

    // Each loop polls only while it is the newest, so that switching polling
    // off and on within one pause never leaves two loops.
    uint64_t pollingGeneration_ = 0;
};

}  // namespace tovo
