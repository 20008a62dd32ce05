#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"

#include "Kx/CarrowinFoundation/RegularExpression.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorAnswerRule.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/ScanFrames.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <iterator>
#include <optional>

namespace tovo {

namespace pexor_gq3_device_detail {
namespace {

using platform::Data;

const Data& setupCommand() {
    static const Data bytes = Data::fromHex("1B5B5850350D");
    return bytes;
}
const Data& setupFallbackCommand() {
    static const Data bytes = Data::fromHex("1B4250530D");
    return bytes;
}
const Data& versionCommand() {
    static const Data bytes = Data::fromHex("1B52593142525A31430D");
    return bytes;
}

const carrowin::RegularExpression& versionExpression() {
    static const carrowin::RegularExpression expression(PexorGQ3Device::versionPattern,
                                                        carrowin::RegularExpression::caseInsensitive);
    return expression;
}

// The front of the scanner's version answer, as the version pattern reads it.
bool isVersionLine(const Data& frame) {
    static constexpr std::string_view front = "ver. =";
    if (frame.size() < front.size()) {
        return false;
    }
    for (size_t at = 0; at < front.size(); ++at) {
        if (std::tolower(frame[at]) != front[at]) {
            return false;
        }
    }
    return true;
}

std::string textOf(const Data& frame, const TextEncoding& encoding) {
    if (auto text = encoding.decode(frame)) {
        return *text;
    }
    if (auto text = TextEncoding(TextEncoding::ascii).decode(frame)) {
        return *text;
    }
    return "Data encoding issue";
}

void completeAsync(Device::Completion complete, platform::Result<void> result) {
    platform::DispatchQueue::main()->async([complete = std::move(complete), result = std::move(result)] {
        if (complete) {
            complete(result);
        }
    });
}


}  // namespace
}  // namespace pexor_gq3_device_detail

namespace {

std::string gq3DroppedRunLine(size_t run) {
    return "[tovo] [split] dropped " + std::to_string(run) + " received bytes that begin no frame";
}

// The end of the lines ended by CR that come in front of the first frame
// framed by STX and ETX, or after the last one, past `searchedForEtx` bytes
// known to hold no ETX: none where no frame ends or no CR comes first.
std::optional<size_t> gq3LinesInFrontOfFrames(const Data& bytes, size_t searchedForEtx) {
    constexpr uint8_t stx = 0x02;
    constexpr uint8_t etx = 0x03;
    constexpr uint8_t cr = 0x0D;
    const auto begin = bytes.begin();
    auto chunk = begin;
    auto search = begin + static_cast<ptrdiff_t>(std::min(searchedForEtx, bytes.size()));
    bool framed = false;
    for (;;) {
        const auto end = std::find(search, bytes.end(), etx);
        if (end == bytes.end() && !framed) {
            return std::nullopt;
        }
        // Lines may come only in front of the frame's start byte.
        const auto start = std::find(chunk, end, stx);
        const auto line = std::find(std::make_reverse_iterator(start), std::make_reverse_iterator(chunk), cr);
        if (line != std::make_reverse_iterator(chunk)) {
            return static_cast<size_t>(line.base() - begin);
        }
        if (end == bytes.end()) {
            return std::nullopt;
        }
        framed = true;
        chunk = search = end + 1;
    }
}

}  // namespace

using platform::Data;
using platform::Result;
using platform::Value;

PexorGQ3Device::PexorGQ3Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorGQ3);
    triggerCommand = std::make_shared<TriggerCommand>("1B 5A", true, true);
}

Value::Dictionary PexorGQ3Device::options() const {
    auto options = Device::options();
    options["constantReadMode"] = Value(constantReadMode);
    return options;
}

void PexorGQ3Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    const auto it = options.find("constantReadMode");
    if (it != options.end() && it->second.isNumber()) {
        constantReadMode = it->second.asBool().value_or(constantReadMode);
    }
}

void PexorGQ3Device::sendConstantModeCommands(bool on) {
    if (!transport()) {
        return;
    }
    if (on) {
        transport()->send(Data::fromHex("1B5331594D0D"), nullptr, nullptr);
        transport()->send(Data::fromHex("1B5A0D"), nullptr, nullptr);
    } else {
        transport()->send(Data::fromHex("1B533059320D"), nullptr, nullptr);
        transport()->send(Data::fromHex("1B590D"), nullptr, nullptr);
    }
}

