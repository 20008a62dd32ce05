#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6AnswerRule.hpp"
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"
#include "Tovo/Sources/Scans/ScanDataConversions.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/MainQueueCompletion.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tovo {

namespace glacio_ultra_qr6_device_detail {
namespace {

using platform::Data;
using platform::Result;

Result<void> voidResult(const Result<std::string>& result) {
    return result ? Result<void>() : Result<void>(std::unexpected(result.error()));
}

}  // namespace
}  // namespace glacio_ultra_qr6_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

GlacioUltraQR6Device::GlacioUltraQR6Device(std::string deviceName, std::optional<std::string> name,
                                           std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::glacioUltraQR6);
}

void GlacioUltraQR6Device::setOutputPower(int64_t power) {
    outputPower_ = std::clamp<int64_t>(power, 0, maximumPower);
}

Value::Dictionary GlacioUltraQR6Device::options() const {
    auto options = Device::options();
    options["constantReadMode"] = Value(constantReadMode);
    options["outputPower"] = Value(outputPower_);
    return options;
}

void GlacioUltraQR6Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    if (const auto it = options.find("constantReadMode"); it != options.end() && it->second.isNumber()) {
        constantReadMode = it->second.asBool().value_or(constantReadMode);
    }
    if (const auto it = options.find("outputPower"); it != options.end() && it->second.isNumber()) {
        setOutputPower(it->second.asInt().value_or(outputPower_));
    }
}

std::string GlacioUltraQR6Device::outputPowerLine(int64_t power) {
    return "$:0A001F" + UltraQR6Line::hex2(maximumPower - std::clamp<int64_t>(power, 0, maximumPower)) +
           "00\r\n";
}

std::string GlacioUltraQR6Device::readModeLine(bool constantRead) {
    return std::string("$:12000E0200") + (constantRead ? "01" : "02") + "000505\r\n";
}

Result<std::string> GlacioUltraQR6Device::parse(const Data& response) {
    return UltraQR6Line::parse(response);
}

void GlacioUltraQR6Device::send(const std::string& command, TextCompletion complete) {
    const auto isAscii = std::all_of(command.begin(), command.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!isAscii) {
        platform::DispatchQueue::main()->async([complete = std::move(complete)] {
            if (complete) {
                complete(std::unexpected(TovoError::deviceInvalidCommand().error()));
            }
        });
        return;
    }
    // After a time-out the late answer line must have come and been dropped
    // on the reading path before a line is taken for this command's answer.
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        [weakSelf]() -> std::shared_ptr<Transport> {
            const auto self = weakSelf.lock();
            return self ? self->transport() : nullptr;
        },
        [command](Transport& link) {
            auto request = link.makeRequest(Data::fromString(command), 1, std::nullopt);
            request->answerRule = std::make_shared<UltraQR6AnswerRule>();
            return request;
        },
        [weakSelf, complete = std::move(complete)](Result<Data> result) {
            if (!weakSelf.lock() || !complete) {
                return;
            }
            complete(result ? parse(*result) : Result<std::string>(std::unexpected(result.error())));
        });
}

void GlacioUltraQR6Device::sendOutputPower(int64_t power, Completion complete) {
    send(outputPowerLine(power), [complete = std::move(complete)](Result<std::string> result) {
        if (complete) {
            complete(glacio_ultra_qr6_device_detail::voidResult(result));
        }
    });
}

void GlacioUltraQR6Device::enableConstantMode(bool on, Completion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(readModeLine(on), [weakSelf, on, complete = std::move(complete)](Result<std::string> result) {
        auto self = std::static_pointer_cast<GlacioUltraQR6Device>(weakSelf.lock());
        if (result && self) {
            self->setConstantModeEnabled(on);
        }
        if (complete) {
            complete(glacio_ultra_qr6_device_detail::voidResult(result));
        }
    });
}

