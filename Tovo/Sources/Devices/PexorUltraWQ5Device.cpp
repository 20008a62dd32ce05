/*
 * Configures a WQ5 reader over its link, turns its tag lines into scans and passes read and write
 * requests on to the shared WQ5 protocol code. Options are clamped when they are set and reach the
 * reader only through applyUserOptions, which sends them as a chain of commands and then saves.
 * Received data goes through transportReceiveNewData, which also puts the configured mode back
 * when a triggered read is over. Requests for the tag's memory work on currentTag, so a tag must
 * have been read before them.
 */
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"

#include "Kx/CarrowinFoundation/LogDescriptions.hpp"
#include "Platform/Core/Integers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"
#include "Tovo/Sources/Transports/WQ5NordicTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tovo {

namespace pexor_ultra_wq5_device_detail {
namespace {

using platform::Value;

// A missing key or a value that is not a number gives nullopt, so setOptions leaves that setting
// as it was.
std::optional<Value> numberAt(const Value::Dictionary& options, std::string_view key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.isNumber() ? std::optional<Value>(it->second) : std::nullopt;
}

// The mask keeps the low byte and %02X pads it, so the result has exactly two digits: 9 gives
// "09". The buffer holds them and the closing zero.
std::string hexByte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// Runs complete before returning, unlike the failures put on the main queue elsewhere here, so
// callers must be ready for it to run inside their own call.
template <class C>
void failNow(const C& complete, const TovoError& error) {
    if (complete) {
        complete(std::unexpected(error.error()));
    }
}

// Only a link that reports pexorUltraZV7 gives that type. Another kind of transport, a link with
// no type yet or one with a different type falls back to pexorUltraWQ5.
DeviceType typeOfLink(const std::shared_ptr<Transport>& transport) {
    auto link = std::dynamic_pointer_cast<WQ5NordicTransport>(transport);
    const auto type = link ? link->deviceType() : std::nullopt;
    return type == DeviceType::pexorUltraZV7 ? DeviceType::pexorUltraZV7 : DeviceType::pexorUltraWQ5;
}

}  // namespace
}  // namespace pexor_ultra_wq5_device_detail

PexorUltraWQ5Device::PexorUltraWQ5Device(std::string deviceName, std::optional<std::string> name,
                                         std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    // The parameter was moved into Device above and is empty by now, so the link has to be read
    // back through the accessor.
    setDeviceType(pexor_ultra_wq5_device_detail::typeOfLink(this->transport()));
    triggerCommand = TriggerCommand::custom();
}

// Decides whether applyUserOptions sends the RSSI filter and whether sendResetCommand sends
// anything. The constructor never sets the karvo type; it can come through markAs.
bool PexorUltraWQ5Device::isZV7() const {
    return deviceType() == DeviceType::pexorUltraZV7 || deviceType() == DeviceType::karvoUltraZV7;
}

void PexorUltraWQ5Device::setOutputPower(int64_t power) {
    outputPower_ = std::clamp<int64_t>(power, 0, maximumOutputPower);
}

void PexorUltraWQ5Device::setRssiFilter(int64_t filter) {
    rssiFilter_ = std::clamp(filter, minimumRssiFilter, maximumRssiFilter);
}

platform::Value::Dictionary PexorUltraWQ5Device::options() const {
    using platform::Value;
    auto options = Device::options();
    addWQ5Options(options, true);
    // setOptions reads these same three keys back, so a key renamed in one place must be renamed
    // in the other.
    options["outputPower"] = Value(outputPower_);
    options["rssiFilter"] = Value(rssiFilter_);
    options["rssiFilterEnabled"] = Value(rssiFilterEnabled);
    return options;
}