void PexorGQ3Device::applyUserOptions(Completion complete) {
    if (!applyTransportOptionsIfConnected()) {
        pexor_gq3_device_detail::completeAsync(std::move(complete), {});
        return;
    }
    if (state() != ConnectionState::connected) {
        pexor_gq3_device_detail::completeAsync(std::move(complete),
                                               std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    sendConstantModeCommands(constantReadMode);
    setConstantModeEnabled(constantReadMode);
    DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
    pexor_gq3_device_detail::completeAsync(std::move(complete), {});
}

void PexorGQ3Device::enableConstantMode(bool on, Completion complete) {
    if (state() != ConnectionState::connected) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    sendConstantModeCommands(on);
    setConstantModeEnabled(on);
    if (complete) {
        complete({});
    }
}

void PexorGQ3Device::sendCommand(const Data& data, Check check, DataCompletion complete) {
    if (!transport()) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    // After a time-out the late ACK must be in and dropped before an ACK is
    // taken for this command's answer; the command goes to the link the
    // device has when its turn comes.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        [weakSelf] {
            auto self = weakSelf.lock();
            return self ? self->transport() : nullptr;
        },
        [data, readingOpen = readingOpen_, check = std::move(check)](Transport& link) {
            log("[tovo] send: " + logQuote(data));
            auto request = link.makeRequest(data, 1, std::nullopt);
            // `check` sees the answer without the readings that come
            // meanwhile; a reading that has not ended waits in the driver's
            // bytes, or still in the link's buffer.
            request->answerRule =
                std::make_shared<PexorAnswerRule>(check, [readingOpen] { return readingOpen->load(); });
            return request;
        },
        [complete = std::move(complete)](Result<Data> result) {
            if (result) {
                log("[tovo] response: " + logQuote(*result));
            } else {
                log("[tovo] error: " + result.error().description());
            }
            if (complete) {
                complete(std::move(result));
            }
        });
}

void PexorGQ3Device::setup(Completion complete) {
    if (transport()) {
        // Kept for the whole connection, as the scanner answers quickly.
        transport()->setReadWriteTimeout(1.0);
    }
    auto anyAnswer = [](const Data& answer) { return !answer.empty(); };
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendCommand(pexor_gq3_device_detail::setupCommand(), anyAnswer,
                [weakSelf, anyAnswer, complete](Result<Data> result) {
                    auto self = std::static_pointer_cast<PexorGQ3Device>(weakSelf.lock());
                    if (!self) {
                        return;
                    }
                    if (result) {
                        self->queryVersion(complete);
                        return;
                    }
                    self->sendCommand(pexor_gq3_device_detail::setupFallbackCommand(), anyAnswer,
                                      [weakSelf, complete](Result<Data>) {
                                          if (auto self = std::static_pointer_cast<PexorGQ3Device>(weakSelf.lock())) {
                                              self->queryVersion(complete);
                                          }
                                      });
                });
}

void PexorGQ3Device::queryVersion(Completion complete) {
    auto matches = [](const Data& answer) {
        return pexor_gq3_device_detail::versionExpression().match(answer.utf8String());
    };
    std::weak_ptr<Device> weakSelf = weak_from_this();
    versionAnswerOwed_ = true;
    sendCommand(pexor_gq3_device_detail::versionCommand(), matches, [weakSelf, complete](Result<Data> result) {
        auto self = std::static_pointer_cast<PexorGQ3Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (result) {
            self->versionAnswerOwed_ = false;
            self->firmwareVersion = pexor_gq3_device_detail::versionExpression().firstMatchGroup(result->utf8String());
            log("[tovo] " + self->firmwareVersion.value_or("unknown"));
        }
        if (complete) {
            complete({});
        }
    });
}

