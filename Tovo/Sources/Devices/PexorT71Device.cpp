#include "Tovo/Sources/Devices/PexorT71Device.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorAnswerRule.hpp"
#include "Tovo/Sources/Internal/Pexor/PexorStoredListWatch.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/ScanFrames.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace pexor_t71_device_detail {
namespace {

using platform::Data;

Data framed(std::string_view command) {
    Data bytes{0x1B};
    bytes.append(command);
    bytes.append(uint8_t{0x0D});
    return bytes;
}

// The stored-readings walk: a cursor that skips nothing.
class RecordCursor {
public:
    explicit RecordCursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return position_ >= text_.size(); }
    // Up to the next `mark` or the end; empty when nothing can be read.
    std::string_view upTo(char mark) {
        const auto end = std::min(text_.find(mark, position_), text_.size());
        const auto read = text_.substr(position_, end - position_);
        position_ = end;
        return read;
    }
    bool skip(char mark) {
        if (atEnd() || text_[position_] != mark) {
            return false;
        }
        ++position_;
        return true;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
};

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace
}  // namespace pexor_t71_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

PexorT71Device::PexorT71Device(std::string deviceName, std::optional<std::string> name,
                               std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::pexorT71);
    triggerCommand = std::make_shared<TriggerCommand>("1B 5A", true, true);
    endFlag = 0x03;
}

void PexorT71Device::setDownloadScansOnConnect(bool on) {
    downloadScansOnConnect_ = on;
    if (!on) {
        batchModeEnabled = false;
    }
}

Value::Dictionary PexorT71Device::options() const {
    auto options = Device::options();
    options["downloadScansOnConnect"] = Value(downloadScansOnConnect_);
    options["batchModeEnabled"] = Value(batchModeEnabled);
    options["keepBatchTimestamp"] = Value(keepBatchTimestamp);
    options["askToCleanScansAfterDownloading"] = Value(askToCleanScansAfterDownloading);
    return options;
}

void PexorT71Device::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    const auto flag = [&options](std::string_view key) -> std::optional<bool> {
        const auto it = options.find(key);
        return it != options.end() && it->second.isNumber() ? it->second.asBool() : std::nullopt;
    };
    if (auto on = flag("downloadScansOnConnect")) {
        setDownloadScansOnConnect(*on);
    }
    if (auto on = flag("batchModeEnabled")) {
        batchModeEnabled = *on;
    }
    if (auto on = flag("keepBatchTimestamp")) {
        keepBatchTimestamp = *on;
    }
    if (auto on = flag("askToCleanScansAfterDownloading")) {
        askToCleanScansAfterDownloading = *on;
    }
}

void PexorT71Device::sendCommand(std::string_view command, double timeout, DataCompletion complete) {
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
        [command = std::string(command), timeout](Transport& link) {
            // The answer time travels with the request, so a request queued
            // meanwhile keeps the link's own.
            auto request = link.makeRequest(pexor_t71_device_detail::framed(command), 1, timeout);
            // A reading not ended yet waits in the link's buffer, where the
            // reading path leaves it.
            request->answerRule = std::make_shared<PexorAnswerRule>([](const Data& answer) { return !answer.empty(); });
            return request;
        },
        std::move(complete), timeout);
}

void PexorT71Device::sendCommands(std::vector<std::string> commands, Completion complete) {
    if (commands.empty()) {
        if (complete) {
            complete({});
        }
        return;
    }
    const std::string first = commands.front();
    commands.erase(commands.begin());
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendCommand(first, commandTimeout, [weakSelf, commands = std::move(commands), complete](Result<Data>) mutable {
        if (auto self = std::static_pointer_cast<PexorT71Device>(weakSelf.lock())) {
            self->sendCommands(std::move(commands), std::move(complete));
        }
    });
}

void PexorT71Device::setup(Completion complete) {
    std::vector<std::string> commands{"B0", "RY1BRZ1C"};
    if (batchModeEnabled) {
        commands.emplace_back("]DTME+Q");
    }
    if (downloadScansOnConnect_) {
        commands.emplace_back(batchModeEnabled ? "]DTME+P" : "]DTMD");
    }
    commands.emplace_back("A0");
    sendCommands(std::move(commands), std::move(complete));
}

