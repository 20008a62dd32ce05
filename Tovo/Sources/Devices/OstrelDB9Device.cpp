/*
 * Drives a DB9 adapter whose attached device either sends plain text or is an X7713 reader with
 * framed commands. Arriving bytes enter at transportReceiveNewData, which passes them to the
 * parser for the attached type; the results are posted as barcode or EPC scans. For the X7713,
 * send issues one command, and a loop of scheduleInventory and sendInventory repeats the inventory
 * until a stop is asked for or the connection is lost. Stopping is asynchronous: stopInventory
 * sets a flag and queues its completion, and inventoryLoopEnded runs it once the loop notices.
 * Option changes stop the loop, check the power and then restart it.
 */
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/X7713/X7713AnswerRule.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/MainQueueCompletion.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

namespace ostrel_db9_device_detail {
namespace {

using platform::Data;
using platform::Result;

std::string printed(const Result<FrameX7713>& result) {
    return result ? "success(" + result->description() + ")" : "failure(" + result.error().description() + ")";
}

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string droppedRunLine(size_t run) {
    return "[tovo] [X7713] dropped " + std::to_string(run) + " bytes that begin no frame";
}

}  // namespace
}  // namespace ostrel_db9_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

// The order matters: description takes index 0 for the default device and 1 for the X7713, the
// same numbers that options stores. The vector is static, so the string_view returned by
// description stays valid.
const std::vector<std::string>& OstrelDB9Device::attachedDeviceLabels() {
    static const std::vector<std::string> labels{"Default", "karvo®-X7713"};
    return labels;
}

std::string_view OstrelDB9Device::description(AttachedDeviceType type) {
    return attachedDeviceLabels().at(type == AttachedDeviceType::x7713 ? 1 : 0);
}

OstrelDB9Device::OstrelDB9Device(std::string deviceName, std::optional<std::string> name,
                                 std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::ostrelDB9);
    triggerCommand = TriggerCommand::custom();
    // The parameter of the same name has been moved from by now, so the link is fetched through
    // this->. Only a BLE link gets these time limits.
    if (auto ble = std::dynamic_pointer_cast<BLETransport>(this->transport())) {
        ble->setConnectionTimeout(5.0);
        ble->setPeripheralConnectionTimeout(5.0);
        ble->setReadWriteTimeout(2.0);
    }
}

// Needs a device already owned by a shared_ptr, because shared_from_this throws otherwise; the
// constructor cannot call it.
void OstrelDB9Device::setAttachedDevice(AttachedDeviceType type) {
    attachedDevice_ = type;
    DeviceManagerDelegate::shared()->postUpdatedBatteryInfo(shared_from_this());
}

void OstrelDB9Device::setOutputPower(int64_t power) {
    // The range also lets checkPower send the value as a single byte without loss: 45 is stored as
    // 30, and 0 as 1. Nothing is sent here; the reader gets the value when applyUserOptions runs.
    outputPower_ = std::clamp<int64_t>(power, 1, 30);
}

Value::Dictionary OstrelDB9Device::options() const {
    auto options = Device::options();
    options["attachedDevice"] = Value(static_cast<int64_t>(attachedDevice_));
    // Only the setting that belongs to the attached type is written, and setOptions reads by the
    // same rule.
    if (attachedDevice_ == AttachedDeviceType::defaultDevice) {
        options["postAsHex"] = Value(postAsHex);
    } else {
        options["outputPower"] = Value(outputPower_);
    }
    return options;
}

void OstrelDB9Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    // The type is taken first because it decides which setting is read below. With attachedDevice
    // 1 in the same dictionary, outputPower is applied and postAsHex is passed over.
    if (const auto it = options.find("attachedDevice"); it != options.end() && it->second.isNumber()) {
        const auto raw = it->second.asInt();
        // An empty optional equals neither number, so the dereference below has a value. Other
        // numbers leave the type as it was.
        if (raw == 0 || raw == 1) {
            setAttachedDevice(static_cast<AttachedDeviceType>(*raw));
        }
    }
    if (attachedDevice_ == AttachedDeviceType::defaultDevice) {
        if (const auto it = options.find("postAsHex"); it != options.end() && it->second.isNumber()) {
            postAsHex = it->second.asBool().value_or(postAsHex);
        }
    } else if (const auto it = options.find("outputPower"); it != options.end() && it->second.isNumber()) {
        setOutputPower(it->second.asInt().value_or(outputPower_));
    }
}

