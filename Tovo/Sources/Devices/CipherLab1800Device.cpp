/*
 * Configures the reader through a chain of commands, switches its constant scan mode and turns
 * received lines into scans. Options decide the command list, which sendAll() sends one at a time,
 * each after the previous one has completed. Received bytes go through parseNewData() and
 * parseBufferForTags(), with a timer picking up a last line that has no CR. The epc and user
 * format options drive both sides, so the layout asked of the reader and the way its lines are cut
 * must change together. The recorded constant mode is updated only after the switching commands
 * have run.
 */
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Sources/Util/MainQueueCompletion.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

namespace cipher_lab1800_device_detail {
namespace {

using platform::Data;
using platform::Result;

Result<void> failure(const TovoError& error) {
    return std::unexpected(error.error());
}

}  // namespace
}  // namespace cipher_lab1800_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

CipherLab1800Device::CipherLab1800Device(std::string deviceName, std::optional<std::string> name,
                                         std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::karvo18xxUHF);
}

void CipherLab1800Device::setAutoOff(int64_t seconds) {
    // Caps the time at the maximum: 20000 becomes 15240, while 480 stays.
    autoOff_ = std::min(seconds, maximumAutoOff);
}

void CipherLab1800Device::setOutputPower(int64_t power) {
    // The limit depends on the name at the time of the call: 25 becomes 3 if the name contains
    // 1861 and 19 otherwise. A later rename does not clamp the stored value again.
    const int64_t top = name().find("1861") != std::string::npos ? 3 : 19;
    outputPower_ = std::clamp<int64_t>(power, 0, top);
}

Value::Dictionary CipherLab1800Device::options() const {
    auto options = Device::options();
    options["autoOff"] = Value(autoOff_);
    options["outputPower"] = Value(outputPower_);
    options["constantReadMode"] = Value(constantReadMode);
    options["epcOutputFormat"] = Value(static_cast<int64_t>(epcOutputFormat));
    options["userdataOutputFormat"] = Value(static_cast<int64_t>(userdataOutputFormat));
    return options;
}

void CipherLab1800Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    // A missing key or a value that is not a number gives none, and the option then keeps its
    // current value.
    const auto number = [&](const char* key) -> std::optional<Value> {
        const auto it = options.find(key);
        return it != options.end() && it->second.isNumber() ? std::optional<Value>(it->second) : std::nullopt;
    };
    if (const auto value = number("autoOff")) {
        setAutoOff(value->asInt().value_or(autoOff_));
    }
    if (const auto value = number("outputPower")) {
        setOutputPower(value->asInt().value_or(outputPower_));
    }
    if (const auto value = number("constantReadMode")) {
        constantReadMode = value->asBool().value_or(constantReadMode);
    }
    if (const auto value = number("epcOutputFormat")) {
        // Unlike the options above, a number that is no known format does not keep the old value:
        // the EPC falls back to hex, the user memory below to off.
        epcOutputFormat = scanDataFormat(value->asInt().value_or(-1)).value_or(ScanDataFormat::hex);
    }
    if (const auto value = number("userdataOutputFormat")) {
        userdataOutputFormat = scanDataFormat(value->asInt().value_or(-1)).value_or(ScanDataFormat::off);
    }
}

std::shared_ptr<CipherLab1800Transport> CipherLab1800Device::cipherTransport() const {
    // Null when the device runs over another kind of transport; callers check this before they
    // send.
    return std::dynamic_pointer_cast<CipherLab1800Transport>(transport());
}

// The list depends only on the two formats, the power and the power-off time. EPC alone gives 8
// commands, user memory alone or with the EPC gives 16, and nothing to post gives the last 2.
std::vector<CipherLab1800Device::Command> CipherLab1800Device::configurationCommands() const {
    using K = Command::Kind;
    const bool epc = epcOutputFormat != ScanDataFormat::off;
    const bool user = userdataOutputFormat != ScanDataFormat::off;
    std::vector<Command> commands;
    // With nothing to post there is no line layout to ask for; the reader
    // still gets its sequence and power-off time.
    if (epc || user) {
        commands.push_back(epc && user ? K::dataFormatSeqEpcUser : epc ? K::dataFormatSeqEpc : K::dataFormatSeqUser);
        commands.push_back(K::dataFormatHex);
        commands.push_back(Command::dataSetPower(outputPower_));
        commands.push_back(K::dataSetSuffixIDX);
        // The CR suffix is asked for only with user memory. An EPC line that comes without a CR is
        // picked up by watchForQuietLine().
        if (user) {
            commands.push_back(K::dataSetSuffixCR);
        }
        // The dash is needed only when a line holds both parts; parseBufferForTags() splits at it.
        commands.push_back(epc && user ? K::dataSeparatorDash : K::dataSeparatorNone);
        if (user) {
            // Each index command must directly precede the value it selects: bank, then start,
            // then length. The read function comes last, once all three are set.
            for (const auto kind : {K::dataSetIndexOfAccessParameterMemBank, K::dataSetAccessParameterUserBankNumber,
                                    K::dataSetIndexOfAccessParameterStartByte, K::dataSetAccessParameterStartFrom,
                                    K::dataSetIndexOfAccessParameterDataLength, K::dataSetAccessParameterByteLength,
                                    K::functionReadMemory}) {
                commands.push_back(kind);
            }
        }
        commands.push_back(K::disableMemoryMode);
    }
    commands.push_back(K::dataSeqEpcOnly);
    commands.push_back(Command::setupAutoOffTimer(autoOff_));
    return commands;
}