void PexorUltraWQ5Device::setOptions(const platform::Value::Dictionary& options) {
    namespace detail = pexor_ultra_wq5_device_detail;
    Device::setOptions(options);
    setWQ5Options(options, true);
    // A number that does not convert to an integer keeps the present power. One out of range is
    // clamped by the setter, so 25 is stored as 19.
    if (auto value = detail::numberAt(options, "outputPower")) setOutputPower(value->asInt().value_or(outputPower_));
    if (auto value = detail::numberAt(options, "rssiFilter")) setRssiFilter(value->asInt().value_or(rssiFilter_));
    if (auto value = detail::numberAt(options, "rssiFilterEnabled")) {
        rssiFilterEnabled = value->asBool().value_or(rssiFilterEnabled);
    }
}

// Options to the reader

void PexorUltraWQ5Device::writeRssiFilter(Completion complete) {
    // The filter goes out as a two's complement byte: -60 becomes 0xC4. The value for a disabled
    // filter, 0x80, is also what -128 gives, so the lowest setting and a disabled filter send the
    // same line.
    const auto filter = static_cast<uint8_t>(rssiFilterEnabled ? (rssiFilter_ & 0xFF) : 0x80);
    log("[tovo] RSSI filter: " + std::to_string(rssiFilter_) + ", sends " + platform::hex(filter));
    sendCommand(*commandLine("$:0A001C00" + pexor_ultra_wq5_device_detail::hexByte(filter)), std::move(complete));
}

void PexorUltraWQ5Device::writeSetPower(Completion complete) {
    log("[tovo] SETPOWER: power=" + std::to_string(outputPower_));
    if (outputPower_ > maximumOutputPower) {
        auto error = TovoError::deviceInvalidParameter().error();
        platform::DispatchQueue::main()->async([complete, error] {
            if (complete) {
                complete(std::unexpected(error));
            }
        });
        return;
    }
    // The reader takes the power as a distance below the maximum: power 10 sends "09", 19 sends
    // "00" and 0 sends "13", which is 19 in hex. The range kept by setOutputPower keeps the
    // difference from going negative.
    sendCommand(*commandLine("$:0A001F" +
                             pexor_ultra_wq5_device_detail::hexByte(static_cast<unsigned>(19 - outputPower_)) + "00"),
                std::move(complete));
}

void PexorUltraWQ5Device::applyUserOptions(Completion complete) {
    // Without a connection this still completes with success, later on the main queue, but no
    // command is sent and nothing is saved here.
    if (!applyTransportOptionsIfConnected()) {
        platform::DispatchQueue::main()->async([complete] {
            if (complete) {
                complete({});
            }
        });
        return;
    }
    log("[tovo] USER OPTIONS");
    using Self = PexorUltraWQ5Device;
    // The steps hold the device weakly, so a waiting command does not keep it alive. If it is gone
    // when the power answer comes, complete is not called.
    std::weak_ptr<Self> weakSelf = std::static_pointer_cast<Self>(shared_from_this());
    // Each step runs from the one before. Up to the power line a failure
    // ends the chain unsaved; the power line's outcome is saved either way.
    auto power = unlessFailed(weakSelf, complete, [weakSelf, complete](Self& self) {
        self.writeSetPower([weakSelf, complete](platform::Result<void> result) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            DeviceManagerDelegate::shared()->saveOptions(self);
            if (complete) {
                complete(result);
            }
        });
    });
    auto rssi = unlessFailed(weakSelf, complete, [power](Self& self) {
        if (self.isZV7()) {
            self.writeRssiFilter(power);
        } else {
            // Readers other than the ZV7 models skip the filter line; the empty success result
            // starts the power step directly.
            power({});
        }
    });
    writeSetModeCommand(setModeFormat(), beepOnScan, configuredReadMode(), scanningTime(), intervalTime(),
                        unlessFailed(weakSelf, complete, [rssi](Self& self) { self.writeSetAutoOff(rssi); }));
}

// Receiving

