#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace tovo {

namespace pexor_nfc_wq5_device_detail {
namespace {

using platform::Value;

std::optional<Value> numberAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? std::optional<Value>(it->second) : std::nullopt;
}

void completeLater(const Device::Completion& complete, platform::Result<void> result) {
    if (complete) {
        platform::DispatchQueue::main()->async([complete, result] { complete(result); });
    }
}

std::string hexByte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

bool isLineBreak(char32_t scalar) {
    return scalar == U'\n' || scalar == U'\v' || scalar == U'\f' || scalar == U'\r' || scalar == U'\u0085' ||
           scalar == U'\u2028' || scalar == U'\u2029';
}

bool isWhitespaceOrLineBreak(char32_t scalar) {
    return isLineBreak(scalar) || scalar == U' ' || scalar == U'\t' || scalar == U'\u00A0';
}

// The byte count of the UTF-8 sequence a lead byte begins, 0 for a byte that
// begins none.
size_t sequenceLength(uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

bool isContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Whether a whole sequence of `length` bytes is a well-formed scalar: no
// overlong form, no surrogate, nothing past U+10FFFF.
bool wellFormed(const uint8_t* sequence, size_t length) {
    if (length == 1) {
        return true;
    }
    const uint8_t lead = sequence[0];
    const uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (sequence[1] < low || sequence[1] > high) {
        return false;
    }
    return std::all_of(sequence + 2, sequence + length, isContinuation);
}

char32_t scalarOf(const uint8_t* sequence, size_t length) {
    static constexpr uint8_t leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t scalar = sequence[0] & leadBits[length];
    for (size_t i = 1; i < length; ++i) {
        scalar = (scalar << 6) | (sequence[i] & 0x3Fu);
    }
    return scalar;
}

// How the bytes at `at` read as text: a scalar of `length` bytes; a byte that
// cannot be part of UTF-8 text (`length` 1, no scalar); or a sequence cut off
// at the end that may still be completed (`length` 0). It depends on the
// bytes at `at` alone, so every walk over the same bytes takes the same steps.
struct TextStep {
    size_t length = 0;
    std::optional<char32_t> scalar;
};

TextStep textStepAt(const uint8_t* bytes, size_t size, size_t at) {
    const size_t length = sequenceLength(bytes[at]);
    if (length == 0) {
        return {1, std::nullopt};
    }
    const size_t present = std::min(length, size - at);
    if (present < length) {
        const bool completable = std::all_of(bytes + at + 1, bytes + at + present, isContinuation);
        return {completable ? size_t{0} : size_t{1}, std::nullopt};
    }
    if (!wellFormed(bytes + at, length)) {
        return {1, std::nullopt};
    }
    return {length, scalarOf(bytes + at, length)};
}

// The answer that tells that a triggered read found no tag, up to its CR LF.
constexpr std::string_view noTagAnswerText =
    PexorWQ5DeviceProtocol::noTagAnswer.substr(0, PexorWQ5DeviceProtocol::noTagAnswer.size() - 2);

// Whether the CR at `at` ends that text.
bool endsNoTagAnswerText(const uint8_t* bytes, size_t at) {
    const auto& text = noTagAnswerText;
    return bytes[at] == '\r' && at >= text.size() && std::equal(text.begin(), text.end(), bytes + at - text.size());
}

// The text without the white space and line breaks at both ends.
std::string trimmedText(const std::u32string& scalars) {
    size_t first = 0;
    size_t last = scalars.size();
    while (first < last && isWhitespaceOrLineBreak(scalars[first])) {
        ++first;
    }
    while (last > first && isWhitespaceOrLineBreak(scalars[last - 1])) {
        --last;
    }
    std::string text;
    for (size_t i = first; i < last; ++i) {
        utf8::append(text, scalars[i]);
    }
    return text;
}

// The text of the bytes from `from` to `to`, without the bytes that are no
// text, trimmed.
std::string textBetween(const uint8_t* bytes, size_t size, size_t from, size_t to) {
    std::u32string scalars;
    for (size_t at = from; at < to;) {
        const auto step = textStepAt(bytes, size, at);
        if (step.scalar) {
            scalars.push_back(*step.scalar);
        }
        at += std::max(step.length, size_t{1});
    }
    return trimmedText(scalars);
}

}  // namespace
}  // namespace pexor_nfc_wq5_device_detail

std::optional<PexorNfcWQ5Device::RfidStandard> PexorNfcWQ5Device::rfidStandardWithRawValue(int64_t rawValue) {
    if (rawValue < 1 || rawValue > 4) {
        return std::nullopt;
    }
    return static_cast<RfidStandard>(rawValue);
}

