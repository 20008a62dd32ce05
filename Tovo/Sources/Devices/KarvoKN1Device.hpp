#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// The driver of the KN1 reader: a contactless reader module spoken to in
// JCP05 packets. After set-up the module announces every card by itself
// (auto-detect); each announcement becomes a tag, which is read as the
// options ask and posted. Every reader operation is a job of module
// commands, which go out one at a time through the shared late-answer wait:
// the module's answers carry only the command's byte. Main thread.
class KarvoKN1Device : public TagReaderDevice {
public:
    enum class JCP05Protocol : uint8_t { iso14443A = 0, iso14443B = 1, iso15693 = 2, iCode1 = 3 };

    // How long a command may wait for its answer.
    static constexpr double commandTimeout = 5.0;
    // An ISO 15693 tag left on the reader after a job is announced again
    // only this long after it was last accepted.
    static constexpr double iso15693RepeatInterval = 1.2;
    static constexpr uint8_t autodetectMode = 7;

    KarvoKN1Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    bool canTriggerReading(TriggerReadType) const override { return false; }
    void transportReceiveNewData() override;
    // A job whose command is out on the link that goes ends with it: that
    // command may never be heard of.
    void disconnect(Completion complete) override;
    using Device::disconnect;

    bool start(TaskType task) override;
    void start(JobType job, JobCompletion complete) override;
    using TagReaderDevice::start;
    void send(int command) override;
    using Device::send;
    void finishJob(JobResult result) override;

    // The packet of a command as the driver's state builds it now.
    std::optional<platform::Data> createCommandData(KN1Command command);
    // A command was written and its answer has not come yet.
    bool isAwaitingAnswer() const { return commandOut_; }
    void addCmd(KN1Command command);
    void process(const KN1PCSCCommand& pcsc);
    bool processSuccess(KN1Command cmd, const KN1PCSCCommand& pcsc);
    bool processFailed(KN1Command cmd, const KN1PCSCCommand& pcsc);
    void failCurrentJob(const platform::Error& error);
    void parseProductData(const platform::Data& data);
    void processCardArrived();
    void userdataReadCompleted(const platform::Result<std::shared_ptr<Scan>>& result);

    // Card announcements.
    static std::optional<platform::Data> extractATQA(const platform::Data& data);
    static std::optional<std::string> extract14443CSN(const platform::Data& data);
    std::optional<std::string> extract15693CSN(const platform::Data& data);
    std::shared_ptr<Tag> tagForATQA(const platform::Data& atqa);

    // The steps of the card operations.
    void addCmdToStartReadUserData();
    void addCmdToStartWriteUserData();
    void handleMifareClassicReadWriteFailed();
    void handleReadFinished();
    void handleWriteFinished();
    // None: the tag-information read succeeded.
    void handleTagInfoData(std::optional<TovoError::JobResult> result);

    uint8_t mode = 0;
    JCP05Protocol protocol = JCP05Protocol::iso15693;
    AuthKeyType mifareAuthType = AuthKeyType::mifareKeyA;
    int lsb = 0;
    int msb = 0;
    std::optional<std::string> productData;
    std::optional<platform::Data> lastReceived15693CSN;
    bool notDetectThis15693TagAgain = false;
    double read15693FinishedTimeInterval = 0;
    int desfireKeyNumber = 0;
    // No option sets it and no job authenticates: it never leaves the driver.
    platform::Data desfireKey = platform::Data(std::vector<uint8_t>(16, 0x00));
    ScanDataFormat csnOutputFormat = ScanDataFormat::hex;
    ScanDataFormat userdataOutputFormat = ScanDataFormat::off;
    int64_t userdataLength = 96;
    NFCDataFormat nfcDataFormat = NFCDataFormat::pexorNfcFormat;

protected:
    void endReceiving() override;

private:
    // "Continue": the next command or task; when none is left the job ends
    // with success and auto-detect goes back on.
    void continueOrFinish();
    // "End with": the job ends with the failure and auto-detect goes back on.
    void endWith(const platform::Error& error);
    void enableAutodetect();
    void sendNextQueuedCommand();
    // Starts a task inside a job; a task that sends nothing ends the job.
    void startNextTaskOrEnd(TaskType next);
    void resetAvailableKeys();
    // What a command sent for `job` (for no job unless `forJob`) came to.
    void commandAnswered(const std::weak_ptr<Job>& job, bool forJob, platform::Result<platform::Data> answer);
    void commandTimedOut();
    // Drops a packet begun in the link's receive buffer as a command's turn
    // comes, unless it is an announcement: the front of an answer that timed
    // out and whose rest did not come in the quiet time, which would take in
    // the bytes of the packets behind it.
    void dropStaleAnswerFront(Transport& link);
    void announce14443(const platform::Data& data);
    void announce15693(const std::optional<platform::Data>& data);
    // Read and write steps.
    void readStep(KN1Command cmd, const KN1PCSCCommand& pcsc);
    void writeStep(KN1Command cmd);
    void iso15693WriteStep();
    bool desfireStep(KN1Command cmd, const KN1PCSCCommand& pcsc);
    void failedRead(KN1Command cmd);
    static platform::Error failure(std::optional<std::string> text);
    // The block data of a write command: taken from the buffer once per
    // block, repeated for the retries of that block.
    std::optional<platform::Data> writeBlockData();
    std::shared_ptr<TagReaderDevice> self();

    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    bool commandOut_ = false;
    // Bytes dropped since the last packet: the receive buffer's front
    // follows bytes that began no packet. Told when the next packet, or the
    // link's end, ends the run.
    size_t droppedRun_ = 0;
    // The first task of a job could not be started.
    bool taskStartedNothing_ = false;
    std::optional<platform::Data> lastWriteBlock_;
    bool repeatWriteBlock_ = false;
    // The serial number as announced, and the tag it was announced for:
    // posting converts the tag's data, so an announcement that keeps the tag
    // converts from this again rather than from what was posted.
    void keepSerialNumber(const std::shared_ptr<Tag>& tag, const std::string& csn);
    std::optional<std::string> serialNumberOf(const std::shared_ptr<Tag>& tag) const;
    std::weak_ptr<Tag> serialNumberTag_;
    std::string serialNumber_;
};

}  // namespace tovo
