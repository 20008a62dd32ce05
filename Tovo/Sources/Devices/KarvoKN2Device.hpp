#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"
#include "Tovo/Sources/Internal/KN2/KN2CredentialType.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"
#include "Tovo/Sources/Internal/KN2/KN2TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN2/KN2TagIso15693.hpp"
#include "Tovo/Sources/Internal/KN2/KN2TagMifare1k.hpp"
#include "Tovo/Sources/Internal/KN2/KN2TagMifareUltra.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"
#include "Tovo/Sources/Scans/NFCDataFormat.hpp"
#include "Tovo/Sources/Scans/PacsProfile.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class DispatchWorkItem;
}

namespace tovo {

// The driver of the KN2 reader, a TWN4 module on Bluetooth LE. In its smart
// firmware the module answers hex command lines and the driver searches for
// cards itself; in its direct firmware it pushes one line per card; a module
// that answers neither is left alone. Main thread.
class KarvoKN2Device : public Device, public KarvoNotifyDevice {
public:
    using Command = kn2::Command;
    using CredentialType = kn2::CredentialType;
    using Answer = kn2::Answer;
    using Tag = kn2::Tag;
    using TagIso15693 = kn2::TagIso15693;
    using TagMifare1k = kn2::TagMifare1k;
    using TagMifareUltra = kn2::TagMifareUltra;
    using TagDesfire = kn2::TagDesfire;
    using AnswerCompletion = std::function<void(platform::Result<Answer>)>;
    using TagCompletion = std::function<void(platform::Result<std::shared_ptr<Tag>>)>;

    enum class Mode { smart = 0, direct = 1, hid = 2 };
    static std::string_view description(Mode mode);

    static constexpr double bleReadWriteTimeout = 4.0;
    static constexpr double directModeRepeatDelay = 0.3;
    static constexpr double minimumSearchDelay = 0.5;
    static constexpr double searchDelayPerMissingType = 0.02;
    // A card found again within this many seconds is still lying there.
    static constexpr double repeatedCardInterval = 3.0;
    // Time-outs in a row that leave the device connected; one more disconnects.
    static constexpr int64_t tolerableTimeouts = 4;
    static constexpr int64_t maximumCsnBitCount = 128;
    // The tag types whose posted data and byte order have a setting of their
    // own, in the order of the stored lists.
    static const std::vector<TagType>& pacsTagTypes();
    // The factory transport key, shared by key A and key B.
    static const platform::Data& defaultMifareClassicKey();

    KarvoKN2Device(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport);

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    void setup(Completion complete) override;
    void applyUserOptions(Completion complete) override;
    void disconnect(Completion complete) override;
    void transportReceiveNewData() override;
    void enableConstantMode(bool on, Completion complete) override;
    bool setScanningCredentialsTypes(const platform::Value::Array& rawValues) override;

    // For dynamic clients.
    void setPreferredDataForTagType(TagType tagType, bool preferredPacs);
    bool getPreferredPacsDataForTagType(TagType tagType) const;
    platform::Value::Array getScanningCredentialsTypes() const;
    int64_t csnBitCount() const { return csnBitCount_; }
    // Kept within 0...128.
    void setCsnBitCount(int64_t count);

    // The command layer. `send(cmd)` logs and runs the direct-mode repeats;
    // `sendCommand` writes the line in its turn, one command at a time, and
    // waits for the line that answers it.
    void send(const Command& cmd, AnswerCompletion complete);
    using Device::send;
    void sendCommand(const Command& cmd, AnswerCompletion complete);
    platform::Result<Answer> parseSmartCommandResponse(const Command& cmd, std::string_view response) const;
    // The notify pattern when one is set, else a beep in smart mode.
    void playOnScanFeedback(std::function<void()> complete);
    // Even-length hex text only; empty text gives empty bytes.
    static std::optional<platform::Data> hexKeyData(std::string_view text);

    // The search loop.
    void sendSearchTag(TagCompletion complete);
    void searchTag();
    void startSearchingTags();
    void stopSearchingTags(std::function<void()> complete);
    // The step after the loop accepted a card (stored as currentTag); the
    // completion lets the loop go on.
    virtual void processCardArrived(std::function<void()> complete);