void PexorGQ3Device::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    // The arrival is taken whole into the driver's own bytes, where readings
    // ended by ETX and by CR are searched for alike.
    lateAnswer_->arrived();
    Data arrived;
    size_t lateDropped = 0;
    transport()->updateReceivedData([&arrived, &lateDropped, this](Data buffer) {
        arrived = std::move(buffer);
        if (lateAnswer_->waiting()) {
            lateDropped = LateAnswerWait::dropAnswerBytes(arrived, true, readingOpen_->load());
        }
        // Taken together with the bytes, so that a command's answer rule
        // sees both sides of the hand-over at once.
        readingOpen_->store(PexorAnswerRule::endsInsideReading(arrived, readingOpen_->load()));
        return Data();
    });
    if (lateDropped > 0) {
        log("[tovo] late answer dropped: " + std::to_string(lateDropped) + " bytes");
    }
    if (pendingBound_.dropping()) {
        // A run past the cap goes on up to and including its end byte.
        const auto end = std::find_if(arrived.begin(), arrived.end(),
                                      [](uint8_t byte) { return byte == 0x03 || byte == 0x0D; });
        const auto gone = static_cast<size_t>(end - arrived.begin()) + (end == arrived.end() ? 0 : 1);
        pendingBound_.drop(gone);
        if (end != arrived.end()) {
            log(pendingBound_.end());
        }
        arrived = arrived.subdata(static_cast<int64_t>(gone), static_cast<int64_t>(arrived.size() - gone));
    }
    pending_.append(arrived);
    transport()->send(Data{0x06}, nullptr, nullptr);
    // Each arrival's lines follow the link's bound on quoted arrivals.
    const auto link = transport();
    link->logWhileQuoting([&] { return "[tovo] data: " + logQuote(pending_); });
    const auto quoteLine = [&link](const std::function<std::string()>& line) { link->logWhileQuoting(line); };

    if (!shouldParseForScans()) {
        if (!pending_.empty()) {
            DeviceManagerDelegate::shared()->postNewTransportData(std::exchange(pending_, Data()), shared_from_this());
        }
        searchedForEtx_ = searchedForCr_ = 0;
        readingOpen_->store(false);
        return;
    }
    // Lines ended by CR in front of a frame, or after frames in the same
    // arrival, are readings too: the bytes up to them are cut on their own,
    // frames and then lines, so that every reading is posted in order.
    std::vector<Data> readings;
    while (const auto lines = gq3LinesInFrontOfFrames(pending_, searchedForEtx_)) {
        auto front = getScans(pending_.subdata(0, static_cast<int64_t>(*lines)), uint8_t{0x02}, uint8_t{0x03},
                              std::nullopt, 0, quoteLine, &droppedRun_);
        for (const size_t run : front.droppedRuns) {
            log(gq3DroppedRunLine(run));
        }
        auto ended = getScans(std::move(front.rest), std::nullopt, uint8_t{0x0D}, std::nullopt, 0, quoteLine);
        std::move(front.frames.begin(), front.frames.end(), std::back_inserter(readings));
        std::move(ended.frames.begin(), ended.frames.end(), std::back_inserter(readings));
        pending_ = pending_.subdata(static_cast<int64_t>(*lines), static_cast<int64_t>(pending_.size() - *lines));
        searchedForEtx_ = searchedForCr_ = 0;
    }
    const size_t held = pending_.size();
    auto framed = getScans(std::exchange(pending_, Data()), uint8_t{0x02}, uint8_t{0x03}, std::nullopt, searchedForEtx_,
                           quoteLine, &droppedRun_);
    for (const size_t run : framed.droppedRuns) {
        log(gq3DroppedRunLine(run));
    }
    if (framed.frames.empty()) {
        // Bytes up to an ETX that began no frame are gone, and with them the
        // prefix known to hold no CR: only an untouched buffer keeps it.
        const size_t searchedForCr = framed.rest.size() == held ? searchedForCr_ : 0;
        framed = getScans(std::move(framed.rest), std::nullopt, uint8_t{0x0D}, std::nullopt, searchedForCr, quoteLine);
        searchedForCr_ = framed.rest.size();
    } else {
        // The rest after the last ETX was never searched for CR.
        searchedForCr_ = 0;
    }
    pending_ = std::move(framed.rest);
    searchedForEtx_ = pending_.size();
    // A reading longer than the cap cannot be told from junk glued to it.
    if (pendingBound_.cutUntilEnd(pending_)) {
        searchedForEtx_ = searchedForCr_ = 0;
    }

    // Whether a reading is open follows the bytes kept: those of a reading
    // dropped by the bound are gone.
    readingOpen_->store(PexorAnswerRule::endsInsideReading(pending_));
    std::move(framed.frames.begin(), framed.frames.end(), std::back_inserter(readings));

    std::vector<std::shared_ptr<Scan>> scans;
    for (const auto& frame : readings) {
        if (versionAnswerOwed_ && pexor_gq3_device_detail::isVersionLine(frame)) {
            versionAnswerOwed_ = false;
            // The line and the CR that ended it.
            log("[tovo] late answer dropped: " + std::to_string(frame.size() + 1) + " bytes");
            continue;
        }
        if (!frame.empty()) {
            scans.push_back(Scan::withBarcode(pexor_gq3_device_detail::textOf(frame, dataEncoding)));
        }
    }
    currentTag = scans.empty() ? nullptr : scans.back();
    for (const auto& scan : scans) {
        log("[tovo] " + scan->description());
        post(scan, false);
    }
}

void PexorGQ3Device::endReceiving() {
    if (droppedRun_ > 0) {
        log(gq3DroppedRunLine(std::exchange(droppedRun_, 0)));
    }
    if (!pending_.empty()) {
        log("[tovo] dropped " + std::to_string(pending_.size()) +
            " received bytes that wait for end byte ETX or CR as the link ends");
        pending_ = Data();
        searchedForEtx_ = searchedForCr_ = 0;
    }
    // A run past the cap whose end byte never came is told with what it
    // dropped so far.
    if (pendingBound_.dropping()) {
        log(pendingBound_.end());
    }
    // A reading cut by the link's end never ends: a command on the next
    // link takes its answer from the first byte.
    readingOpen_->store(false);
    Device::endReceiving();
}

}  // namespace tovo
