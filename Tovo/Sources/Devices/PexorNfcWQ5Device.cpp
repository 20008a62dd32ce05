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

// The bytes without those that cannot be part of UTF-8 text; a sequence cut
// off at the end may still be completed and stays. `dropped` counts the rest.
platform::Data decodableBytes(const platform::Data& bytes, size_t& dropped) {
    if (bytes.string(platform::StringEncoding::utf8)) {
        return bytes;
    }
    platform::Data kept;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = sequenceLength(bytes[at]);
        const size_t present = std::min(length, bytes.size() - at);
        const auto sequence = bytes.subdata(static_cast<int64_t>(at), static_cast<int64_t>(present));
        bool usable = length > 0;
        if (usable && present < length) {
            usable = std::all_of(sequence.begin() + 1, sequence.end(), [](uint8_t byte) { return (byte & 0xC0) == 0x80; });
        } else if (usable) {
            usable = sequence.string(platform::StringEncoding::utf8).has_value();
        }
        if (!usable) {
            ++dropped;
            ++at;
            continue;
        }
        kept.append(sequence);
        at += present;
    }
    return kept;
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
    sendWithResponse(*line, [complete = std::move(complete)](platform::Result<std::string> answer) {
        if (complete) {
            complete(answer ? platform::Result<void>() : std::unexpected(answer.error()));
        }
    });
}

void PexorNfcWQ5Device::writeSetPowerOutput(Completion complete) {
    log(std::string("[tovo] SETPOWER: fullOutputPower=") + (fullOutputPower ? "true" : "false"));
    auto line = lengthFieldLine("$:0A002F" + pexor_nfc_wq5_device_detail::hexByte(fullOutputPower ? 1 : 0) + "00");
    sendWithResponse(*line, [complete = std::move(complete)](platform::Result<std::string> answer) {
        if (complete) {
            complete(answer ? platform::Result<void>() : std::unexpected(answer.error()));
        }
    });
}

void PexorNfcWQ5Device::writeSetIsoStandard(Completion complete) {
    log("[tovo] SETSTANDARD: rfidStandard=" + std::string(rfidStandardDescription(rfidStandard)));
    auto line = lengthFieldLine("$:08000F" +
                                pexor_nfc_wq5_device_detail::hexByte(static_cast<unsigned>(rfidStandard)));
    sendWithResponse(*line, [complete = std::move(complete)](platform::Result<std::string> answer) {
        if (complete) {
            complete(answer ? platform::Result<void>() : std::unexpected(answer.error()));
        }
    });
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
    const auto& link = transport();
    bool noTag = false;
    if (inventoryMode() && link) {
        // Searched where it lies: a copy of the buffer on every arrival would
        // cost as much as all the bytes already in it.
        link->updateReceivedData([&](platform::Data buffer) {
            noTag = buffer.contains(noTagAnswer);
            return buffer;
        });
    }
    if (noTag) {
        restoreSetMode();
        return;
    }
    if (ndefDirectMode) {
        receiveNdefText();
        return;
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

void PexorNfcWQ5Device::receiveNdefText() {
    const auto& link = transport();
    if (!link) {
        return;
    }
    std::vector<std::string> texts;
    size_t dropped = 0;
    if (const auto cuts = link->receivedDataCuts(); cuts != seenReceiveCuts_) {
        seenReceiveCuts_ = cuts;
        discardingCutText_ = true;
    }
    link->updateReceivedData([&](platform::Data buffer) {
        // Bytes that are no text would stay at the front and keep every
        // later text from decoding.
        namespace detail = pexor_nfc_wq5_device_detail;
        buffer = detail::decodableBytes(buffer, dropped);
        auto decoded = buffer.string(platform::StringEncoding::utf8);
        if (!decoded) {
            return buffer;
        }
        // What came after the link's buffer overflowed is the rest of a text
        // cut at its front: it goes, with the line break that ends it.
        if (discardingCutText_) {
            size_t end = 0;
            for (const auto character : utf8::characters(*decoded)) {
                const bool lineBreak = detail::isLineBreak(utf8::scalars(character).front());
                if (!discardingCutText_ && !lineBreak) {
                    break;
                }
                discardingCutText_ = discardingCutText_ && !lineBreak;
                end += character.size();
            }
            decoded->erase(0, end);
            buffer = platform::Data::fromString(*decoded);
        }
        // Each text ends at a line break, however many one read brings; what
        // follows the last break waits for its own.
        const auto scalars = utf8::scalars(*decoded);
        size_t start = 0;
        for (size_t at = 0; at < scalars.size(); ++at) {
            if (detail::isLineBreak(scalars[at])) {
                texts.push_back(detail::trimmedText(scalars.substr(start, at - start)));
                start = at + 1;
            }
        }
        if (start == 0) {
            return buffer;
        }
        std::string rest;
        for (size_t at = start; at < scalars.size(); ++at) {
            utf8::append(rest, scalars[at]);
        }
        return platform::Data::fromString(rest);
    });
    if (dropped > 0 && !std::exchange(droppingUndecodable_, true)) {
        log("[tovo] [WQ5] dropped " + std::to_string(dropped) + " bytes that are not UTF-8 text");
    }
    if (texts.empty()) {
        return;
    }
    droppingUndecodable_ = false;
    for (auto& text : texts) {
        // The empty line between two texts' line ends is no text.
        if (text.empty()) {
            continue;
        }
        auto scan = Scan::withBarcode(std::move(text));
        currentTag = scan;
        post(scan, false);
    }
}

std::shared_ptr<Scan> PexorNfcWQ5Device::createScanWith(const platform::Data& line) {
    if (line.size() <= 8) {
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

}  // namespace tovo
