#pragma once

#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <atomic>
#include <memory>

namespace tovo {

// The maker's handheld trigger scanners. Every reading arrives as text framed
// by STX and ETX or ended by CR, and every arrival is acknowledged with ACK.
// The scanner's own constant-read mode is switched by escape commands.
class PexorGQ3Device : public Device {
public:
    PexorGQ3Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    // The scanner's version answer: group 1 is the firmware version.
    static constexpr std::string_view versionPattern = "Ver\\. =.+\\bBT:([a-zA-Z0-9]+?\\b)";

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void applyUserOptions(Completion complete) override;
    void setup(Completion complete) override;
    void transportReceiveNewData() override;
    bool supportsTriggerOptions() const override { return false; }
    bool supportsConstantReadMode() const override { return true; }
    void enableConstantMode(bool on, Completion complete) override;

    // One command whose answer is awaited until `check` accepts it, sent in
    // its turn on the link the device has then. The answer is whatever the
    // scanner sends besides its readings framed by STX and ETX, which go on
    // to transportReceiveNewData() meanwhile.
    void sendCommand(const platform::Data& data, Check check, DataCompletion complete);

    // Bytes taken from the link that hold no complete reading yet.
    const platform::Data& pendingBytes() const { return pending_; }

    bool constantReadMode = false;

protected:
    // Tells the run of dropped bytes still open and the reading bytes that
    // wait for their end, as the link ends.
    void endReceiving() override;

private:
    void sendConstantModeCommands(bool on);
    void queryVersion(Completion complete);

    platform::Data pending_;
    // How many leading bytes of pending_ are known to hold no ETX, and no CR:
    // each arrival is searched once.
    size_t searchedForEtx_ = 0;
    size_t searchedForCr_ = 0;
    ReceiveBufferBound pendingBound_{"reading buffer"};
    // Bytes in front of a start byte, or of a frame that ended without one,
    // since the last frame: told once, when a frame or the link's end ends
    // the run.
    size_t droppedRun_ = 0;
    // Whether the bytes taken from the link end inside a reading framed by
    // STX and ETX; set under the link's buffer lock, read by a command's
    // answer rule on the link's thread. Once the bytes are cut it follows
    // those kept: a reading dropped by the bound, handed on raw or cut by
    // the link's end is open no more.
    std::shared_ptr<std::atomic<bool>> readingOpen_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    // The version query went out and its answer was not taken: a version
    // line that never matched the pattern reaches the reading path when the
    // query times out, and is no barcode.
    std::atomic<bool> versionAnswerOwed_ = false;
};

}  // namespace tovo
