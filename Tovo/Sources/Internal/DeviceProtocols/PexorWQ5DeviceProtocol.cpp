/*
 * Speaks the WQ5 readers' text protocol: it builds "$:" command lines, sends them and sorts what
 * comes back into answers and tag lines. Commands wait for an answer through sendWithResponse()
 * and report through completions. Tags instead arrive in the link's receive buffer, where
 * parseBufferForTags() takes their lines and dropLateAnswers() removes answers nobody waits for
 * any more. Several searches keep positions in that one buffer, so whichever method removes bytes
 * must also shift the positions of the others.
 */
#include "Tovo/Sources/Internal/DeviceProtocols/PexorWQ5DeviceProtocol.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Internal/WQ5/WQ5AnswerRule.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraZV7NordicTransport.hpp"
#include "Tovo/Sources/Util/TakenRanges.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tovo {

namespace pexor_wq5_protocol_detail {
namespace {

using platform::Data;
using platform::Value;

// The longest line built with this, the set-mode line, has 20 characters; a text past 63 would be
// cut without an error.
std::string formatted(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Keeps the low byte only, so 256 would come out as 00; fieldDigits() checks the range first where
// that matters.
std::string twoDigits(int64_t value) {
    return formatted("%02X", static_cast<unsigned>(value & 0xFF));
}

// A bank, offset or length field: two digits, so a value past FF would
// address another word or length.
std::optional<std::string> fieldDigits(int64_t value) {
    return value >= 0 && value <= 0xFF ? std::optional<std::string>(twoDigits(value)) : std::nullopt;
}

// Runs the completion inside the caller's own call, before that call returns. An empty completion
// is allowed and skipped.
template <class C>
void failNow(const C& complete, const platform::Error& error) {
    if (complete) {
        complete(std::unexpected(error));
    }
}

// Posts to the main queue, so the completion does not run inside the call that failed. The
// completion and the error are copied, as the caller's may be gone by then.
template <class C>
void failLater(const C& complete, const platform::Error& error) {
    if (complete) {
        platform::DispatchQueue::main()->async([complete, error] { complete(std::unexpected(error)); });
    }
}

// A missing key and a value of another type both read as none, which leaves the option as it was.
std::optional<Value> numberAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? std::optional<Value>(it->second) : std::nullopt;
}

bool isLineEnd(uint8_t byte) {
    return byte == 0x0D || byte == 0x0A;
}

// A whole line that answers a command: a "$:" line that is no tag line and
// no end marker.
bool isAnswerLine(const Data& buffer, size_t start, size_t end) {
    if (end - start < 2 || buffer[start] != '$' || buffer[start + 1] != ':') {
        return false;
    }
    const std::span<const uint8_t> line(buffer.data() + start, end - start);
    return !WQ5AnswerRule::isEndMarker(line) && !WQ5AnswerRule::isTagLine(line, line.size());
}

bool isHexDigit(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

// "$:" LL "04" RR and hex digits: the form of the reader's answers.
bool hasAnswerForm(const Data& buffer, size_t start, size_t end) {
    // Eight bytes are the prefix and the three fields, so an answer without data passes: in
    // "$:060400" the "04" stands at offsets 4 and 5.
    if (end - start < 8 || buffer[start + 4] != '0' || buffer[start + 5] != '4') {
        return false;
    }
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(start + 2),
                       buffer.begin() + static_cast<std::ptrdiff_t>(end), isHexDigit);
}

// An error answer, which ends a triggered read: the reading path looks for
// it (the line with its line ends from `start` to `next`).
bool endsARead(const Data& buffer, size_t start, size_t next) {
    const auto answer = parsedWQ5response(buffer.subdataIn(static_cast<int64_t>(start), static_cast<int64_t>(next)));
    // A parse can also fail because the answer is incomplete; that kind of failure does not end
    // the read.
    return !answer && !isIncompleteWQ5response(answer);
}

}  // namespace
}  // namespace pexor_wq5_protocol_detail

PexorWQ5DeviceProtocol::PexorWQ5DeviceProtocol() {
    // Counted in hex characters, so 64 means 16 words. wq5write() limits and pads its data by
    // this, and readUserMemory() falls back on it for a length of 0.
    userdataLength = 64;
}

