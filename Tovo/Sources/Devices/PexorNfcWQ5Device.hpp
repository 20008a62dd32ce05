#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/PexorWQ5DeviceProtocol.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <optional>

namespace tovo {

// The maker's 13.56 MHz NFC reader of the WQ5 platform on its Bluetooth LE
// link: posts every tag it reports (CSN, optionally with its user memory) or,
// in NDEF direct mode, the text lines it sends; reads on its button,
// continuously or once on a trigger.
class PexorNfcWQ5Device : public Device, public PexorWQ5DeviceProtocol {
public:
    using Completion = Device::Completion;
    using ScanCompletion = Device::ScanCompletion;
    enum class RfidStandard : int64_t { iso15693 = 1, iso14443a = 2, iso15693AndIso14443a = 3, iso14443b = 4 };
    static std::optional<RfidStandard> rfidStandardWithRawValue(int64_t rawValue);
    static std::string_view rfidStandardDescription(RfidStandard standard);
    static int standardCode(RfidStandard standard);
    static TagType scanTagType(RfidStandard standard);

    // The output-format byte of NDEF direct mode.
    static constexpr uint8_t ndefDirectFormat = 0x79;

    PexorNfcWQ5Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;

    bool fullOutputPower = true;
    RfidStandard rfidStandard = RfidStandard::iso15693;
    bool ndefDirectMode = false;
    TagType isoStandard() const { return isoStandard_; }
    // Anything but ISO 15693 is kept as ISO 14443A.
    void setIsoStandard(TagType type);

    bool supportsConstantReadMode() const override { return true; }
    bool supportsTriggerOptions() const override { return false; }
    bool canTriggerReading(TriggerReadType dataType) const override { return dataType == TriggerReadType::rfid; }

    void applyUserOptions(Completion complete) override;
    void transportReceiveNewData() override;
    void triggerReading(TriggerReadType dataType) override;
    void enableConstantMode(bool on, Completion complete) override;
    void readEPC(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    using Device::write;
    void write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete) override;

    void writeSetIsoStandard(Completion complete);
    void writeSetPowerOutput(Completion complete);
    void writeSetNdefDirect(Completion complete);

protected:
    void endReceiving() override;
    Device& readingDevice() override { return *this; }
    int standardCode() const override { return standardCode(rfidStandard); }
    uint8_t setModeFormat() const override { return ndefDirectMode ? ndefDirectFormat : 0x00; }
    std::shared_ptr<Scan> createScanWith(const platform::Data& line) override;
    void setConstantModeState(bool enabled) override { setConstantModeEnabled(enabled); }
    void readTidOfCurrentTag(ScanDataFormat, Step done) override { done(); }
    void readUserdataOfCurrentTag(ScanDataFormat format, Step done) override;

private:
    static constexpr std::string_view ndefSearcher = "NDEF text";
    // Bytes of the run no text has ended yet that are no UTF-8 text.
    size_t droppedRun_ = 0;
    // The link's receive buffer overflowed: it begins with the rest of a
    // text cut at its front, which goes up to its line break.
    uint64_t seenReceiveCuts_ = 0;
    bool discardingCutText_ = false;
    // The bytes of that text's rest dropped so far: told once it ends.
    size_t cutTextRun_ = 0;
    static std::string cutTextLine(size_t count);
    bool takesPowerLine() const;
    // True when the answer that ends a triggered read came among the texts.
    bool receiveNdefText();

    TagType isoStandard_ = TagType::iso15693;
};

}  // namespace tovo
