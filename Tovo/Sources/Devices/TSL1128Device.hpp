#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/StringSeparator.hpp"
#include "Tovo/Sources/Internal/Tsl/TslProtocol.hpp"

#include <functional>

namespace tovo {

// The TSL 1128 UHF reader (and barcode reader) on its accessory link:
// inventories and barcode reads as command lines, their answers parsed from
// the receive buffer, TID and user memory read after each inventory, user
// memory read and written on request.
class TSL1128Device : public Device, public ReadingTidAndUserdataProtocol {
public:
    using ReplyCompletion = std::function<void(platform::Result<TslProtocol::Reply>)>;

    static constexpr int64_t minimumPower = 10;
    static constexpr int64_t maximumPower = 29;

    TSL1128Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;

    int64_t outputPower() const { return outputPower_; }
    void setOutputPower(int64_t power);
    bool constantReadMode = false;
    bool shouldMergeTagsData = false;
    StringSeparator mergeTagsSeparator = StringSeparator::commaAndSpace;

    bool supportsConstantReadMode() const override { return true; }
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType dataType) const override;

    void setup(Completion complete) override;
    void applyUserOptions(Completion complete) override;
    void transportReceiveNewData() override;
    void triggerReading(TriggerReadType dataType) override;
    void enableConstantMode(bool on, Completion complete) override;

    void readTagID(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    using Device::write;
    void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) override;

    using Device::send;
    // A line whose answer comes through the receive buffer.
    void send(const std::string& command);
    void send(const std::string& command, ReplyCompletion complete);
    void sendInventoryCommand();
    Tags parseBufferForTags() override;

protected:
    Device& readingDevice() override { return *this; }
    void readTidOfCurrentTag(ScanDataFormat format, Step done) override;
    void readUserdataOfCurrentTag(ScanDataFormat format, Step done) override;
    void pauseConstantReading(Step done) override;
    void restoreConstantReading(Step done) override;
    void endReceiving() override;

private:
    // The EPC that selects a tag: the one the reader reported, which the
    // posted text (in ASCII or DEC, say) no longer is.
    static std::optional<std::string> selectEpc(const Scan& tag);
    void readMemory(std::string_view bank, int64_t offset, int64_t length, ScanDataFormat format, bool intoTid,
                    ScanCompletion complete);
    void scheduleConstantRead();
    // The scans of one complete reply; an error reply posts its failure.
    Tags tagsIn(const TslProtocol::Reply& reply);

    int64_t outputPower_ = 20;
    // Bytes of replies skipped since the last reply read.
    size_t skippedRun_ = 0;
};

}  // namespace tovo