std::string_view PexorWQ5DeviceProtocol::name(ReadMode mode) {
    switch (mode) {
    case ReadMode::onCommand: return "onCommand";
    case ReadMode::onTime: return "onTime";
    case ReadMode::onButton: return "onButton";
    }
    return "onButton";
}

// The codec

uint8_t PexorWQ5DeviceProtocol::timeByte(double seconds) {
    // Dividing (not multiplying by ten) keeps 0.15 s at 1.4999…, so it rounds
    // to 01 as the reader expects.
    const double tenths = std::round(seconds / 0.1);
    // Infinity and NaN have no remainder to take, and converting them to a byte would be
    // undefined.
    if (!std::isfinite(tenths)) {
        return 0;
    }
    // Wraps as a byte would, because converting an out-of-range double is undefined: 30 s are 300
    // tenths and give 44, and -0.1 s gives 255.
    double low = std::fmod(tenths, 256.0);
    if (low < 0) {
        low += 256.0;
    }
    return static_cast<uint8_t>(low);
}

int64_t PexorWQ5DeviceProtocol::words(int64_t characters) {
    // Rounds up: 1 to 4 characters need one word, 5 need two. Zero also gives 1, since -1 / 4 is 0
    // in integer division, so callers that turn an offset into words must treat 0 themselves.
    return (characters - 1) / 4 + 1;
}

platform::Result<platform::Data> PexorWQ5DeviceProtocol::commandLine(std::string_view text) {
    // The cast matters where char is signed: a byte of 80 hex or more would be negative there and
    // pass the comparison.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::unexpected(TovoError::deviceInvalidParameter().error());
    }
    platform::Data line = platform::Data::fromString(text);
    line.append(lineEnd);
    return line;
}

platform::Result<platform::Data> PexorWQ5DeviceProtocol::lengthFieldLine(std::string text) {
    // The length field counts what follows "$:", its own two digits included: a text of 44
    // characters gets 42, written 2A. The min() keeps the subtraction from wrapping for a text
    // shorter than two, which the next test then refuses.
    const size_t count = text.size() - std::min<size_t>(text.size(), 2);
    if (text.size() < 4 || count > 0xFF) {
        return std::unexpected(TovoError::deviceInvalidParameter().error());
    }
    // Overwrites the two characters after "$:", whatever the caller put there; the read and write
    // lines put FF.
    text.replace(2, 2, pexor_wq5_protocol_detail::twoDigits(static_cast<int64_t>(count)));
    return commandLine(text);
}

platform::Data PexorWQ5DeviceProtocol::setModeLine(ReadMode readMode, uint8_t beeper, uint8_t format, double scanTime,
                                                   double intervalTime) {
    // The text is hex digits behind an ASCII prefix, so commandLine() cannot fail here and its
    // result may be dereferenced. The leading 12 is the fixed length, 18 characters after "$:".
    return *commandLine(pexor_wq5_protocol_detail::formatted("$:12000E%02X%02X%02X00%02X%02X", static_cast<unsigned>(readMode),
                                          unsigned{beeper}, unsigned{format}, unsigned{timeByte(scanTime)},
                                          unsigned{timeByte(intervalTime)}));
}

platform::Data PexorWQ5DeviceProtocol::autoOffLine(int64_t autoOff) {
    // The mask holds the field to four digits, which the fixed length 0A relies on: 600 goes out
    // as 0258.
    return *commandLine(pexor_wq5_protocol_detail::formatted("$:0A000D%04X", static_cast<unsigned>(autoOff & 0xFFFF)));
}

platform::Data PexorWQ5DeviceProtocol::inventoryStartLine(int standardCode) {
    // The remainder keeps the code to one digit, so that the fixed length 08 stays right.
    return *commandLine("$:0800" + std::to_string(standardCode % 10) + "10A");
}

platform::Result<platform::Data> PexorWQ5DeviceProtocol::readDataLine(int standardCode, std::string_view tagText,
                                                                      int64_t memoryBank, int64_t offset,
                                                                      int64_t length) {
    namespace detail = pexor_wq5_protocol_detail;
    // The line carries the bank one higher than the caller's number: readTid() passes 1 and sends
    // 02, readUserMemory() passes 2 and sends 03, the bank that writeDataLine() names directly.
    const auto bank = detail::fieldDigits(memoryBank + 1);
    const auto from = detail::fieldDigits(offset);
    const auto count = detail::fieldDigits(length);
    if (!bank || !from || !count) {
        return std::unexpected(TovoError::deviceInvalidAddressOrLength().error());
    }
    return lengthFieldLine("$:FF00" + std::to_string(standardCode % 10) + "315" + std::string(tagText) + *bank + *from +
                           *count);
}