bool PexorUltraWQ5Device::holdsEndOfEmptyRead() {
    const auto& link = transport();
    if (!link) {
        return false;
    }
    // Each answer line is read once, as its line end comes: the look goes on
    // from where it stopped, where the buffer lies.
    bool ended = false;
    link->checkReceivedData(reportSearcher, [&](const platform::Data& buffer, size_t& checked) {
        static const platform::Data lineEnds{0x0D, 0x0A};
        auto& look = endOfReadLook_;
        // openLine is an index into the buffer as it was at the last look. If the offset handed in
        // differs from the remembered one, that index may no longer fit, so the search starts
        // afresh from the new offset.
        if (checked != look.checked) {
            look = {checked, std::nullopt};
        }
        const size_t size = buffer.size();
        while (!ended) {
            if (!look.openLine) {
                const auto start = buffer.range("$:", 0, platform::Data::Range{look.checked, size});
                if (!start) {
                    // A "$" at the end may begin the next line.
                    look.checked = std::max(look.checked, size - std::min<size_t>(size, 1));
                    break;
                }
                // The search for the line end goes on after the "$:", while openLine keeps the
                // position of the "$" because the parser is given the line from there.
                look = {start->upperBound, start->lowerBound};
            }
            const auto end = std::find_first_of(buffer.begin() + static_cast<std::ptrdiff_t>(look.checked),
                                                buffer.end(), lineEnds.begin(), lineEnds.end());
            if (end == buffer.end()) {
                // The line is still open: openLine stays set, and the next call searches only the
                // bytes that arrive after these.
                look.checked = size;
                break;
            }
            const auto endIndex = static_cast<size_t>(end - buffer.begin());
            auto answer = parsedWQ5response(
                buffer.subdataIn(static_cast<int64_t>(*look.openLine), static_cast<int64_t>(endIndex)));
            // Only a definite error ends the read. A parsed answer or one that is merely
            // incomplete lets the loop go on to the next line.
            ended = !answer && !isIncompleteWQ5response(answer);
            // The answer that ended the read is read again by another look.
            look = {ended ? *look.openLine : endIndex, std::nullopt};
        }
        checked = look.checked;
    });
    return ended;
}

void PexorUltraWQ5Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected) {
        return;
    }
    dropLateAnswers(reportSearcher);
    // A triggered read that finds nothing ends in an error answer; the button
    // reads only once the configured mode is back.
    if (inventoryMode() && holdsEndOfEmptyRead()) {
        restoreSetMode();
        return;
    }
    // parseNewData stands first because it must run in every mode; inventoryMode() only decides
    // whether a successful parse also restores the configured mode.
    if (parseNewData(epcOutputFormat, tidOutputFormat, userdataOutputFormat) && inventoryMode()) {
        restoreSetMode();
    }
}

std::shared_ptr<Scan> PexorUltraWQ5Device::createScanWith(const platform::Data& line) {
    logLazily([&] { return "[tovo] " + logQuote(line); });
    // The EPC starts at byte 12, so a 36-byte line holds 24 bytes of it, while a line of 12 bytes
    // or fewer has none and gives no scan.
    if (line.size() <= 12) {
        log("[tovo] [WQ5] dropped " + std::to_string(line.size()) + " bytes of a tag line that holds no EPC");
        return nullptr;
    }
    auto epc = line.subdata(12, static_cast<int64_t>(line.size()) - 12);
    auto scan = std::make_shared<Scan>();
    scan->setTagType(TagType::epcGen2);
    scan->setDataLabel(ScanDataType::epc);
    // The text must be taken before the next statement moves epc into the tag ID.
    scan->setData(epc.string(platform::StringEncoding::utf8));
    scan->setTagID(std::move(epc));
    // The PC word is the four characters just before the EPC, bytes 8 to 11. If they do not decode
    // as ASCII, the scan goes out without a "PC" entry.
    if (auto pc = line.subdata(8, 4).string(platform::StringEncoding::ascii)) {
        scan->set("PC", platform::Value(*pc));
    }
    logLazily([&] { return "[tovo] " + carrowin::inlineDescription(platform::Value(scan->info())); });
    return scan;
}

// done is called even when there is no connection or no tag to read, so the steps that wait on it
// go on. A result of readTid is not passed to done either.
void PexorUltraWQ5Device::readTidOfCurrentTag(ScanDataFormat format, Step done) {
    if (state() != ConnectionState::connected || !currentTag || !currentTag->tagID()) {
        done();
        return;
    }
    readTid(currentTag, format, [done](auto) { done(); });
}

