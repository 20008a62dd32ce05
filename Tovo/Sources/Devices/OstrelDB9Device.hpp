#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace tovo {

// The Ostrel Bluetooth-to-DB9 serial adapter. With a plain serial device
// behind it, readings are cut like the base device's and posted as text;
// with an X7713 UHF module behind it, the driver enforces the module's output
// power, runs an inventory loop while constant reading is on and posts the
// module's tags and its own tag reports.
class OstrelDB9Device : public Device {
public:
    enum class AttachedDeviceType : int64_t { defaultDevice = 0, x7713 = 1 };
    static const std::vector<std::string>& attachedDeviceLabels();
    static std::string_view description(AttachedDeviceType type);

    using FrameCompletion = std::function<void(platform::Result<FrameX7713>)>;
    using StopCompletion = std::function<void()>;

    static constexpr double inventoryInterval = 0.2;

    OstrelDB9Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;
    void enableConstantMode(bool on, Completion complete) override;

    AttachedDeviceType attachedDevice() const { return attachedDevice_; }
    // Tells the manager, so that views showing the device's kind update.
    void setAttachedDevice(AttachedDeviceType type);
    int64_t outputPower() const { return outputPower_; }
    // Clamps to 1...30, the module's range.
    void setOutputPower(int64_t power);

    bool postAsHex = false;
    bool constantReadMode = false;
    // Leaves received bytes in the link's buffer, for clients that read it.
    bool ignoreReceivedData = false;
    bool isInventoryStarted() const { return isInventoryStarted_; }
    bool needStopInventory() const { return needStopInventory_; }

    // Sends one X7713 command in its turn; its answer is the first frame with
    // its command code. Tag reports that come meanwhile go on to the reading
    // path as they arrive, in their place.
    void send(CommandX7713 cmd, const platform::Data& data, FrameCompletion response);
    virtual void scheduleInventory();
    void sendInventory();
    void stopInventory(StopCompletion complete);

protected:
    void endReceiving() override;

private:
    void receiveDefault();
    void receiveX7713();
    void postEpcReports(const std::vector<FrameX7713>& frames);
    // The loop has ended: waiting stops complete here, in the order asked.
    void inventoryLoopEnded();
    void checkPower(Completion complete);

    AttachedDeviceType attachedDevice_ = AttachedDeviceType::defaultDevice;
    int64_t outputPower_ = 30;
    bool isInventoryStarted_ = false;
    bool needStopInventory_ = false;
    std::vector<StopCompletion> stopCompletions_;
    // Bytes dropped since the last frame, over as many arrivals as they
    // took, told in one line when the next frame comes or the link ends.
    size_t x7713DroppedRun_ = 0;
    // An answer carries its command's code but nothing that tells which
    // command of that code it answers: after a time-out, the next command
    // waits until no answer has come for a while.
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
};

}  // namespace tovo