void GlacioUltraQR6Device::applyUserOptions(Completion complete) {
    if (auto serial = std::dynamic_pointer_cast<SerialPortTransport>(transport())) {
        serial->portBaudRate = 38400;
        serial->portDataBits = 8;
        serial->portParity = SerialPortParity::none;
        serial->portStopBits = 1;
        serial->portFlowControl = SerialPortFlowControl{};
    }
    if (!applyTransportOptionsIfConnected()) {
        completeOnMain(std::move(complete), {});
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendOutputPower(outputPower_, [weakSelf, complete = std::move(complete)](Result<void>) mutable {
        auto self = std::static_pointer_cast<GlacioUltraQR6Device>(weakSelf.lock());
        if (!self) {
            return;
        }
        self->enableConstantMode(self->constantReadMode, [weakSelf, complete = std::move(complete)](Result<void>) {
            if (auto self = weakSelf.lock()) {
                DeviceManagerDelegate::shared()->saveOptions(self);
            }
            completeOnMain(complete, {});
        });
    });
}

void GlacioUltraQR6Device::transportReceiveNewData() {
    if (state() != ConnectionState::connected) {
        return;
    }
    const auto scans = parseBufferForTags();
    std::string list = "[";
    for (const auto& scan : scans) {
        list += (list.size() > 1 ? ", " : "") + scan->description();
    }
    log("[tovo] tags: " + list + "]");
    for (const auto& scan : scans) {
        currentTag = scan;
        post(scan, false);
    }
}

// A run that no line start ended is told as the link ends; the open batch
// still in the link's buffer is told by the base.
void GlacioUltraQR6Device::endReceiving() {
    if (const size_t run = std::exchange(batchSearch_.droppedRun, 0); run > 0) {
        log("[tovo] dropped " + std::to_string(run) + " bytes before \"$:\"");
    }
    batchSearch_ = {};
    Device::endReceiving();
}

std::vector<platform::Data> GlacioUltraQR6Device::extractFrames(Data& buffer, std::string_view separator,
                                                                std::string_view endMarker) {
    return UltraQR6Line::extractFrames(buffer, separator, endMarker);
}

std::vector<std::shared_ptr<Scan>> GlacioUltraQR6Device::parseBufferForTags() {
    const auto link = transport();
    if (!link) {
        log("[tovo] readBuffer = nil");
        return {};
    }
    UltraQR6Cut cut;
    std::vector<size_t> lateAnswers;
    // A line per arrival, as far as the link quotes its arrivals.
    link->logWhileQuoting([&] { return "[tovo] readBuffer = " + link->quotedReceivedData(); });
    link->searchReceivedData("Ultra-QR6 batches", [&](Data buffer, size_t& searched) {
        // The marker found before still stands while the count is the one
        // this search left: any other change of the buffer resets it. The
        // dropped run stays: those bytes are gone whatever the buffer holds.
        if (searched != batchSearch_.searched) {
            batchSearch_.searched = searched;
            batchSearch_.marker.reset();
            batchSearch_.linesSearched = 0;
            batchSearch_.line.reset();
        }
        // Every batch the buffer holds: two that came in one read are both
        // taken, each byte searched once. Bytes before a line, which would
        // stay at the front for good, are dropped.
        // A "$:" line that is no tag line and no batch's end is a command's
        // answer: one that reaches the reading path came after its command
        // ended, so it goes before it can be cut into a batch.
        lateAnswers = UltraQR6Line::takeAnswerLines(buffer, batchSearch_, [](const Data& line) {
            return !UltraQR6Line::isBatchLine(line);
        });
        cut = UltraQR6Line::extractAllFrames(buffer, "$:", "$:080000", batchSearch_);
        searched = batchSearch_.searched;
        return buffer;
    });
    for (const size_t length : lateAnswers) {
        log("[tovo] late answer dropped: " + std::to_string(length) + " bytes");
        lateAnswer_->arrived();
    }
    // A run is told once, whole, when the line after it starts.
    for (const size_t run : cut.droppedRuns) {
        log("[tovo] dropped " + std::to_string(run) + " bytes before \"$:\"");
    }
    std::vector<std::shared_ptr<Scan>> scans;
    for (const auto& piece : cut.pieces) {
        if (auto scan = createScanWith(piece)) {
            scans.push_back(std::move(scan));
        }
    }
    return scans;
}

std::shared_ptr<Scan> GlacioUltraQR6Device::createScanWith(const Data& piece) const {
    log("[tovo] " + logQuote(piece) + " (" + logQuoteHex(piece) + ")");
    if (piece.size() < 13) {
        return nullptr;
    }
    // A 13-byte piece holds no whole CR LF; its EPC is then empty.
    const auto epcLength = std::max<int64_t>(0, static_cast<int64_t>(piece.size()) - 14);
    const Data epc = piece.subdata(12, epcLength);
    auto scan = Scan::withEpc("");
    scan->setTagID(epc);
    const auto text = epc.string(platform::StringEncoding::utf8);
    scan->setData(text ? std::optional<std::string>(convertedHexTo(*text, scanDataPostFormat)) : std::nullopt);
    scan->set("PC", Value(piece.subdata(8, 4).string(platform::StringEncoding::utf8).value_or("")));
    log("[tovo] " + scan->description());
    return scan;
}

}  // namespace tovo