void PexorUltraWQ5Device::readUserdataOfCurrentTag(ScanDataFormat format, Step done) {
    readUserMemory(currentTag, format, 0, 0, true, [done](auto) { done(); });
}

// Requests

void PexorUltraWQ5Device::triggerReading(TriggerReadType dataType) {
    // Any other read type, or a reader that is not connected, is ignored without an error, since
    // there is no completion to report it to.
    if (dataType == TriggerReadType::rfid && state() == ConnectionState::connected) {
        triggerSingleRead();
    }
}

void PexorUltraWQ5Device::enableConstantMode(bool on, Completion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    wq5enableConstantMode(on, std::move(complete));
}

void PexorUltraWQ5Device::readEPC(ScanDataFormat outputFormat, ScanCompletion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    reportCurrentTag(outputFormat, std::move(complete));
}

void PexorUltraWQ5Device::readTagID(ScanDataFormat outputFormat, ScanCompletion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    if (!currentTag || !currentTag->tagID()) {
        pexor_ultra_wq5_device_detail::failNow(complete, TovoError::deviceNoCurrentTag());
        return;
    }
    readTid(currentTag, outputFormat, std::move(complete));
}

void PexorUltraWQ5Device::readUserdata(ScanDataFormat outputFormat, int64_t offset, int64_t length,
                                       ScanCompletion complete) {
    // A failure here is also written into the current tag's user data as text, which is why this
    // method checks the connection itself and does not use refuseUnlessConnected.
    const auto fail = [&](const TovoError& error) {
        if (currentTag) {
            currentTag->setUserdata(error.error().localizedDescription());
        }
        pexor_ultra_wq5_device_detail::failNow(complete, error);
    };
    if (state() != ConnectionState::connected) {
        fail(TovoError::deviceNotConnected());
        return;
    }
    if (!currentTag || !currentTag->tagID()) {
        fail(TovoError::deviceNoCurrentTag());
        return;
    }
    readUserMemory(currentTag, outputFormat, offset, length, true, std::move(complete));
}

void PexorUltraWQ5Device::write(const std::string& epc, Completion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    // The tag keeps the fitted form of the EPC, while writeEPCLine is given the caller's own text.
    const std::string fitted = fittedEpc(epc);
    std::weak_ptr<Device> weakSelf = weak_from_this();
    writeEPCLine(epc, [weakSelf, fitted, complete = std::move(complete)](platform::Result<void> result) {
        auto self = std::static_pointer_cast<PexorUltraWQ5Device>(weakSelf.lock());
        // The tag changes only after a successful write: its ID takes the fitted hex text, its
        // data the same EPC in the output format. complete gets the result even if the device has
        // gone.
        if (result && self && self->currentTag) {
            self->currentTag->setTagID(platform::Data::fromString(fitted));
            self->currentTag->setData(convertedHexTo(fitted, self->epcOutputFormat));
        }
        if (complete) {
            complete(result);
        }
    });
}

void PexorUltraWQ5Device::write(const std::string& userdata, ScanDataFormat format, int64_t offset,
                                Completion complete) {
    if (refuseUnlessConnected(complete)) {
        return;
    }
    wq5write(userdata, format, offset, std::move(complete));
}

// Other models complete with success and send nothing. The ZV7 models get the line without a wait
// for an answer, and complete then receives deviceWasResetting, so that error does not mean that
// the send failed.
void PexorUltraWQ5Device::sendResetCommand(Completion complete) {
    if (!isZV7()) {
        if (complete) {
            complete({});
        }
        return;
    }
    log("[tovo] RESET");
    if (const auto& link = transport()) {
        link->send(platform::Data::fromString(resetLine), nullptr, nullptr);
    }
    pexor_ultra_wq5_device_detail::failNow(complete, TovoError::deviceWasResetting());
}

}  // namespace tovo