// Calls itself from each command's completion with the rest of the list, so two commands of one
// chain never overlap. With an empty list or no fitting transport, done runs at once, before this
// returns.
void CipherLab1800Device::sendAll(std::vector<Command> commands, std::function<void()> done) {
    auto link = cipherTransport();
    if (commands.empty() || !link) {
        done();
        return;
    }
    const Command first = commands.front();
    commands.erase(commands.begin());
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The result is ignored, so a failed command does not stop the ones after it. The weak pointer
    // keeps a pending command from holding the device alive; if the device is gone, the chain ends
    // there without calling done.
    link->cipherSend(first, [weakSelf, commands = std::move(commands), done = std::move(done)](Result<void>) mutable {
        if (auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock())) {
            self->sendAll(std::move(commands), std::move(done));
        }
    });
}

void CipherLab1800Device::applyUserOptions(Completion complete) {
    namespace detail = cipher_lab1800_device_detail;
    using K = Command::Kind;
    // Without a connection no commands are sent, but the caller still gets its completion.
    if (!applyTransportOptionsIfConnected()) {
        completeOnMain(std::move(complete));
        return;
    }
    if (!cipherTransport()) {
        completeOnMain(std::move(complete), detail::failure(TovoError::transportError(
                                                        "Incorrect transport. Required instance CipherLab1800Transport")));
        return;
    }
    auto commands = configurationCommands();
    // Stays empty when the reader is already in the wanted mode, so the completion below leaves
    // the recorded mode alone. The switch goes after the configuration commands.
    std::optional<bool> switchedTo;
    if (constantReadMode && !isConstantModeEnabled()) {
        commands.push_back(K::testMode);
        switchedTo = true;
    } else if (!constantReadMode && isConstantModeEnabled()) {
        commands.push_back(K::multiTagCount);
        commands.push_back(K::multiTagMode);
        switchedTo = false;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendAll(std::move(commands), [weakSelf, switchedTo, complete = std::move(complete)] {
        auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock());
        if (self && switchedTo) {
            self->setConstantModeEnabled(*switchedTo);
        }
        completeOnMain(complete);
    });
}

// A call takes one of three ways: it joins a switch to the same mode, returns at once if that mode
// is already on, or starts a new switch. An ask for the opposite mode during a switch starts a
// second chain and takes over the waiters.
void CipherLab1800Device::enableConstantMode(bool on, Completion complete) {
    using K = Command::Kind;
    // Holds complete by reference, so it may be used only before complete is moved into the waiter
    // list.
    const auto finish = [&complete](Result<void> result) {
        if (complete) {
            complete(std::move(result));
        }
    };
    if (state() != ConnectionState::connected) {
        finish(cipher_lab1800_device_detail::failure(TovoError::deviceNotConnected()));
        return;
    }
    if (!cipherTransport()) {
        finish(cipher_lab1800_device_detail::failure(
            TovoError::transportError("CipherLab1800Transport is needed instead Optional<Transport>")));
        return;
    }
    if (switchingTo_ == on) {
        switchWaiters_.push_back(std::move(complete));
        return;
    }
    // The recorded mode counts only while no switch is running; during one it still shows the old
    // state.
    if (!switchingTo_ && on == isConstantModeEnabled()) {
        finish({});
        return;
    }
    std::vector<Command> commands = on ? std::vector<Command>{K::testMode}
                                       : std::vector<Command>{K::multiTagCount, K::multiTagMode};
    // Target and waiter are stored before sending, so a chain that finishes immediately finds
    // both.
    switchingTo_ = on;
    switchWaiters_.push_back(std::move(complete));
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendAll(std::move(commands), [weakSelf, on] {
        auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        self->setConstantModeEnabled(on);
        // A later switch the other way completes everyone when it is done.
        if (self->switchingTo_ != on) {
            return;
        }
        // State is cleared and the waiters are taken out before any of them runs, so a waiter can
        // ask for another switch without changing the list being walked.
        self->switchingTo_.reset();
        auto waiters = std::move(self->switchWaiters_);
        self->switchWaiters_.clear();
        for (auto& waiter : waiters) {
            if (waiter) {
                waiter({});
            }
        }
    });
}

void CipherLab1800Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected) {
        return;
    }
    // Makes every timer started for earlier bytes out of date.
    ++receiveCount_;
    parseNewData(epcOutputFormat, ScanDataFormat::off, userdataOutputFormat);
    watchForQuietLine();
}

