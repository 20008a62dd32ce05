#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace tovo {

// The driver of the KT2 multi-technology credential reader: CCID-shaped
// messages in byte-stuffed link frames. Every tag request is a job of
// reader commands; each answer names its command by the echoed sequence
// number and either sends the next command or ends the job. Main thread.
class KarvoKT2Device : public TagReaderDevice {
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

    // The answer side, by message type and by answered command.
    void processPcscCommand(const PCSCCommand& message);
    void processR2HTransferCommand(const PCSCCommand& message);
    using ProcessData = std::function<std::variant<std::monostate, bool, platform::Data>(const platform::Data&)>;
    void processResponseForCommand(Command cmd, const std::optional<PCSCResponse>& response, bool tagRequired,
                                   const ProcessData& processData);
    void processResponseForDeviceReset(const std::optional<PCSCResponse>& response);
    void processResponseForLoadKey(const std::optional<PCSCResponse>& response);
    // Card handlers; the card-level reading and writing builds on these.
    virtual void processSlotChangedCommand(const PCSCCommand& message);
    virtual void processResponseForPowerOn();
    virtual void processResponseForATR(const std::optional<PCSCResponse>& response);
    virtual void processResponseForAuth(const std::optional<PCSCResponse>& response);
    virtual void processResponseForReadBin(const std::optional<PCSCResponse>& response);
    virtual void processResponseForUpdateBin(const std::optional<PCSCResponse>& response);
    virtual void processDirectMode();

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
    // Continues the job; ends it with `value` when nothing is left.
    void continueOrFinish(platform::Value value = {});
    void resetAvailableKeys();

private:
    void armCommandTimeout();
    void cancelSetupTimer();

    std::optional<uint64_t> setupTimer_;
    uint64_t timerGeneration_ = 0;
    uint64_t commandGeneration_ = 0;
    bool awaitingAnswer_ = false;
    std::unique_ptr<SecureSession> secureSession_;
    SecureSession::RandomSource randomSource_;
};

}  // namespace tovo