void OstrelDB9Device::setup(Completion complete) {
    // Only the wish is recorded; applyUserOptions later hands it to enableConstantMode, which
    // starts the loop.
    constantReadMode = attachedDevice_ == AttachedDeviceType::x7713;
    if (complete) {
        complete({});
    }
}

// The frame bytes are fixed when this is called, but the request is made only when the command's
// turn comes. The response gets the parsed frame, the link's error, or a command failure when the
// bytes do not parse; it is not called once the device is gone.
void OstrelDB9Device::send(CommandX7713 cmd, const Data& data, FrameCompletion response) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // After a time-out its answer may still come, and would pass for this
    // command's when the codes are the same: it must be in and dropped first.
    // The link is the one the device has when the command's turn comes.
    auto make = [frame = FrameX7713(cmd, data).bytes(), code = static_cast<uint8_t>(cmd)](Transport& link) {
        auto request = link.makeRequest(frame, 1, std::nullopt);
        // The rule is built from this command's own code, so each request is matched against the
        // command it carries.
        request->answerRule = std::make_shared<X7713AnswerRule>(code);
        return request;
    };
    auto finish = [weakSelf, cmd, response = std::move(response)](Result<Data> result) {
        if (!weakSelf.lock()) {
            return;
        }
        const std::string prefix = "[tovo] [X7713] " + std::string(tovo::name(cmd));
        if (!result) {
            log(prefix + " err: " + result.error().description());
            if (response) {
                response(std::unexpected(result.error()));
            }
            return;
        }
        auto answer = FrameX7713::fromResponse(*result);
        if (!answer) {
            log(prefix + " failed");
            if (response) {
                response(std::unexpected(TovoError::deviceCommandFailed("Failed to parse data from reader").error()));
            }
            return;
        }
        log(prefix + " response: " + answer->description());
        if (response) {
            response(std::move(*answer));
        }
    };
    // lateAnswer_ is shared with postEpcReports, which tells it when an overdue answer has come
    // in.
    LateAnswerWait::sendInTurn(lateAnswer_, linkNow(), std::move(make), std::move(finish));
}

// Without applied transport options it completes at once and saves nothing. The results of the
// steps are ignored, so a failed stop or power check does not keep the options from being saved.
void OstrelDB9Device::applyUserOptions(Completion complete) {
    namespace detail = ostrel_db9_device_detail;
    if (!applyTransportOptionsIfConnected()) {
        completeOnMain(std::move(complete));
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    if (attachedDevice_ == AttachedDeviceType::defaultDevice) {
        enableConstantMode(false, [weakSelf, complete = std::move(complete)](Result<void>) {
            if (auto self = weakSelf.lock()) {
                DeviceManagerDelegate::shared()->saveOptions(self);
            }
            completeOnMain(complete);
        });
        return;
    }
    log("[tovo] [X7713] USER OPTIONS");
    // The inventory must be at rest before the reader is asked for its settings, and the last step
    // turns it back on only if constantReadMode asks for it. The lambdas are mutable so that the
    // completion can be moved along the chain.
    enableConstantMode(false, [weakSelf, complete = std::move(complete)](Result<void>) mutable {
        auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        self->checkPower([weakSelf, complete = std::move(complete)](Result<void>) mutable {
            auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock());
            if (!self) {
                return;
            }
            DeviceManagerDelegate::shared()->saveOptions(self);
            self->enableConstantMode(self->constantReadMode, [complete = std::move(complete)](Result<void>) {
                completeOnMain(complete);
            });
        });
    });
}

// Brings the reader's power in line with outputPower_ and writes only on a difference: with 26
// read and 30 wanted, setPower carries the byte 1E. Failures are logged but reported as success,
// so that applyUserOptions goes on.
void OstrelDB9Device::checkPower(Completion complete) {
    namespace detail = ostrel_db9_device_detail;
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(CommandX7713::getReaderInfo, {}, [weakSelf, complete = std::move(complete)](Result<FrameX7713> result) {
        auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        log("[tovo] [X7713] getReaderInfo result: " + detail::printed(result));
        // The length is tested before the power is read at a fixed index, as another frame length
        // would not be this layout.
        if (!result || result->length != 13) {
            log("[tovo] [X7713] failed to get frame");
            complete({});
            return;
        }
        const int64_t power = result->data[7];
        if (power == self->outputPower_) {
            log("[tovo] [X7713] power " + std::to_string(power) + " is correct");
            complete({});
            return;
        }
        self->send(CommandX7713::setPower, Data{static_cast<uint8_t>(self->outputPower_)},
                   [complete](Result<FrameX7713> set) {
                       log("[tovo] [X7713] setPower result: " + detail::printed(set));
                       complete({});
                   });
    });
}

