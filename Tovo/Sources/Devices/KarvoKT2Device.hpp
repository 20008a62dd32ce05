#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovo {

// The driver of the KT2 multi-technology credential reader: CCID-shaped
// messages in byte-stuffed link frames. Every tag request is a job of
// reader commands; each answer echoes its command's code as its sequence
// number, the same for every sending of that command, and either sends the
// next command or ends the job. The commands go out one at a time through
// the shared late-answer wait. Each card the reader reports becomes one
// scan, followed by the on-scan notify pattern. Main thread.
class KarvoKT2Device : public TagReaderDevice, public KarvoNotifyDevice {
public:
    using Command = kt2::Command;
    using ConfigParameter = kt2::ConfigParameter;
    using CredentialType = kt2::CredentialType;
    using Message = kt2::Message;
    using PCSCCommand = kt2::PCSCCommand;
    using PCSCResponse = kt2::PCSCResponse;
    using UARTFrame = kt2::UARTFrame;
    using SecureSession = kt2::KT2SecureSession;
    using ContactlessConfiguration = std::map<ConfigParameter, bool>;
    using ConfigurationCompletion = std::function<void(platform::Result<ContactlessConfiguration>)>;

    // How long the set-up may take before the connection fails.
    static constexpr double setupTimeout = 5.0;
    // The wait between connecting and the set-up job.
    static constexpr double setupDelay = 0.3;
    static constexpr double loadKeyDelay = 1.5;
    // Direct-mode text that no line end follows is a card once the reader
    // has been quiet this long.
    static constexpr double directModeQuietTime = 0.3;
    // Bytes kept that make no frame yet (no start flag, or a frame not yet
    // closed); the oldest go beyond this. Twice the longest stuffed frame.
    static constexpr size_t receiveBufferLimit = 4096;

    KarvoKT2Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void connect(Completion complete) override;
    using Device::connect;
    void setup(Completion complete) override;
    bool canTriggerReading(TriggerReadType) const override { return false; }

    void readContactlessConfiguration(ConfigurationCompletion complete);
    void write(const ContactlessConfiguration& configuration, Completion complete);
    using TagReaderDevice::write;

    bool start(TaskType task) override;
    void start(JobType job, JobCompletion complete) override;
    using TagReaderDevice::start;
    void send(int command) override;
    using Device::send;
    void finishJob(JobResult result) override;
    void transportReceiveNewData() override;
    // A job whose command is out on the link that goes ends with it: that
    // command may never be heard of.
    void disconnect(Completion complete) override;
    using Device::disconnect;

    // The answer side, by message type and by answered command. A data
    // block on the reading path answers no command that is out, unless it is
    // the answer of a reset its job still awaits.
    // `length`: the bytes of the frame that carried it.
    void processPcscCommand(const PCSCCommand& message, size_t length);
    void processR2HTransferCommand(const PCSCCommand& message, bool awaited = true, size_t length = 0);
    using ProcessData = std::function<std::variant<std::monostate, bool, platform::Data>(const platform::Data&)>;
    void processResponseForCommand(Command cmd, const std::optional<PCSCResponse>& response, bool tagRequired,
                                   const ProcessData& processData);
    void processResponseForDeviceReset(const std::optional<PCSCResponse>& response);
    void processResponseForLoadKey(const std::optional<PCSCResponse>& response);
    // Cards: presence, identification, credentials and the text of direct
    // mode.
    void processSlotChangedCommand(const PCSCCommand& message);
    void processResponseForPowerOn();
    void processResponseForATR(const std::optional<PCSCResponse>& response);
    void processCardArrived();
    void readTagID(CredentialType credential, ScanDataFormat outputFormat, ScanCompletion complete);
    // As the CSN.
    void readTagID(ScanDataFormat outputFormat, ScanCompletion complete) override;
    void readPACS(TagType tagType, ScanCompletion complete);
    static std::string parsePACS(const platform::Data& data, CredentialType format);
    void processDirectMode();
    // The user-data step after a card arrived; "OFF" posts the tag at once.
    void readCurrentTag(ScanDataFormat outputFormat, int64_t length, Completion complete);
    void userdataReadCompleted(platform::Result<void> result);

