#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Internal/DeviceProtocols/ReadingTidAndUserdataProtocol.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// The "$:" line protocol of the maker's WQ5 readers (NFC and UHF): builds the
// command lines, sends them and decodes their answers, cuts tag reports out
// of the receive buffer, and runs the operations both readers share. A
// driver derives from it beside Device. Main queue.
class PexorWQ5DeviceProtocol : public ReadingTidAndUserdataProtocol {
public:
    using Completion = std::function<void(platform::Result<void>)>;
    using TextCompletion = std::function<void(platform::Result<std::string>)>;
    using ScanCompletion = std::function<void(platform::Result<std::shared_ptr<Scan>>)>;

    enum class ReadMode : uint8_t { onCommand = 0, onTime = 1, onButton = 2 };
    static std::string_view name(ReadMode mode);

    // Commands end in CR LF; answers may end in CR, LF or both.
    static constexpr std::string_view lineEnd = "\r\n";
    // Closes a run of tag report lines.
    static constexpr std::string_view endOfReportMarker = "$:080000";
    // A triggered read that found nothing in time.
    static constexpr std::string_view noTagAnswer = "$:08000D00\r\n";
    static constexpr int64_t minimumAutoOff = 1;
    static constexpr int64_t maximumAutoOff = 64800;

    // The line codec.
    // Tenths of a second, rounded half away from zero, low 8 bits.
    static uint8_t timeByte(double seconds);
    // Hex characters to 16-bit words, a started word counting whole.
    static int64_t words(int64_t characters);
    // The text as ASCII bytes with the line end; deviceInvalidParameter for
    // text that is not ASCII.
    static platform::Result<platform::Data> commandLine(std::string_view text);
    // The same with characters 2-3 replaced by the count of the characters
    // after "$:"; deviceInvalidParameter when that count passes FF.
    static platform::Result<platform::Data> lengthFieldLine(std::string text);
    static platform::Data setModeLine(ReadMode readMode, uint8_t beeper, uint8_t format, double scanTime,
                                      double intervalTime);
    static platform::Data autoOffLine(int64_t autoOff);
    static platform::Data inventoryStartLine(int standardCode);
    // memoryBank as the callers count it (1 TID, 2 user memory); offset and
    // length in words.
    static platform::Result<platform::Data> readDataLine(int standardCode, std::string_view tagText,
                                                         int64_t memoryBank, int64_t offset, int64_t length);
    static platform::Result<platform::Data> writeDataLine(int standardCode, std::string_view tagText,
                                                          int64_t wordOffset, std::string_view data);
    // The EPC cut to its last 24 characters or padded with "0" to 24.
    static std::string fittedEpc(std::string_view epc);
    static platform::Result<platform::Data> epcWriteLine(std::string_view epc);
    // Takes the tag report lines (without "$:" and line ends) closed by the
    // end marker out of the buffer; an unfinished report stays.
    static std::vector<platform::Data> splitTagLines(platform::Data& buffer) { return splitWQ5TagLines(buffer); }
    // The text that addresses a tag: its "PC" text, then its ID as text.
    static std::optional<std::string> tagText(const Scan& tag);

    // Options both readers have.
    bool beepOnScan = true;
    bool constantReadMode = false;
    int64_t autoOff() const { return autoOff_; }
    void setAutoOff(int64_t value);
    double scanningTime() const { return scanningTime_; }
    // Times that are not finite are ignored.
    void setScanningTime(double seconds);
    double intervalTime() const { return intervalTime_; }
    void setIntervalTime(double seconds);
    // True while a triggered single read runs.
    bool inventoryMode() const { return inventoryMode_; }

    // Sending: the answer's decode error or the link's error reaches the
    // completion, later, on the main queue. A command's good answer carries
    // no payload; `payload` is the length of the one a read's carries.
    void sendCommand(const platform::Data& command, Completion complete);
    void sendWithResponse(const platform::Data& command, size_t payload, TextCompletion complete);

    Tags parseBufferForTags() override;
    void writeSetModeCommand(uint8_t format, bool beep, ReadMode readMode, double scanTime, double intervalTime,
                             Completion complete);
    void writeSetAutoOff(Completion complete);
    void wq5enableConstantMode(bool enable, Completion complete);
    // Back to the configured read mode; ends a triggered read.
    void restoreSetMode();
    void triggerSingleRead();
    void readData(int64_t memoryBank, const std::string& tagText, int64_t offset, int64_t length,
                  TextCompletion complete);
    void wq5write(const std::string& userdata, ScanDataFormat format, int64_t offset, Completion complete);
    void writeEPCLine(const std::string& epc, Completion complete);
    void reportCurrentTag(ScanDataFormat outputFormat, ScanCompletion complete);

protected:
    PexorWQ5DeviceProtocol();