std::string_view PexorNfcWQ5Device::rfidStandardDescription(RfidStandard standard) {
    switch (standard) {
    case RfidStandard::iso15693: return "ISO15693";
    case RfidStandard::iso14443a: return "ISO14443a";
    case RfidStandard::iso15693AndIso14443a: return "ISO15693 & ISO14443a";
    case RfidStandard::iso14443b: return "ISO14443b";
    }
    return "ISO15693";
}

int PexorNfcWQ5Device::standardCode(RfidStandard standard) {
    switch (standard) {
    case RfidStandard::iso15693: return 2;
    case RfidStandard::iso14443a: return 3;
    case RfidStandard::iso15693AndIso14443a: return 0;
    case RfidStandard::iso14443b: return 4;
    }
    return 2;
}

TagType PexorNfcWQ5Device::scanTagType(RfidStandard standard) {
    switch (standard) {
    case RfidStandard::iso14443a: return TagType::iso14443A;
    case RfidStandard::iso14443b: return TagType::iso14443B;
    case RfidStandard::iso15693:
    case RfidStandard::iso15693AndIso14443a: return TagType::iso15693;
    }
    return TagType::iso15693;
}

PexorNfcWQ5Device::PexorNfcWQ5Device(std::string deviceName, std::optional<std::string> name,
                                     std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorNfcWQ5);
    triggerCommand = TriggerCommand::custom();
}

void PexorNfcWQ5Device::setIsoStandard(TagType type) {
    isoStandard_ = type == TagType::iso15693 ? TagType::iso15693 : TagType::iso14444A;
}

platform::Value::Dictionary PexorNfcWQ5Device::options() const {
    using platform::Value;
    auto options = Device::options();
    addWQ5Options(options, false);
    options["fullOutputPower"] = Value(fullOutputPower);
    options["rfidStandard"] = Value(static_cast<int64_t>(rfidStandard));
    options["ndefDirectMode"] = Value(ndefDirectMode);
    return options;
}

void PexorNfcWQ5Device::setOptions(const platform::Value::Dictionary& options) {
    namespace detail = pexor_nfc_wq5_device_detail;
    Device::setOptions(options);
    setWQ5Options(options, false);
    if (auto value = detail::numberAt(options, "fullOutputPower")) {
        fullOutputPower = value->asBool().value_or(fullOutputPower);
    }
    if (auto value = detail::numberAt(options, "rfidStandard")) {
        rfidStandard = rfidStandardWithRawValue(value->asInt().value_or(1)).value_or(RfidStandard::iso15693);
    }
    if (auto value = detail::numberAt(options, "ndefDirectMode")) {
        ndefDirectMode = value->asBool().value_or(ndefDirectMode);
    }
}

// Options to the reader

bool PexorNfcWQ5Device::takesPowerLine() const {
    return rfidStandard == RfidStandard::iso15693 || rfidStandard == RfidStandard::iso15693AndIso14443a;
}

void PexorNfcWQ5Device::writeSetNdefDirect(Completion complete) {
    auto line = lengthFieldLine("$:00002E" + pexor_nfc_wq5_device_detail::hexByte(0xFD) + "02");
    if (!line) {
        pexor_nfc_wq5_device_detail::completeLater(complete, std::unexpected(line.error()));
        return;
    }
    sendCommand(*line, std::move(complete));
}

void PexorNfcWQ5Device::writeSetPowerOutput(Completion complete) {
    log(std::string("[tovo] SETPOWER: fullOutputPower=") + (fullOutputPower ? "true" : "false"));
    auto line = lengthFieldLine("$:0A002F" + pexor_nfc_wq5_device_detail::hexByte(fullOutputPower ? 1 : 0) + "00");
    sendCommand(*line, std::move(complete));
}

void PexorNfcWQ5Device::writeSetIsoStandard(Completion complete) {
    log("[tovo] SETSTANDARD: rfidStandard=" + std::string(rfidStandardDescription(rfidStandard)));
    auto line = lengthFieldLine("$:08000F" +
                                pexor_nfc_wq5_device_detail::hexByte(static_cast<unsigned>(rfidStandard)));
    sendCommand(*line, std::move(complete));
}