    // Blocks: the key walk, reading and writing user memory block by block.
    void processResponseForAuth(const std::optional<PCSCResponse>& response);
    void processResponseForReadBin(const std::optional<PCSCResponse>& response);
    void processResponseForUpdateBin(const std::optional<PCSCResponse>& response);
    void processResponseReadFinished();
    void processResponseWriteFinished();
    void processResponseTagInfoData();

    void startSetupTimer();
    bool isSetupTimerArmed() const { return setupTimer_.has_value(); }
    // The device's own secure channel, keyed from the keychain on first use.
    SecureSession& secureSession();
    // For tests: the source of RND_A of the next session made.
    void setSecureRandomSource(SecureSession::RandomSource source) { randomSource_ = std::move(source); }

    ScanDataFormat credentialOutputFormat = ScanDataFormat::hex;
    CredentialType credentialType = CredentialType::csn;
    ScanDataFormat userdataOutputFormat = ScanDataFormat::off;
    int64_t userdataLength = 96;
    NFCDataFormat nfcDataFormat = NFCDataFormat::pexorNfcFormat;
    bool directMode = false;
    bool isTagPresented = false;
    ContactlessConfiguration contactlessConfiguration;
    std::optional<int> lsb = 0;
    int msb = 0;
    std::optional<platform::Date> tagRemovedTime;

protected:
    Device& notifyingDevice() override { return *this; }
    // Continues the job; ends it with `value` when nothing is left.
    void continueOrFinish(platform::Value value = {});
    void resetAvailableKeys();
    // Appends the codes to the current task's queue and sends its first.
    void queueAndSend(std::initializer_list<Command> commands);
    void endReceiving() override;

private:
    enum class CredentialText { csn, iClassCsn, pacs };
    // The completion of an identification job: hides the notify message and
    // sets the current tag's data from the job's bytes.
    JobCompletion credentialCompletion(CredentialText text, ScanDataFormat outputFormat, ScanCompletion complete);
    // The card an answer is about; none (logged) once the card has left.
    std::shared_ptr<Tag> tagForCardAnswer(const std::optional<PCSCResponse>& response) const;
    // Cuts whole lines of direct-mode text out of the receive buffer.
    std::vector<platform::Data> takeDirectModeLines();
    void watchForQuietDirectModeText();
    void dropOldestReceivedBytes();
    // Drops a frame begun in the link's receive buffer that is no slot change
    // as a command's turn comes: the front of an answer that timed out and
    // whose rest did not come in the quiet time, which would be read with
    // the next frame as one.
    void dropStaleAnswerFront(Transport& link);
    // What a command sent for `job` (for no job unless `forJob`) came to.
    void commandAnswered(const std::weak_ptr<Job>& job, bool forJob, platform::Result<platform::Data> answer);
    void cancelSetupTimer();

    std::optional<uint64_t> setupTimer_;
    uint64_t timerGeneration_ = 0;
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    // The job whose reset went out: the reader restarts without answering,
    // and an answer that comes all the same ends that job while it runs.
    std::weak_ptr<Job> resetJob_;
    uint64_t directModeArrivals_ = 0;
    // Set while the quiet time's check takes the buffer as one line.
    bool takeUnendedLine_ = false;
    // The block whose write was already retried with key B.
    std::optional<int> keyBRetriedBlock_;
    // Where in the write buffer the last block sent started.
    size_t lastWriteOffset_ = 0;
    std::unique_ptr<SecureSession> secureSession_;
    SecureSession::RandomSource randomSource_;
    ReceiveBufferBound frameBufferBound_{"frame buffer", receiveBufferLimit};
    // How far the search of the receive buffer for the next frame got.
    static constexpr std::string_view frameSearcher = "KT2 frames";
    kt2::UARTFrameSearch frameSearch_;
};

}  // namespace tovo