    // Card data on demand. Without a card in hand one search is made for it,
    // and the card found is let go again once the caller has its result.
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                      std::optional<TagType> requiredTagType, ScanCompletion complete);
    void readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete) override;
    void readMifareClassic(ScanDataFormat outputFormat, int64_t offset, int64_t length, ScanCompletion complete);
    // Writes to the card presented next; the search loop pauses meanwhile.
    void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) override;
    using Device::write;
    bool canTriggerReading(TriggerReadType dataType) const override;
    void triggerReading(TriggerReadType dataType) override;
    bool supportsConstantReadMode() const override { return true; }

    // Credentials.
    void applyPacsCsnOptions(const std::shared_ptr<Tag>& tag, int64_t bitCount, const platform::Data& idValue);
    std::optional<std::string> getFac(const platform::Data& bytes) const;
    // (start bit, bit count) of the facility code in the PACS hex text;
    // throws the TovoError when the format has no binary form or the bits
    // are not there.
    static std::pair<int64_t, int64_t> locateFacilityCode(std::string_view pacsData, std::string_view facilityCode,
                                                          ScanDataFormat format);
    void identifyIso14443aTag(const std::string& clearData, TagCompletion complete);
    void createHidiClassTag(const std::string& clearData, TagCompletion complete);
    void sendCredentialTypes(std::function<void()> complete);

    bool isTagPresented = false;
    bool beepOnScan = true;
    bool constantReadMode = true;
    ScanDataFormat csnOutputFormat = ScanDataFormat::hex;
    ScanDataFormat userdataOutputFormat = ScanDataFormat::off;
    int64_t userdataLength = 96;
    std::vector<PacsProfile> pacsProfiles = PacsProfile::defaults();
    bool fixedPacLengthEnabled = false;
    int64_t fixedPacLengthDigits = 5;
    std::set<CredentialType> credentialTypes{kn2::allCredentialTypes().begin(), kn2::allCredentialTypes().end()};
    std::map<TagType, bool> preferedPacsData{
        {TagType::hidIClass, true}, {TagType::hidProx, true}, {TagType::ioProx, true}, {TagType::awid, true}};
    std::map<TagType, NFCDataFormat> nfcDataFormats{{TagType::hidIClass, NFCDataFormat::littleEndian},
                                                    {TagType::hidProx, NFCDataFormat::pexorNfcFormat},
                                                    {TagType::ioProx, NFCDataFormat::pexorNfcFormat}};
    NFCDataFormat nfcDataFormat = NFCDataFormat::pexorNfcFormat;
    bool appendFacilityCode = false;
    ScanDataFormat facilityCodeFormat = ScanDataFormat::dec;
    std::string facilityCodeDelimiter;
    int64_t facilityCodeStartBit = 0;
    int64_t facilityCodeBitsCount = 0;
    bool isNexWatchEnabled = false;
    double tagSearchInterval = 0.5;
    platform::Data mifareClassicKeyA = defaultMifareClassicKey();
    platform::Data mifareClassicKeyB = defaultMifareClassicKey();
    std::set<int64_t> mifareClassicSectorNumbers{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::set<int64_t> mifareClassicBlockNumbers;
    std::optional<MifareClassicReader::Operations> mifareClassicOperationsOverride;
    Mode currentMode = Mode::smart;
    int64_t deviceReadTimeoutCounts = 0;
    int64_t emptyPacsCount = 0;
    bool isScanningForTag = false;
    bool needStopScanningForTag = false;
    std::shared_ptr<platform::DispatchWorkItem> searchTagWork;
    std::shared_ptr<Tag> lastFoundTag;

protected:
    Device& notifyingDevice() override { return *this; }

private:
    std::shared_ptr<KarvoKN2Device> self() { return std::static_pointer_cast<KarvoKN2Device>(shared_from_this()); }
    std::weak_ptr<KarvoKN2Device> weakSelf() { return self(); }
    void setupDirectMode(Completion complete);
    void answerReceived(const Command& cmd, platform::Result<platform::Data> received,
                        const AnswerCompletion& complete);
    // A line that answers no command: the late answer of one that timed out,
    // or one that shows the answers out of step with the commands.
    void idleLineArrived(const platform::Data& line);
    void countTimeout();
    void stopLoop();
    void searchStep();
    void makeSearchTag(const Answer& answer, TagCompletion complete);
    // Sends a command about the card in the field: an error is passed on, a
    // result false means no card, an answer with a card goes to `next` while
    // the driver lives.
    using CardStep = std::function<void(KarvoKN2Device& driver, const Answer& answer, const TagCompletion& complete)>;
    void sendForCard(const Command& cmd, TagCompletion complete, CardStep next);
    void readTagUserdata(const std::shared_ptr<Tag>& tag, ScanDataFormat outputFormat, int64_t offset, int64_t length,
                         std::optional<TagType> requiredTagType, ScanCompletion complete);
    // The read step itself, for a chain already running. Without a card in
    // hand it searches once, in constant read mode only when asked to.
    void readUserdataNow(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                         std::optional<TagType> requiredTagType, ScanCompletion complete,
                         bool searchInConstantMode = false);
    void writeToFoundTag(const std::shared_ptr<NDEFMessage>& ndef, Completion complete);
    void searchAnswered(platform::Result<std::shared_ptr<Tag>> found, std::function<void()> done);
    // The chains that talk to a card (a loop turn, an on-demand read, a
    // write, a trigger) run one at a time, in the order asked: a search in
    // the middle of another chain would reselect its card and break a
    // DESFire session. `done` ends the chain and starts the next one.
    using CardWork = std::function<void(std::function<void()> done)>;
    void runCardWork(CardWork work);
    void startCardWork(CardWork work);
    void cardWorkDone();

    int64_t csnBitCount_ = 0;
    // The last accepted card as it was when accepted: `lastFoundTag` is the
    // object that was posted, and posting changes its number afterwards.
    struct AcceptedCard {
        std::optional<std::string> number;
        std::string searchAnswer;
        double timestamp = 0;
    };
    std::optional<AcceptedCard> lastAcceptedCard_;
    bool cardWorkRunning_ = false;
    uint64_t cardWorkGeneration_ = 0;
    // The module's answers name no command: one command at a time, and
    // after a time-out the next waits until the late answer is in.
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    // The command written last: a line of its form that reaches the reading
    // path shows that one of two lines that could answer it was taken.
    std::optional<Command> lastCommand_;
    // That command is still out.
    bool commandOut_ = false;
    // Answers fell out of step while a command was out: once it is heard of,
    // the next command waits for quiet.
    bool quietAfterAnswer_ = false;
    // The card chain (its generation) that was running when the answers fell
    // out of step: it gets no more answers.
    std::optional<uint64_t> outOfStepCardWork_;
    std::deque<CardWork> waitingCardWork_;
};

}  // namespace tovo