void OstrelDB9Device::enableConstantMode(bool on, Completion complete) {
    namespace detail = ostrel_db9_device_detail;
    // This refusal calls the completion directly, while the other paths that finish at once go
    // through completeOnMain.
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    if (on) {
        setConstantModeEnabled(true);
        // A second loop would send inventories in parallel, so one is begun only when none is
        // running.
        if (!isInventoryStarted_) {
            isInventoryStarted_ = true;
            scheduleInventory();
        }
        completeOnMain(std::move(complete));
        return;
    }
    if (!isConstantModeEnabled()) {
        completeOnMain(std::move(complete));
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The mode counts as enabled until the loop has really ended, and only then is the caller
    // told.
    stopInventory([weakSelf, complete = std::move(complete)] {
        if (auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock())) {
            self->setConstantModeEnabled(false);
        }
        completeOnMain(complete);
    });
}

// Begins one round of the loop. The next round is scheduled only from the answer or error of the
// last one, so inventories do not overlap and the interval counts from the end of a round. The
// timer holds the device weakly, and the loop dies with it.
void OstrelDB9Device::scheduleInventory() {
    if (state() != ConnectionState::connected || needStopInventory_) {
        inventoryLoopEnded();
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(inventoryInterval, [weakSelf] {
        if (auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock())) {
            self->sendInventory();
        }
    });
}