platform::Result<platform::Data> PexorWQ5DeviceProtocol::writeDataLine(int standardCode, std::string_view tagText,
                                                                       int64_t wordOffset, std::string_view data) {
    namespace detail = pexor_wq5_protocol_detail;
    const auto from = detail::fieldDigits(wordOffset);
    // Division rounds down, so the data must come in whole words of four digits, or the count
    // would not cover its end. wq5write() pads for this.
    const auto count = detail::fieldDigits(static_cast<int64_t>(data.size() / 4));
    if (!from || !count) {
        return std::unexpected(TovoError::deviceInvalidAddressOrLength().error());
    }
    return lengthFieldLine("$:FF00" + std::to_string(standardCode % 10) + "415" + std::string(tagText) + "03" + *from +
                           *count + std::string(data));
}

std::string PexorWQ5DeviceProtocol::fittedEpc(std::string_view epc) {
    // A long EPC keeps its last 24 digits, a short one is filled with zeros at its end: "ABC"
    // becomes "ABC" and 21 zeros.
    std::string fitted(epc.size() > 24 ? epc.substr(epc.size() - 24) : epc);
    fitted.resize(24, '0');
    return fitted;
}

platform::Result<platform::Data> PexorWQ5DeviceProtocol::epcWriteLine(std::string_view epc) {
    // The fixed length 24 hex, or 36 characters, holds only because fittedEpc() gives exactly 24:
    // 8 before it, 24 and 4 after it.
    return commandLine("$:24001215" + fittedEpc(epc) + "0000");
}

std::optional<std::string> PexorWQ5DeviceProtocol::tagText(const Scan& tag) {
    // Without an ID the tag cannot be addressed; the callers report that as having no current tag.
    if (!tag.tagID()) {
        return std::nullopt;
    }
    std::string text;
    // Goes directly in front of the ID, with no separator. A PC that is absent or not a string is
    // left out, and the ID stands alone.
    if (auto pc = tag["PC"]; pc && pc->type() == platform::Value::Type::string) {
        text = *pc->asString();
    }
    return text + tag.tagID()->utf8String();
}

// Options

void PexorWQ5DeviceProtocol::setAutoOff(int64_t value) {
    // A value out of range is moved to the nearer bound, not refused.
    autoOff_ = std::clamp(value, minimumAutoOff, maximumAutoOff);
}

void PexorWQ5DeviceProtocol::setScanningTime(double seconds) {
    // Also turns away the NAN that setWQ5Options() passes for a number it cannot convert, so the
    // old time stays.
    if (std::isfinite(seconds)) {
        scanningTime_ = seconds;
    }
}

void PexorWQ5DeviceProtocol::setIntervalTime(double seconds) {
    if (std::isfinite(seconds)) {
        intervalTime_ = seconds;
    }
}

void PexorWQ5DeviceProtocol::addWQ5Options(platform::Value::Dictionary& options, bool withTid) const {
    using platform::Value;
    options["beepOnScan"] = Value(beepOnScan);
    options["constantReadMode"] = Value(constantReadMode);
    options["autoOff"] = Value(autoOff_);
    options["scanningTime"] = Value(scanningTime_);
    options["intervalTime"] = Value(intervalTime_);
    addReadingOptions(options);
    // Must follow addReadingOptions(), which works on the same dictionary and could put the two
    // keys back.
    if (!withTid) {
        options.erase("tidOutputFormat");
        options.erase("tidLength");
    }
}

void PexorWQ5DeviceProtocol::setWQ5Options(const platform::Value::Dictionary& options, bool withTid) {
    if (auto value = pexor_wq5_protocol_detail::numberAt(options, "beepOnScan")) beepOnScan = value->asBool().value_or(beepOnScan);
    if (auto value = pexor_wq5_protocol_detail::numberAt(options, "constantReadMode")) {
        constantReadMode = value->asBool().value_or(constantReadMode);
    }
    if (auto value = pexor_wq5_protocol_detail::numberAt(options, "autoOff")) setAutoOff(value->asInt().value_or(autoOff_));
    if (auto value = pexor_wq5_protocol_detail::numberAt(options, "scanningTime")) setScanningTime(value->asDouble().value_or(NAN));
    if (auto value = pexor_wq5_protocol_detail::numberAt(options, "intervalTime")) setIntervalTime(value->asDouble().value_or(NAN));
    if (withTid) {
        setReadingOptions(options);
        return;
    }
    // A copy, so the caller's dictionary stays whole while setReadingOptions() sees no TID keys.
    auto reading = options;
    reading.erase("tidOutputFormat");
    reading.erase("tidLength");
    setReadingOptions(reading);
}