void PexorNfcWQ5Device::applyUserOptions(Completion complete) {
    namespace detail = pexor_nfc_wq5_device_detail;
    if (!applyTransportOptionsIfConnected()) {
        detail::completeLater(complete, {});
        return;
    }
    log("[tovo] [WQ5] USER OPTIONS apply");
    using Self = PexorNfcWQ5Device;
    std::weak_ptr<Self> weakSelf = std::static_pointer_cast<Self>(shared_from_this());
    // Each step runs from the one before; a failing step ends the chain.
    auto finish = [weakSelf, complete](platform::Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (result) {
            DeviceManagerDelegate::shared()->saveOptions(self);
        }
        if (complete) {
            complete(result);
        }
        log("[tovo] [WQ5] USER OPTIONS done");
    };
    auto isoStandard = unlessFailed(weakSelf, finish, [finish](Self& self) { self.writeSetIsoStandard(finish); });
    auto power = unlessFailed(weakSelf, finish, [isoStandard](Self& self) {
        if (self.takesPowerLine()) {
            self.writeSetPowerOutput(isoStandard);
        } else {
            isoStandard({});
        }
    });
    auto autoOff = [weakSelf, power](platform::Result<void>) {
        if (auto self = weakSelf.lock()) {
            self->writeSetAutoOff(power);
        }
    };
    writeSetModeCommand(setModeFormat(), beepOnScan, configuredReadMode(), scanningTime(), intervalTime(),
                        unlessFailed(weakSelf, finish, [autoOff](Self& self) {
                            if (self.takesPowerLine() && self.ndefDirectMode) {
                                // Its answer decides nothing.
                                self.writeSetNdefDirect(autoOff);
                            } else {
                                autoOff({});
                            }
                        }));
}

// Receiving

void PexorNfcWQ5Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected) {
        return;
    }
    dropLateAnswers(ndefDirectMode ? ndefSearcher : reportSearcher);
    if (ndefDirectMode) {
        // The texts in front of the answer that ends a triggered read are
        // posted before it ends the read, however the bytes were cut.
        if (receiveNdefText()) {
            restoreSetMode();
        }
        return;
    }
    const auto& link = transport();
    bool noTag = false;
    if (inventoryMode() && link) {
        // Looked for where the buffer lies, beside the search of the reports
        // that follows, from where the look stopped: only an answer that
        // began in its last bytes may have ended since.
        link->checkReceivedData(reportSearcher, [&](const platform::Data& buffer, size_t& checked) {
            const size_t from = checked - std::min(checked, noTagAnswer.size() - 1);
            noTag = buffer.range(noTagAnswer, 0, platform::Data::Range{from, buffer.size()}).has_value();
            checked = noTag ? checked : buffer.size();
        });
    }
    // A report that came in front of the answer that ends an empty read,
    // sent before the reader took the command mode, is still read.
    if (noTag) {
        restoreSetMode();
    }
    if (parseNewData(epcOutputFormat, ScanDataFormat::off, userdataOutputFormat) && inventoryMode()) {
        std::weak_ptr<Device> weakSelf = weak_from_this();
        carrowin::after(platform::DispatchQueue::main(), 0.3, [weakSelf] {
            if (auto self = std::static_pointer_cast<PexorNfcWQ5Device>(weakSelf.lock())) {
                self->restoreSetMode();
            }
        });
    }
}