void PexorT71Device::applyUserOptions(Completion complete) {
    log("[tovo] USER OPTIONS");
    if (!applyTransportOptionsIfConnected()) {
        platform::DispatchQueue::main()->async([complete = std::move(complete)] {
            if (complete) {
                complete({});
            }
        });
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    sendCommand(batchModeEnabled ? "]DTME+P" : "]DTMD", commandTimeout, [weakSelf](Result<Data>) {
        auto self = std::static_pointer_cast<PexorT71Device>(weakSelf.lock());
        if (self && self->batchModeEnabled) {
            self->sendCommand("]DTME+Q", commandTimeout, nullptr);
        }
    });
    DeviceManagerDelegate::shared()->saveOptions(shared_from_this());
    if (complete) {
        complete({});
    }
}

void PexorT71Device::transportReceiveNewData() {
    if (auto link = transport()) {
        lateAnswer_->arrived();
        if (lateAnswer_->waiting()) {
            size_t dropped = 0;
            link->updateReceivedData([&dropped](Data buffer) {
                dropped = LateAnswerWait::dropAnswerBytes(buffer, true, false);
                return buffer;
            });
            if (dropped > 0) {
                log("[tovo] late answer dropped: " + std::to_string(dropped) + " bytes");
            }
        }
    }
    if (state() != ConnectionState::connected || !transport()) {
        return;
    }
    transport()->logWhileQuoting([&] { return "[tovo] buffer: " + transport()->quotedReceivedData(); });
    // Each arrival is searched once for the end byte, and a run without one
    // past the link's cap goes whole.
    const auto cut = takeReceivedFrames(uint8_t{0x02}, uint8_t{0x03}, {});
    for (const auto& frame : cut.frames) {
        log("[tovo] " + std::to_string(frame.size()) + " bytes");
        post(Scan::withBarcode(frame.utf8String()), false);
    }
}

void PexorT71Device::clearScannerMemory(Completion complete) {
    sendCommand("+-MCLR-+", commandTimeout, [complete = std::move(complete)](Result<Data> result) {
        if (complete) {
            complete(result ? Result<void>() : Result<void>(std::unexpected(result.error())));
        }
    });
}

void PexorT71Device::readScansFromDeviceMemory(Completion complete) {
    if (!transport()) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    // The download takes its turn among the commands, on the link the device
    // has when the turn comes: written right behind a command that timed
    // out, the late ACK of that command would open the list.
    auto watchSlot = std::make_shared<std::shared_ptr<PexorStoredListWatch>>();
    std::weak_ptr<Device> weakSelf = weak_from_this();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        [weakSelf] {
            auto self = weakSelf.lock();
            return self ? self->transport() : nullptr;
        },
        [watchSlot](Transport& link) {
            // Over Bluetooth LE the list comes in many small deliveries, and
            // only its closing ACK tells that it is whole: a list cut short
            // by a link error or a lost link must not pass for all the
            // scanner holds, or a clear after it would lose the rest. Nor
            // must stray bytes in front of it be taken for records.
            auto request = link.makeRequest(pexor_t71_device_detail::framed("+-MDLD-+"), 1, downloadTimeout);
            std::weak_ptr<SendDataRequest> weakRequest = request;
            // A reading that has not ended waits in the link's buffer, where
            // the reading path leaves it.
            std::weak_ptr<Transport> weakLink = link.weak_from_this();
            auto watch = std::make_shared<PexorStoredListWatch>(weakLink, [weakLink] {
                auto link = weakLink.lock();
                return link && PexorAnswerRule::endsInsideReading(link->receivedData());
            });
            *watchSlot = watch;
            // The stored readings have no upper size: the watch keeps every
            // delivery itself, so no cap on the request's answer can lose the
            // oldest.
            request->checksEachDelivery = true;
            request->check = [weakRequest, watch](const Data& delivered) {
                if (watch->take(delivered)) {
                    return true;
                }
                // The time-out counts from the last byte: a long list is
                // still coming while the scanner talks, however long it takes.
                if (auto request = weakRequest.lock(); request && !delivered.empty()) {
                    request->startTimeout();
                }
                return false;
            };
            return request;
        },
        [weakSelf, watchSlot, complete = std::move(complete)](Result<Data> result) {
            auto self = std::static_pointer_cast<PexorT71Device>(weakSelf.lock());
            if (!self) {
                return;
            }
            const auto watch = *watchSlot;
            if (watch) {
                if (const size_t stray = watch->strayBytes(); stray > 0) {
                    log("[tovo] dropped " + std::to_string(stray) + " received bytes in front of the stored list");
                }
                // Two ACKs are the empty list only when no record follows
                // them while the scanner stays quiet for the download's
                // time-out.
                if (!result && TovoError::is(result.error(), TovoErrorCode::deviceOperationTimeout) &&
                    watch->settle()) {
                    result = Data();
                    // Its whole answer came: nothing of it is still owed.
                    self->lateAnswer_->answered();
                }
            }
            // Nothing of a failed download is posted: the scanner still holds
            // the whole list for the next one.
            if (!result || !watch) {
                if (const size_t held = watch ? watch->heldBytes() : 0; held > 0) {
                    log("[tovo] dropped " + std::to_string(held) +
                        " received bytes of the stored list as its download failed");
                }
                if (complete) {
                    complete(std::unexpected(result ? TovoError::deviceNotConnected().error() : result.error()));
                }
                return;
            }
            const Data answer = watch->answer();
            logLazily([&] { return "[tovo] readScans: " + logQuote(answer); });
            for (const auto& scan : self->storedScans(answer)) {
                log("[tovo] scan: " + scan->description());
                self->post(scan, false);
            }
            if (complete) {
                complete({});
            }
        },
        downloadTimeout);
}

std::vector<std::shared_ptr<Scan>> PexorT71Device::storedScans(const Data& answer) const {
    const std::string text = answer.utf8String();
    pexor_t71_device_detail::RecordCursor cursor(pexor_t71_device_detail::trimmed(text, "\x06"));
    std::vector<std::shared_ptr<Scan>> scans;
    while (!cursor.atEnd()) {
        const auto read = cursor.upTo(',');
        if (read.empty()) {
            break;
        }
        const std::string barcode(pexor_t71_device_detail::trimmed(read, "\x02\n"));
        if (!cursor.skip(',')) {
            break;
        }
        const std::string date(cursor.upTo('\r'));
        if (date.empty()) {
            break;
        }
        cursor.skip('\r');
        auto scan = Scan::withBarcode(keepBatchTimestamp ? barcode + ", " + date : barcode);
        if (auto stamp = carrowin::parseDate(date, "yyyy-MM-dd HH:mm:ss", "en_US_POSIX")) {
            scan->setTimestamp(stamp->timeIntervalSince1970() - Scan::referenceDateOffset);
        }
        scans.push_back(std::move(scan));
    }
    return scans;
}

}  // namespace tovo