    virtual int standardCode() const = 0;
    // The output-format byte of the set-mode line.
    virtual uint8_t setModeFormat() const = 0;
    // One tag report line into a scan, or none.
    virtual std::shared_ptr<Scan> createScanWith(const platform::Data& line) = 0;
    // The device's isConstantModeEnabled, as the reader now reads.
    virtual void setConstantModeState(bool enabled) = 0;

    // A step of a command chain: once the device is gone nothing runs; a
    // failure ends the chain through `complete`; success runs `next`.
    template <class D, class Next>
    static Completion unlessFailed(std::weak_ptr<D> weakDevice, Completion complete, Next next) {
        return [weakDevice, complete, next](platform::Result<void> result) {
            auto device = weakDevice.lock();
            if (!device) {
                return;
            }
            if (!result) {
                if (complete) {
                    complete(result);
                }
                return;
            }
            next(*device);
        };
    }
    // Fails `complete` with deviceNotConnected, at once, unless connected.
    template <class C>
    bool refuseUnlessConnected(const C& complete) {
        if (isConnected()) {
            return false;
        }
        if (complete) {
            complete(std::unexpected(notConnectedError()));
        }
        return true;
    }
    static platform::Error notConnectedError();

    ReadMode configuredReadMode() const { return constantReadMode ? ReadMode::onTime : ReadMode::onButton; }
    uint8_t beeperByte(bool beep);
    // The set-mode line with the current format, beeper and times.
    void writeSetMode(ReadMode readMode, Completion complete);
    bool isConnected();

    // The memory reads of one tag; what they read lands in that tag,
    // whichever tag is current when the answer comes. A failure leaves its
    // description in the field. Offset and length in characters; length 0
    // reads userdataLength.
    void readTid(const std::shared_ptr<Scan>& tag, ScanDataFormat format, ScanCompletion complete);
    void readUserMemory(const std::shared_ptr<Scan>& tag, ScanDataFormat format, int64_t offset, int64_t length,
                        bool tidFirst, ScanCompletion complete);

    // Keys of the options dictionary both readers store.
    void addWQ5Options(platform::Value::Dictionary& options, bool withTid) const;
    void setWQ5Options(const platform::Value::Dictionary& options, bool withTid);

    void pauseConstantReading(Step done) override;
    void restoreConstantReading(Step done) override;

    // The reports' searcher: a driver looks for the end of a triggered read
    // under it too (Transport::checkReceivedData()), so that the look and
    // the report search each keep their count on the buffer.
    static constexpr std::string_view reportSearcher = "WQ5 reports";
    // Where a look at the buffer for the end of a triggered read stopped:
    // the count it left on the link, and where the "$:" line begins whose
    // line end it waits for. Trusted only while the link hands that count
    // back; the report search moves both with the bytes it takes.
    struct EndOfReadLook {
        size_t checked = 0;
        std::optional<size_t> openLine;
    };
    EndOfReadLook endOfReadLook_;

    // Takes the answers out of what the reading path reads: a whole "$:" line
    // that is no tag line and no end marker is never a reading but the late
    // answer of a command that timed out, and goes from the receive buffer
    // as soon as its line end has come, counted by the wait. While a
    // triggered read runs, an error answer stays: it ends the read. Under
    // the NDEF searcher, whose texts may begin with "$:", only a line in the
    // form of an answer goes, but for any "$:" line while the wait runs or
    // its answer is owed. Looks on from where it stopped, under the count of
    // `searcher`, the searcher of the buffer that runs after it.
    void dropLateAnswers(std::string_view searcher);
    // The reading path took `taken` bytes from the buffer's front.
    void lateAnswerLookTookFront(size_t taken);

private:
    // The answer of a read of `tag`, stored into it while the device and a
    // current tag are there.
    TextCompletion storingAnswer(const std::shared_ptr<Scan>& tag, bool intoTid, ScanDataFormat format,
                                 ScanCompletion complete);
    // The look's count and place after the report search took `taken`
    // bytes from the front of the buffer.
    void tookFront(size_t& checked, size_t taken);
    // The link's wait where the link has one, so that the link's own
    // commands go through it too, else the driver's.
    const std::shared_ptr<LateAnswerWait>& lateAnswerWait();
    // The buffer's lines up to `lineStart` are known, and the line there has
    // no line end up to `scanned`; `size` is the buffer's size, and `cuts`
    // and `replacements` the link's counts, as the look left them.
    struct LateAnswerLook {
        size_t lineStart = 0;
        size_t scanned = 0;
        size_t size = 0;
        uint64_t cuts = 0;
        uint64_t replacements = 0;
    };

    int64_t autoOff_ = 480;
    double scanningTime_ = 0.6;
    double intervalTime_ = 0.6;
    bool inventoryMode_ = false;
    WQ5ReportSearch reportSearch_;
    std::shared_ptr<LateAnswerWait> lateAnswer_ = std::make_shared<LateAnswerWait>();
    std::optional<LateAnswerLook> lateAnswerLook_;
};

}  // namespace tovo