bool PexorNfcWQ5Device::receiveNdefText() {
    const auto& link = transport();
    if (!link) {
        return false;
    }
    const bool waitsForTags = inventoryMode();
    bool noTag = false;
    std::vector<std::string> texts;
    // The runs of dropped bytes that a text ended, each told once with its
    // whole length, however many reads it took.
    std::vector<size_t> endedRuns;
    // The rest of a text the link's buffer cut at its front ended here.
    bool cutTextEnded = false;
    size_t taken = 0;
    const auto textEnds = [&] {
        if (droppedRun_ > 0) {
            endedRuns.push_back(std::exchange(droppedRun_, 0));
        }
    };
    if (const auto cuts = link->receivedDataCuts(); cuts != seenReceiveCuts_) {
        seenReceiveCuts_ = cuts;
        discardingCutText_ = true;
    }
    // Each byte is read once as it arrives: the bytes in front of `searched`
    // are known to hold no line break, and the text they begin is read again
    // only once, when its line break has come. Bytes inside it that are no
    // text stay until then and are left out of it.
    link->searchReceivedData(ndefSearcher, [&](platform::Data buffer, size_t& searched) {
        namespace detail = pexor_nfc_wq5_device_detail;
        const uint8_t* bytes = buffer.data();
        const size_t size = buffer.size();
        size_t lineStart = 0;
        size_t at = searched;
        while (at < size) {
            const auto step = detail::textStepAt(bytes, size, at);
            if (step.length == 0) {
                break;
            }
            if (!step.scalar) {
                ++droppedRun_;
                // In front of a text it can go at once, so that a run of
                // such bytes does not fill the buffer.
                lineStart += lineStart == at ? 1 : 0;
            } else if (waitsForTags && detail::endsNoTagAnswerText(bytes, at)) {
                // The answer that ends a triggered read is no text. Its CR
                // alone would end a text, so a CR last in the buffer waits
                // for the byte that tells which it ends.
                if (at + 1 == size) {
                    // Kept whole, also where the rest of a cut text goes.
                    lineStart = std::min(lineStart, at - detail::noTagAnswerText.size());
                    break;
                }
                if (bytes[at + 1] == '\n') {
                    noTag = true;
                    // A text glued to the answer ends where the answer
                    // begins, as at a line break.
                    const size_t answerStart = at - detail::noTagAnswerText.size();
                    if (!std::exchange(discardingCutText_, false)) {
                        if (lineStart < answerStart) {
                            textEnds();
                            texts.push_back(detail::textBetween(bytes, size, lineStart, answerStart));
                        }
                    } else {
                        cutTextRun_ += answerStart > lineStart ? answerStart - lineStart : 0;
                        cutTextEnded = true;
                    }
                    at += 2;
                    lineStart = at;
                    continue;
                }
            }
            if (step.scalar && detail::isLineBreak(*step.scalar)) {
                // Each text ends at a line break, however many one read
                // brings. What came after the link's buffer overflowed is
                // the rest of a text cut at its front: it goes, with the
                // line break that ends it.
                if (!std::exchange(discardingCutText_, false)) {
                    textEnds();
                    texts.push_back(detail::textBetween(bytes, size, lineStart, at));
                } else {
                    cutTextRun_ += at + step.length - lineStart;
                    cutTextEnded = true;
                }
                lineStart = at + step.length;
            }
            at += step.length;
            if (discardingCutText_) {
                // While a read waits, the last bytes of the cut text stay:
                // they may begin the answer that ends the read, whose CR
                // comes later.
                const size_t next = waitsForTags ? at - std::min(at, detail::noTagAnswerText.size()) : at;
                cutTextRun_ += next > lineStart ? next - lineStart : 0;
                lineStart = next;
            }
        }
        searched = at - lineStart;
        taken = lineStart;
        return lineStart == 0 ? std::move(buffer)
                              : buffer.subdata(static_cast<int64_t>(lineStart), static_cast<int64_t>(size - lineStart));
    });
    lateAnswerLookTookFront(taken);
    if (cutTextEnded && cutTextRun_ > 0) {
        log(cutTextLine(std::exchange(cutTextRun_, 0)));
    }
    for (const size_t run : endedRuns) {
        log("[tovo] [WQ5] dropped " + std::to_string(run) + " bytes that are not UTF-8 text");
    }
    if (texts.empty()) {
        return noTag;
    }
    for (auto& text : texts) {
        // The empty line between two texts' line ends is no text.
        if (text.empty()) {
            continue;
        }
        auto scan = Scan::withBarcode(std::move(text));
        currentTag = scan;
        post(scan, false);
    }
    return noTag;
}

std::shared_ptr<Scan> PexorNfcWQ5Device::createScanWith(const platform::Data& line) {
    if (line.size() <= 8) {
        log("[tovo] [WQ5] dropped " + std::to_string(line.size()) + " bytes of a tag line that holds no id");
        return nullptr;
    }
    auto id = line.subdata(8, static_cast<int64_t>(line.size()) - 8);
    auto scan = std::make_shared<Scan>();
    scan->setTagType(scanTagType(rfidStandard));
    scan->setDataLabel(ScanDataType::csn);
    scan->setData(id.string(platform::StringEncoding::utf8));
    scan->setTagID(std::move(id));
    return scan;
}

void PexorNfcWQ5Device::readUserdataOfCurrentTag(ScanDataFormat format, Step done) {
    readUserMemory(currentTag, format, 0, 0, false, [done](auto) { done(); });
}

// Requests

void PexorNfcWQ5Device::triggerReading(TriggerReadType dataType) {
    if (dataType == TriggerReadType::rfid && state() == ConnectionState::connected) {
        triggerSingleRead();
    }
}

void PexorNfcWQ5Device::enableConstantMode(bool on, Completion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    wq5enableConstantMode(on, std::move(complete));
}

void PexorNfcWQ5Device::readEPC(ScanDataFormat outputFormat, ScanCompletion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    reportCurrentTag(outputFormat, std::move(complete));
}

void PexorNfcWQ5Device::readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                     ScanCompletion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    readUserMemory(currentTag, outputFormat, offset, length, false, std::move(complete));
}

void PexorNfcWQ5Device::write(const std::string& userdata, ScanDataFormat format, int64_t offset,
                              Completion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    wq5write(userdata, format, offset, std::move(complete));
}

std::string PexorNfcWQ5Device::cutTextLine(size_t count) {
    return "[tovo] [WQ5] dropped " + std::to_string(count) + " bytes of a text the link's buffer cut at its front";
}

void PexorNfcWQ5Device::endReceiving() {
    if (cutTextRun_ > 0) {
        log(cutTextLine(std::exchange(cutTextRun_, 0)));
    }
    // Bytes that are no text, in a run no text ended before the link did.
    if (droppedRun_ > 0) {
        log("[tovo] [WQ5] dropped " + std::to_string(std::exchange(droppedRun_, 0)) + " bytes that are not UTF-8 text");
    }
    Device::endReceiving();
}

}  // namespace tovo