// Each arrival that leaves bytes in the buffer starts its own timer, and only the newest one acts.
// With data at 0 s and 0.2 s, the timer at 0.3 s sees count 2 instead of its 1 and stops; the one
// at 0.5 s takes the line.
void CipherLab1800Device::watchForQuietLine() {
    const auto link = transport();
    if (!link || link->receivedDataSize() == 0) {
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(lineQuietTime, [weakSelf, count = receiveCount_] {
        auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock());
        if (!self || self->receiveCount_ != count || self->state() != ConnectionState::connected) {
            return;
        }
        // Raised for this one pass only; in ordinary passes an unfinished line stays in the buffer
        // to wait for the rest.
        self->takeUnendedLine_ = true;
        self->parseNewData(self->epcOutputFormat, ScanDataFormat::off, self->userdataOutputFormat);
        self->takeUnendedLine_ = false;
    });
}

ReadingTidAndUserdataProtocol::Tags CipherLab1800Device::parseBufferForTags() {
    const auto link = transport();
    if (!link) {
        log("[tovo] failed to convert to string");
        return {};
    }
    std::vector<Data> lines;
    // Whether the last line was taken without its CR.
    bool unended = false;
    // What the callback returns is what stays in the receive buffer, so lines taken here are not
    // seen again by the next pass.
    link->splitReceivedData(0x0D, [&](Data buffer, size_t& searched) {
        lines = CipherLabLines::take(buffer, false, searched);
        // A reply's front waits for its end however long it takes: taken
        // now, the rest would come out as a tag line.
        if (takeUnendedLine_ && CipherLabLines::replyBytes(buffer) < buffer.size()) {
            lines.push_back(std::exchange(buffer, Data()));
            // The buffer is now empty, so a search position within the old bytes no longer
            // applies.
            searched = 0;
            unended = true;
        }
        return buffer;
    });
    const bool epc = epcOutputFormat != ScanDataFormat::off;
    const bool user = userdataOutputFormat != ScanDataFormat::off;
    Tags tags;
    for (size_t index = 0; index < lines.size(); ++index) {
        Data bytes = std::move(lines[index]);
        // Replies reach the reading path only once their command no longer
        // waits for them.
        if (const size_t reply = CipherLabLines::replyBytes(bytes); reply > 0) {
            const bool whole = reply == bytes.size();
            // Matters only for the logged count: the CR cut off with the line adds one byte,
            // except for a last line taken without it.
            const bool withEnd = whole && !(unended && index + 1 == lines.size());
            log("[tovo] late answer dropped: " + std::to_string(reply + (withEnd ? 1 : 0)) + " bytes");
            if (whole) {
                continue;
            }
            // A reply can sit directly in front of a tag line. With 5 reply bytes in a 12-byte
            // line, the remaining 7 are decoded as the tag.
            bytes = bytes.subdata(static_cast<int64_t>(reply), static_cast<int64_t>(bytes.size() - reply));
        }
        const auto line = CipherLabLines::decode(bytes);
        if (!line) {
            log("[tovo] failed to convert to string, dropped " + std::to_string(bytes.size()) + " received bytes");
            continue;
        }
        if (line->empty()) {
            continue;
        }
        auto scan = Scan::withEpc("");
        scan->setData(std::nullopt);
        if (epc && user) {
            // Data ends at the first dash and user memory starts after the last: A-B-C gives A and
            // C. Without a dash both get the whole line, since substr() with npos runs to the end.
            const auto dash = line->find('-');
            scan->setData(line->substr(0, dash));
            scan->setUserdata(dash == std::string::npos ? *line : line->substr(line->rfind('-') + 1));
        } else if (epc) {
            scan->setData(*line);
        } else if (user) {
            scan->setUserdata(*line);
        }
        tags.push_back(std::move(scan));
    }
    return tags;
}

// Nothing is fetched for a TID; the step finishes at once so the shared reading pass can go on.
void CipherLab1800Device::readTidOfCurrentTag(ScanDataFormat, Step done) {
    done();
}

// The user memory came inside the tag's line already.
void CipherLab1800Device::readUserdataOfCurrentTag(ScanDataFormat, Step done) {
    done();
}

void CipherLab1800Device::pauseConstantReading(Step done) {
    using K = Command::Kind;
    if (!isConstantModeEnabled() || !cipherTransport()) {
        done();
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The same two commands, in the same order, as when enableConstantMode() switches off. The
    // mode is recorded as off before done runs, so the next step sees the new state.
    sendAll({K::multiTagCount, K::multiTagMode}, [weakSelf, done = std::move(done)] {
        if (auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock())) {
            self->setConstantModeEnabled(false);
        }
        done();
    });
}

// Sends the mode command without looking at the recorded mode, unlike pauseConstantReading().
void CipherLab1800Device::restoreConstantReading(Step done) {
    if (!cipherTransport()) {
        done();
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendAll({Command::Kind::testMode}, [weakSelf, done = std::move(done)] {
        if (auto self = std::static_pointer_cast<CipherLab1800Device>(weakSelf.lock())) {
            self->setConstantModeEnabled(true);
        }
        done();
    });
}

}  // namespace tovo