// Sending

bool PexorWQ5DeviceProtocol::isConnected() {
    return readingDevice().state() == ConnectionState::connected;
}

// The payload is the number of hex digits of data expected in the answer: readData() passes four a
// word, sendCommand() passes 0.
void PexorWQ5DeviceProtocol::sendWithResponse(const platform::Data& command, size_t payload,
                                              TextCompletion complete) {
    const auto& link = readingDevice().transport();
    if (!link) {
        logLazily([&] { return "[tovo] [WQ5] send: " + logQuote(command); });
        pexor_wq5_protocol_detail::failLater(complete, TovoError::deviceNotConnected().error());
        return;
    }
    // The link is looked up afresh each time it is asked for, so a link replaced meanwhile is
    // found and a device that is gone gives null. The weak pointer keeps a pending command from
    // holding the device alive.
    std::weak_ptr<Device> weakDevice = readingDevice().weak_from_this();
    sendWQ5Line(
        lateAnswerWait(),
        [weakDevice]() -> std::shared_ptr<Transport> {
            const auto device = weakDevice.lock();
            return device ? device->transport() : nullptr;
        },
        command, payload, std::move(complete));
}

// A WQ5NordicTransport brings its own wait, shared by whoever uses that link; with another link,
// or none, the protocol's own serves. Sending and dropLateAnswers() must both ask here, or an
// answer owed to one would be unknown to the other.
const std::shared_ptr<LateAnswerWait>& PexorWQ5DeviceProtocol::lateAnswerWait() {
    if (auto* link = dynamic_cast<WQ5NordicTransport*>(readingDevice().transport().get())) {
        return link->lateAnswerWait();
    }
    return lateAnswer_;
}

void PexorWQ5DeviceProtocol::sendCommand(const platform::Data& command, Completion complete) {
    // Only success or failure is passed on; the text of the answer is dropped.
    sendWithResponse(command, 0, [complete = std::move(complete)](platform::Result<std::string> answer) {
        if (!complete) {
            return;
        }
        if (answer) {
            complete({});
        } else {
            complete(std::unexpected(answer.error()));
        }
    });
}

// Reading modes

uint8_t PexorWQ5DeviceProtocol::beeperByte(bool beep) {
    // Zero is the beep itself. The silent code depends on the link, and without a link the cast
    // gives null and the result is 1.
    if (beep) {
        return 0;
    }
    return std::dynamic_pointer_cast<WQ5UltraZV7NordicTransport>(readingDevice().transport()) ? 5 : 1;
}

void PexorWQ5DeviceProtocol::writeSetModeCommand(uint8_t format, bool beep, ReadMode readMode, double scanTime,
                                                 double intervalTime, Completion complete) {
    log("[tovo] SETMODE: format=" + std::to_string(format) + ", readMode=" + std::string(name(readMode)));
    sendCommand(setModeLine(readMode, beeperByte(beep), format, scanTime, intervalTime), std::move(complete));
}

void PexorWQ5DeviceProtocol::writeSetMode(ReadMode readMode, Completion complete) {
    // Mode, beeper, format and both times travel in one line, so a change to one of them resends
    // the others as they are set now.
    writeSetModeCommand(setModeFormat(), beepOnScan, readMode, scanningTime_, intervalTime_, std::move(complete));
}

void PexorWQ5DeviceProtocol::writeSetAutoOff(Completion complete) {
    log("[tovo] SETAUTOOFF: timeout=" + std::to_string(autoOff_));
    sendCommand(autoOffLine(autoOff_), std::move(complete));
}

