#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovo {

// The Glacio Ultra-QR6 UHF reader: "$:" hex lines ended by CR LF. The host
// sets output power and read mode; the reader sends its tag lines on its own
// in batches closed by a "$:080000" line.
class GlacioUltraQR6Device : public Device {
public:
    using TextCompletion = std::function<void(platform::Result<std::string>)>;

    static constexpr int64_t maximumPower = 19;

    GlacioUltraQR6Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    bool supportsTriggerOptions() const override { return false; }
    bool supportsSerialPortOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType) const override { return false; }
    void applyUserOptions(Completion complete) override;
    void enableConstantMode(bool on, Completion complete) override;
    void transportReceiveNewData() override;

    int64_t outputPower() const { return outputPower_; }
    // Clamps to 0...maximumPower.
    void setOutputPower(int64_t power);
    bool constantReadMode = false;

    static std::string outputPowerLine(int64_t power);
    static std::string readModeLine(bool constantRead);

    // Sends one host line (CR LF added); the payload of its reply or the
    // reader's error arrives on the main queue.
    void send(const std::string& command, TextCompletion complete);
    // A reply's payload, its reader error, or deviceIncompleteData while its
    // line is not all there.
    static platform::Result<std::string> parse(const platform::Data& response);
    void sendOutputPower(int64_t power, Completion complete);

    // The scans of the finished batch in the receive buffer, taken out of it.
    std::vector<std::shared_ptr<Scan>> parseBufferForTags();
    // One tag line without its "$:"; none for a line too short to hold a tag.
    std::shared_ptr<Scan> createScanWith(const platform::Data& piece) const;
    // Cuts the pieces of the first batch closed by `endMarker` and its CR LF
    // out of `buffer`; leaves `buffer` as it is while the batch is open.
    static std::vector<platform::Data> extractFrames(platform::Data& buffer, std::string_view separator,
                                                     std::string_view endMarker);

protected:
    void endReceiving() override;

private:
    int64_t outputPower_ = maximumPower;
    // How far the search of the receive buffer for a batch's end got, and
    // the run of dropped bytes no line has ended yet.
    UltraQR6BatchSearch batchSearch_;
    // Every command on the link waits behind it after a time-out.
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
};

}  // namespace tovo
