#pragma once

#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovo {

class Device;

// The after-inventory pass of the UHF readers: takes the tags out of the
// receive buffer, reads each one's TID and user memory one request at a
// time while the reader's constant reading is paused, and posts one scan per
// tag at the end. A driver derives from it beside Device and feeds it
// through the hooks; its receive path calls parseNewData(). One pass per
// device at a time: tags that arrive meanwhile wait in the buffer until it
// ends. Main queue.
class ReadingTidAndUserdataProtocol {
public:
    using Tags = std::vector<std::shared_ptr<Scan>>;
    using Step = std::function<void()>;

    virtual ~ReadingTidAndUserdataProtocol() = default;

    // False when nothing was taken (all formats off, a pass running, no
    // complete tag); true when the tags were posted or a pass started.
    bool parseNewData(ScanDataFormat epc, ScanDataFormat tid, ScanDataFormat userdata);
    bool isReadingTags() const { return isReadingTags_; }

    // The options the pass reads. Readers without a TID option keep it OFF.
    ScanDataFormat epcOutputFormat = ScanDataFormat::hex;
    ScanDataFormat tidOutputFormat = ScanDataFormat::off;
    int64_t tidLength = 16;
    ScanDataFormat userdataOutputFormat = ScanDataFormat::off;
    int64_t userdataLength = 48;

    // The five options in a device's options dictionary, under their names.
    // A stored format that is no format restores as HEX (OFF for the TID).
    void addReadingOptions(platform::Value::Dictionary& options) const;
    void setReadingOptions(const platform::Value::Dictionary& options);

protected:
    ReadingTidAndUserdataProtocol() = default;

    // The device this is.
    virtual Device& readingDevice() = 0;
    // Takes the complete tag reports out of the receive buffer.
    virtual Tags parseBufferForTags() = 0;
    // The reads of the device's currentTag. Each stores what it read in the
    // tag and calls `done` once, also on failure; a read that cannot be made
    // (no select key) sends nothing and calls it at once. When the device is
    // gone by the answer, nothing is called.
    virtual void readTidOfCurrentTag(ScanDataFormat format, Step done) = 0;
    virtual void readUserdataOfCurrentTag(ScanDataFormat format, Step done) = 0;
    // Pausing (at the start, only while connected) and restoring (at the end,
    // only when it had been on and the device is connected) of constant
    // reading; each calls `done` once whatever the reader answers.
    virtual void pauseConstantReading(Step done) = 0;
    virtual void restoreConstantReading(Step done) = 0;
    // Whether reports wait to be read once a pass has ended: the bytes in
    // the link's receive buffer, and any the driver kept aside.
    virtual bool hasWaitingReports();

    void readTagsData(const Tags& tags, ScanDataFormat tidFormat, ScanDataFormat userdataFormat, Step complete);
    void readUserdataIfEnabled(ScanDataFormat outputFormat, Step complete);
    void finishReadingTags(const Tags& tags, ScanDataFormat epcFormat, bool restoreConstantMode);
    void postReadTags(const Tags& tags, ScanDataFormat epcFormat);

private:
    void readTag(std::shared_ptr<const Tags> tags, size_t index, ScanDataFormat tidFormat,
                 ScanDataFormat userdataFormat, Step complete);
    // Skips the read without a request when the device is not connected.
    void readIfConnected(void (ReadingTidAndUserdataProtocol::*read)(ScanDataFormat, Step), ScanDataFormat format,
                         Step done);

    bool isReadingTags_ = false;
};

}  // namespace tovo