void PexorWQ5DeviceProtocol::wq5enableConstantMode(bool enable, Completion complete) {
    log(std::string("[tovo] [WQ5] ") + (enable ? "enable" : "disable") + " constant mode");
    std::weak_ptr<Device> weakDevice = readingDevice().weak_from_this();
    writeSetMode(enable ? ReadMode::onTime : ReadMode::onButton,
                 [this, weakDevice, enable, complete = std::move(complete)](platform::Result<void> result) {
                     // The answer may come after the device is gone, so the weak pointer is tried
                     // before the captured object is used. The constant mode state changes only
                     // once the command succeeded, while the completion hears of either result.
                     if (weakDevice.lock() && result) {
                         setConstantModeState(enable);
                     }
                     if (complete) {
                         complete(result);
                     }
                 });
}

void PexorWQ5DeviceProtocol::restoreSetMode() {
    // The mode goes out without a completion, and the inventory flag falls at once, not when the
    // reader answers. From then on dropLateAnswers() no longer spares error answers.
    writeSetMode(configuredReadMode(), nullptr);
    inventoryMode_ = false;
}

void PexorWQ5DeviceProtocol::triggerSingleRead() {
    std::weak_ptr<Device> weakDevice = readingDevice().weak_from_this();
    // Three steps in a row: button mode, then command mode, then the inventory start. The result
    // of the first is ignored, but without command mode the start line is not sent.
    wq5enableConstantMode(false, [this, weakDevice](platform::Result<void>) {
        if (!weakDevice.lock()) {
            return;
        }
        writeSetMode(ReadMode::onCommand, [this, weakDevice](platform::Result<void> result) {
            auto device = weakDevice.lock();
            if (!device || !result) {
                return;
            }
            if (const auto& link = device->transport()) {
                const auto line = inventoryStartLine(standardCode());
                logLazily([&] { return "[tovo] [WQ5] send: " + logQuote(line); });
                // Sent without waiting for an answer, as the tags are picked up from the receive
                // buffer.
                link->send(line, nullptr, nullptr);
                // Makes dropLateAnswers() leave an error answer in the buffer, where the reading
                // path needs it to end this read.
                inventoryMode_ = true;
            }
        });
    });
}

void PexorWQ5DeviceProtocol::pauseConstantReading(Step done) {
    // The next step runs whether or not the command succeeded, so a reader that fails to answer
    // does not stall the chain. The step must be callable, as it is not tested for being empty.
    wq5enableConstantMode(false, [done = std::move(done)](platform::Result<void>) { done(); });
}

void PexorWQ5DeviceProtocol::restoreConstantReading(Step done) {
    wq5enableConstantMode(true, [done = std::move(done)](platform::Result<void>) { done(); });
}

// Tags

ReadingTidAndUserdataProtocol::Tags PexorWQ5DeviceProtocol::parseBufferForTags() {
    const auto& link = readingDevice().transport();
    logLazily([&] { return "[tovo] readBuffer = " + (link ? link->quotedReceivedData() : std::string("nil")); });
    if (!link) {
        return {};
    }
    std::vector<platform::Data> lines;
    // The callback gets the buffer and returns what shall remain of it. The two counts are
    // positions of separate searches: how far tag lines were looked for, and how far the end of a
    // read was.
    link->searchReceivedData(reportSearcher, [&](platform::Data buffer, size_t& searched, size_t& checked) {
        // The marker found before still stands while the count is the one
        // this search left: any other change of the buffer resets it.
        if (searched != reportSearch_.searched) {
            reportSearch_ = {searched, std::nullopt};
        }
        const size_t size = buffer.size();
        lines = splitWQ5TagLines(buffer, reportSearch_);
        searched = reportSearch_.searched;
        // The lines came off the front, so the other two looks move down by as much: with 120
        // bytes before and 40 left, both are told 80.
        tookFront(checked, size - buffer.size());
        lateAnswerLookTookFront(size - buffer.size());
        return buffer;
    });
    // Scans are made after the search has returned, so createScanWith() does not run while the
    // buffer is being worked on. A line that gives no scan is gone from the buffer all the same.
    Tags scans;
    for (const auto& line : lines) {
        if (auto scan = createScanWith(line)) {
            scans.push_back(std::move(scan));
        }
    }
    return scans;
}