void OstrelDB9Device::sendInventory() {
    const auto link = transport();
    // State and stop flag are tested again because both can change while the timer runs; the
    // link's own state is tested too.
    if (state() != ConnectionState::connected || !link || link->state() != ConnectionState::connected) {
        inventoryLoopEnded();
        return;
    }
    log("[tovo] [X7713] sendInventory, isScanning: " + ostrel_db9_device_detail::boolText(isInventoryStarted_) +
        ", needStopScanningForTag: " + ostrel_db9_device_detail::boolText(needStopInventory_));
    if (needStopInventory_) {
        inventoryLoopEnded();
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(CommandX7713::inventory, {}, [weakSelf](Result<FrameX7713> result) {
        auto self = std::static_pointer_cast<OstrelDB9Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (!result) {
            log("[tovo] [X7713] inventory err: " + result.error().description());
        } else {
            log("[tovo] [X7713] inventory: " + result->description());
            for (const auto& epc : result->epcs()) {
                self->post(Scan::withEpc(epc), false);
            }
        }
        // An error does not end the loop: a round that times out is followed by the next, and
        // scheduleInventory ends it when the connection is gone.
        self->scheduleInventory();
    });
}

// Without a running loop the completion is called at once. Otherwise an inventory already sent is
// left to finish, and its tags are still posted before the loop ends. Several callers may wait for
// the same stop.
void OstrelDB9Device::stopInventory(StopCompletion complete) {
    if (!isInventoryStarted_) {
        if (complete) {
            complete();
        }
        return;
    }
    log("[tovo] [X7713] inventory stopping");
    needStopInventory_ = true;
    stopCompletions_.push_back(std::move(complete));
}

void OstrelDB9Device::inventoryLoopEnded() {
    isInventoryStarted_ = false;
    // A loop that ended through a lost connection has no one waiting. The started flag is already
    // cleared, so a later enableConstantMode(true) can begin anew.
    if (!needStopInventory_) {
        return;
    }
    log("[tovo] [X7713] inventory STOPPED");
    needStopInventory_ = false;
    // Flags and list are reset before a completion runs, since it may start or stop the inventory
    // again; adding to the vector while it is walked would invalidate the loop's iterators.
    auto completions = std::move(stopCompletions_);
    stopCompletions_.clear();
    for (auto& complete : completions) {
        if (complete) {
            complete();
        }
    }
}

void OstrelDB9Device::transportReceiveNewData() {
    const auto link = transport();
    // A line per arrival, as far as the link quotes its arrivals.
    const auto stateLine = [&] {
        return "[tovo] [DB9] self.state: " + std::string(tovo::description(state())) +
               ", transport.state: " + (link ? std::string(tovo::description(link->state())) : std::string("nil"));
    };
    if (!link) {
        log(stateLine());
    } else {
        link->logWhileQuoting(stateLine);
    }
    // Nothing is taken from the link on this path.
    if (ignoreReceivedData || state() != ConnectionState::connected || !link) {
        return;
    }
    if (attachedDevice_ == AttachedDeviceType::defaultDevice) {
        receiveDefault();
    } else {
        receiveX7713();
    }
}

void OstrelDB9Device::receiveDefault() {
    auto cut = takeReceivedFrames(startFlag, endFlag, baseTrimBytes());
    for (const auto& chunk : cut.frames) {
        if (chunk.empty()) {
            continue;
        }
        std::string text = chunk.utf8String();
        // The hex is made from the decoded text, not from the raw chunk.
        if (postAsHex) {
            text = carrowin::hexString(text);
        }
        post(Scan::withBarcode(std::move(text)), false);
    }
}

// Cuts whole frames out of the link's buffer and leaves an unfinished one for the next arrival.
// The callback only collects; logging of dropped runs and posting wait until the rest has been
// handed back to the link.
void OstrelDB9Device::receiveX7713() {
    std::vector<FrameX7713> frames;
    std::vector<size_t> droppedRuns;
    // Each arrival's lines follow the link's bound on quoted arrivals; the
    // dropped bytes are counted either way.
    const auto link = transport();
    link->updateReceivedData([&](Data buffer) {
        const bool quoted =
            link->logWhileQuoting([&] { return "[tovo] [X7713] transport data: " + logQuoteHex(buffer); });
        // Each frame is found where it lies and the rest is kept once at the
        // end: copying what follows each frame would cost as many times the
        // buffer as it holds frames.
        size_t at = 0;
        while (at < buffer.size()) {
            auto found = FrameX7713::find(buffer, at, quoted && x7713DroppedRun_ == 0, quoted);
            // Bytes skipped before a frame add to a member, because a run can span arrivals. Say a
            // frame lies at 3 to 10 and the search then stops at 12: the run of 3 is closed by
            // that frame, and the next 2 bytes open a new run that is carried over.
            x7713DroppedRun_ += found.start - at;
            at = found.end;
            if (!found.frame) {
                if (quoted) {
                    link->logWhileQuoting([] { return std::string("[tovo] [X7713] no more frames"); });
                }
                break;
            }
            if (x7713DroppedRun_ > 0) {
                droppedRuns.push_back(std::exchange(x7713DroppedRun_, 0));
            }
            frames.push_back(std::move(*found.frame));
        }
        // With nothing consumed the buffer is moved back whole, without a copy.
        return at == 0 ? std::move(buffer)
                       : buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
    });
    // A run of bytes that begin no frame is told once, with its length, when
    // the next frame ends it.
    for (const size_t dropped : droppedRuns) {
        log(ostrel_db9_device_detail::droppedRunLine(dropped));
    }
    postEpcReports(frames);
}

// A run that no frame ended is told as the link ends.
void OstrelDB9Device::endReceiving() {
    if (x7713DroppedRun_ > 0) {
        // Setting the count to zero keeps this run from being added to the first one of a later
        // connection.
        log(ostrel_db9_device_detail::droppedRunLine(std::exchange(x7713DroppedRun_, 0)));
    }
    Device::endReceiving();
}

// Sorts frames that came outside a waiting request. A memInventoryCode frame is a report whose
// whole data is one EPC, and an empty one posts nothing; an inventory answer may hold several
// EPCs, which epcs() separates.
void OstrelDB9Device::postEpcReports(const std::vector<FrameX7713>& frames) {
    for (const auto& frame : frames) {
        const bool report = frame.cmd == FrameX7713::memInventoryCode;
        log("[tovo] [X7713] found mem_inv frame: " + ostrel_db9_device_detail::boolText(report));
        if (report) {
            if (!frame.data.empty()) {
                post(Scan::withEpc(frame.data.hexString()), false);
            }
            continue;
        }
        // Any other frame answers a command that no longer waits for it: one
        // that timed out. An inventory's answer still holds the tags read.
        lateAnswer_->arrived();
        if (frame.cmd == static_cast<uint8_t>(CommandX7713::inventory)) {
            log("[tovo] [X7713] late inventory answer: " + frame.description());
            for (const auto& epc : frame.epcs()) {
                post(Scan::withEpc(epc), false);
            }
            continue;
        }
        // The length field is one less than the byte count told here: a length of 13 is logged as
        // 14 bytes.
        log("[tovo] late answer dropped: " + std::to_string(static_cast<size_t>(frame.length) + 1) + " bytes");
    }
}

}  // namespace tovo