void PexorWQ5DeviceProtocol::dropLateAnswers(std::string_view searcher) {
    namespace detail = pexor_wq5_protocol_detail;
    const auto& link = readingDevice().transport();
    if (!link) {
        return;
    }
    const auto wait = lateAnswerWait();
    // A text of NDEF direct mode may begin with "$:" too: outside the wait
    // only a line in the form of an answer goes.
    const bool texts = searcher != reportSearcher;
    // For reports, or while an answer is awaited or owed, passing isAnswerLine() is enough;
    // otherwise the fields and hex digits must fit as well.
    const bool anyAnswer = !texts || wait->waiting() || wait->owed();
    const uint64_t cuts = link->receivedDataCuts();
    const uint64_t replacements = link->receivedDataReplacements();
    TakenRanges gone;
    link->searchReceivedData(searcher, [&](platform::Data buffer, size_t& searched, size_t& checked) {
        const size_t size = buffer.size();
        auto look = lateAnswerLook_.value_or(LateAnswerLook{});
        // The remembered positions fit only the buffer they were taken from. If it is shorter now,
        // or either counter has moved on, the look starts again at 0.
        if (look.size > size || look.cuts != cuts || look.replacements != replacements) {
            look = {};
        }
        // Two positions are needed for a line still arriving: where it began, and how far it was
        // already searched for an end. The next call goes on from the second but judges the line
        // from the first.
        size_t lineStart = look.lineStart;
        size_t at = std::max(look.scanned, lineStart);
        while (at < size) {
            const auto end = static_cast<size_t>(
                std::find_if(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end(), detail::isLineEnd) -
                buffer.begin());
            if (end == size) {
                at = size;
                break;
            }
            // All line ends in a row go with their line: for "$:060400" with CR and LF, the end is
            // 8 and the next line begins at 10. An LF that arrives later makes an empty line,
            // which matches nothing.
            size_t next = end;
            while (next < size && detail::isLineEnd(buffer[next])) {
                ++next;
            }
            // During a triggered read an error answer stays, since removing it would leave the
            // reading path waiting for its end.
            if (detail::isAnswerLine(buffer, lineStart, end) &&
                (anyAnswer || detail::hasAnswerForm(buffer, lineStart, end)) &&
                !(inventoryMode() && detail::endsARead(buffer, lineStart, next))) {
                // Only noted here and cut out after the loop, so that the positions in use stay
                // valid while it runs.
                gone.add(lineStart, next);
            }
            lineStart = next;
            at = next;
        }
        // Stored as positions in the buffer that will remain: if 10 of 50 bytes go, the size
        // becomes 40 and a place behind the gap moves down by 10.
        lateAnswerLook_ = LateAnswerLook{gone.placeWithout(lineStart), gone.placeWithout(at), size - gone.length(),
                                         cuts, replacements};
        if (gone.empty()) {
            return buffer;
        }
        // The searches that share the buffer go on where they stood, in the
        // bytes that are left.
        if (searcher == reportSearcher && searched == reportSearch_.searched) {
            auto& search = reportSearch_;
            // A marker that was itself removed cannot be kept. The search steps back to where it
            // stood, if it had gone further, and looks for another; otherwise count and marker
            // both just move.
            if (search.marker && gone.holds(*search.marker)) {
                search = {std::min(gone.placeWithout(search.searched), gone.placeWithout(*search.marker)),
                          std::nullopt};
            } else {
                search = {gone.placeWithout(search.searched),
                          search.marker ? std::optional(gone.placeWithout(*search.marker)) : std::nullopt};
            }
            searched = search.searched;
        } else {
            searched = gone.placeWithout(searched);
        }
        // The look for the end of a read follows the same rule, with its open line in the marker's
        // place. If the count is not the one it left, only the count is moved.
        if (auto& readLook = endOfReadLook_; checked == readLook.checked) {
            if (readLook.openLine && gone.holds(*readLook.openLine)) {
                readLook = {std::min(gone.placeWithout(readLook.checked), gone.placeWithout(*readLook.openLine)),
                            std::nullopt};
            } else {
                readLook = {gone.placeWithout(readLook.checked),
                            readLook.openLine ? std::optional(gone.placeWithout(*readLook.openLine)) : std::nullopt};
            }
            checked = readLook.checked;
        } else {
            checked = gone.placeWithout(checked);
        }
        return gone.rest(buffer);
    });
    // The wait is told after the search has finished with the buffer, once for each range removed.
    for (const auto& range : gone.ranges()) {
        log("[tovo] late answer dropped: " + std::to_string(range.length()) + " bytes");
        wait->arrived();
    }
}

void PexorWQ5DeviceProtocol::lateAnswerLookTookFront(size_t taken) {
    if (!lateAnswerLook_ || taken == 0) {
        return;
    }
    auto& look = *lateAnswerLook_;
    // A position among the bytes taken falls to 0, the new front: with 80 taken, a line start of
    // 60 becomes 0 and a scan position of 100 becomes 20.
    look.lineStart -= std::min(look.lineStart, taken);
    look.scanned -= std::min(look.scanned, taken);
    look.size -= std::min(look.size, taken);
}

void PexorWQ5DeviceProtocol::tookFront(size_t& checked, size_t taken) {
    if (taken == 0) {
        return;
    }
    // A line the look waits for that began among the bytes taken ended
    // among them too: the look goes on after them.
    const auto& look = endOfReadLook_;
    // Worked out before the count is lowered, as it compares the old values. The look survives
    // only if it left this very count and its open line, if it has one, lies behind the cut: with
    // 80 taken, an open line at 90 moves to 10.
    const bool kept = checked == look.checked && (!look.openLine || *look.openLine >= taken);
    checked -= std::min(checked, taken);
    endOfReadLook_ = kept ? EndOfReadLook{checked, look.openLine ? std::optional(*look.openLine - taken) : std::nullopt}
                          : EndOfReadLook{};
}

void PexorWQ5DeviceProtocol::readData(int64_t memoryBank, const std::string& tagText, int64_t offset, int64_t length,
                                      TextCompletion complete) {
    auto line = readDataLine(standardCode(), tagText, memoryBank, offset, length);
    // Bad fields are reported at once and nothing is sent. Past this test the length lies in 0 to
    // 255, so its conversion to an unsigned count below cannot wrap.
    if (!line) {
        pexor_wq5_protocol_detail::failNow(complete, line.error());
        return;
    }
    logLazily([&] { return "[tovo] " + logQuote(*line); });
    // Four hex digits a word.
    sendWithResponse(*line, static_cast<size_t>(length) * 4, std::move(complete));
}

platform::Error PexorWQ5DeviceProtocol::notConnectedError() {
    return TovoError::deviceNotConnected().error();
}

PexorWQ5DeviceProtocol::TextCompletion PexorWQ5DeviceProtocol::storingAnswer(const std::shared_ptr<Scan>& tag,
                                                                             bool intoTid, ScanDataFormat format,
                                                                             ScanCompletion complete) {
    std::weak_ptr<Device> weakDevice = readingDevice().weak_from_this();
    // Holds the scan strongly but the device weakly: a pending read keeps its scan, yet does not
    // keep the device alive.
    return [weakDevice, tag, intoTid, format, complete](platform::Result<std::string> answer) {
        auto device = weakDevice.lock();
        if (!device) {
            pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNotConnected().error());
            return;
        }
        // Only tests that some tag is current; the text goes into the scan captured when the read
        // began.
        if (!device->currentTag) {
            pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
            return;
        }
        // After a failure the error's description is stored as the text, so the scan shows why
        // there is no value. The completion still gets the error.
        std::optional<std::string> text =
            answer ? convertedHexTo(*answer, format) : answer.error().localizedDescription();
        intoTid ? tag->setTid(std::move(text)) : tag->setUserdata(std::move(text));
        if (!complete) {
            return;
        }
        if (answer) {
            complete(tag);
        } else {
            complete(std::unexpected(answer.error()));
        }
    };
}

void PexorWQ5DeviceProtocol::readTid(const std::shared_ptr<Scan>& tag, ScanDataFormat format,
                                     ScanCompletion complete) {
    // A null scan and a scan without an ID end the same way, before anything is sent.
    const auto text = tag ? tagText(*tag) : std::nullopt;
    if (!text) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
        return;
    }
    // The length is set in characters and sent in words: 24 characters are read as 6 words.
    readData(1, *text, 0, words(tidLength), storingAnswer(tag, true, format, std::move(complete)));
}

void PexorWQ5DeviceProtocol::readUserMemory(const std::shared_ptr<Scan>& tag, ScanDataFormat format, int64_t offset,
                                            int64_t length, bool tidFirst, ScanCompletion complete) {
    const auto text = tag ? tagText(*tag) : std::nullopt;
    if (!text) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
        return;
    }
    std::weak_ptr<Device> weakDevice = readingDevice().weak_from_this();
    // Captures by value all that it needs, because with tidFirst it runs only after the TID
    // answer, when this call has long returned.
    auto readUser = [this, tag, text = *text, format, offset, length, complete] {
        // Zero is kept apart because words(0) is 1 and would skip the first word. Other offsets
        // round up: 5 and 8 both start at word 2.
        const int64_t wordOffset = offset == 0 ? 0 : words(offset);
        readData(2, text, wordOffset, words(length == 0 ? userdataLength : length),
                 storingAnswer(tag, false, format, complete));
    };
    if (!tidFirst) {
        readUser();
        return;
    }
    // The reader addresses user memory only after the tag answered a TID read.
    readData(1, *text, 0, words(tidLength),
             [weakDevice, tag, complete, readUser](platform::Result<std::string> answer) {
                 // Must come before readUser(), which uses the protocol object itself.
                 auto device = weakDevice.lock();
                 if (!device) {
                     pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNotConnected().error());
                     return;
                 }
                 // The user read is not tried after a failed TID read. The error text goes into
                 // the user data, the field the caller asked for, as long as a tag is current.
                 if (!answer) {
                     if (device->currentTag) {
                         tag->setUserdata(answer.error().localizedDescription());
                     }
                     pexor_wq5_protocol_detail::failNow(complete, answer.error());
                     return;
                 }
                 // The tag may have been cleared while the TID read was under way, so it is tested
                 // again before the second command.
                 if (!device->currentTag || !device->currentTag->tagID()) {
                     pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
                     return;
                 }
                 readUser();
             });
}

// Writing

void PexorWQ5DeviceProtocol::wq5write(const std::string& userdata, ScanDataFormat format, int64_t offset,
                                      Completion complete) {
    if (!conformsTo(userdata, format)) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceInvalidParameter().error());
        return;
    }
    // A decimal text goes out as typed: as its number in hex it would reach
    // the tag as other digits, and past 64 bits as none at all.
    std::string data = format == ScanDataFormat::dec ? userdata : convertedToHexFrom(userdata, format);
    // The offset counts characters, the line words; the data goes into the
    // room after that word, in whole words.
    const int64_t wordOffset = offset <= 0 ? 0 : words(offset);
    // The digits left behind the starting word: with a length of 64, offset 8 gives word 2 and a
    // room of 56.
    const int64_t room = userdataLength - wordOffset * 4;
    // Rounding the offset up can pass the end: with a length of 62, offset 62 gives word 16 and a
    // room of -2. That must stop here, as the resize below would take it for a huge size.
    if (offset < 0 || offset > userdataLength || room < 0 || static_cast<int64_t>(data.size()) > room) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceInvalidAddressOrLength().error());
        return;
    }
    // Zeros fill the whole room, so a short text also overwrites what follows it on the tag:
    // "1234" at offset 0 of 64 sends 4 digits and 60 zeros. The second resize matters only when
    // the room is no multiple of four.
    data.resize(static_cast<size_t>(room), '0');
    data.resize((data.size() + 3) / 4 * 4, '0');
    const auto& tag = readingDevice().currentTag;
    const auto text = tag ? tagText(*tag) : std::nullopt;
    if (!text) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
        return;
    }
    auto line = writeDataLine(standardCode(), *text, wordOffset, data);
    if (!line) {
        pexor_wq5_protocol_detail::failNow(complete, line.error());
        return;
    }
    log("[tovo] cmd = " + line->utf8String());
    sendCommand(*line, std::move(complete));
}

void PexorWQ5DeviceProtocol::writeEPCLine(const std::string& epc, Completion complete) {
    auto line = epcWriteLine(epc);
    // Fails only for characters outside ASCII, as the length is already fitted.
    if (!line) {
        pexor_wq5_protocol_detail::failNow(complete, line.error());
        return;
    }
    sendCommand(*line, std::move(complete));
}

void PexorWQ5DeviceProtocol::reportCurrentTag(ScanDataFormat outputFormat, ScanCompletion complete) {
    // Copied, not referenced, so the scan lives on while the completion runs even if the device's
    // current tag is replaced.
    const auto tag = readingDevice().currentTag;
    if (!tag || !tag->tagID()) {
        pexor_wq5_protocol_detail::failNow(complete, TovoError::deviceNoCurrentTag().error());
        return;
    }
    // Converts the ID already held, without asking the reader, and overwrites the data of the
    // shared scan itself.
    tag->setData(convertedHexTo(tag->tagID()->utf8String(), outputFormat));
    if (complete) {
        complete(tag);
    }
}

}  // namespace tovo
