/*
 * Runs the serial module's link: switches its mode, sends command lines and, in setup, reads the
 * device's identity and firmware version. Public calls hop to the transport's dispatch queue,
 * where the mode is tested and the request is built and sent; results go back to the caller on the
 * main queue. The state shared between calls is mode_, which changes when a mode request succeeds,
 * and modeCharacteristic_, which must be saved before the mode can be switched. Commands need
 * remoteCmd, so setup enters that mode first and returns to stream at the end. Pending work holds
 * the transport weakly and stops without a reply once it is gone.
 */
#include "Tovo/Sources/Transports/QemConnTransport.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"
#include "Tovo/Sources/Transports/QemConnReply.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include <algorithm>
#include <charconv>

namespace tovo {

using platform::BleUuid;
using platform::Data;
using platform::DispatchQueue;

namespace {

constexpr std::string_view crlf = "\r\n";

// Empty pieces are dropped, so "1..2" gives "1" and "2", and empty text gives no pieces at all.
// Callers that count fields count only the filled ones.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) {
            result.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

template <class F>
void onMain(F&& block) {
    DispatchQueue::main()->async(std::forward<F>(block));
}

// Hands a request's result to its completion, if any, on the main queue.
template <class T>
auto replyOnMain(std::function<void(platform::Result<T>)> complete) {
    // The returned callable owns the completion, so request handlers can copy it and run it after
    // the sending method has returned. The result is moved into the block because it has to
    // outlive this call.
    return [complete = std::move(complete)](platform::Result<T> result) {
        if (complete) {
            onMain([complete, result = std::move(result)] { complete(result); });
        }
    };
}

platform::Error commandModeOff() {
    return TovoError::transportError("Command mode must be turned ON").error();
}

}  // namespace

BleUuid QemConnTransport::serviceUUID() const {
    // The optional is dereferenced without a test, so serviceUUIDText must remain a well-formed
    // UUID.
    return *BleUuid::fromString(serviceUUIDText);
}

std::optional<BleUuid> QemConnTransport::receiveCharacteristicUUID() const {
    return BleUuid::fromString(receiveUUIDText);
}

std::optional<BleUuid> QemConnTransport::sendCharacteristicUUID() const {
    return BleUuid::fromString(sendUUIDText);
}

std::vector<BleUuid> QemConnTransport::extraCharacteristicUUIDs() const {
    return {*BleUuid::fromString(modeCharacteristicUUIDText)};
}

// Until the mode characteristic has been passed in here, setQemConn can only report
// characteristicNotInitialized, unless the wanted mode is already set.
void QemConnTransport::saveAdditional(const std::shared_ptr<platform::BleCharacteristic>& characteristic) {
    if (characteristic->uuid() == *BleUuid::fromString(modeCharacteristicUUIDText)) {
        modeCharacteristic_ = characteristic;
    }
}

// Gives the position where the secret starts, so that the log can keep the text before it: "set sy
// pin 1234" gives 11 and "ck abc" gives 3. A new command that carries a secret needs its prefix in
// this list.
std::optional<size_t> QemConnTransport::secretArgumentOffset(std::string_view command) {
    for (std::string_view prefix : {std::string_view("set sy pin "), std::string_view("ck ")}) {
        if (command.starts_with(prefix)) {
            return prefix.size();
        }
    }
    return std::nullopt;
}

int QemConnTransport::compareVersions(std::string_view lhs, std::string_view rhs) {
    auto numbers = [](std::string_view text) {
        std::vector<int64_t> values;
        for (const auto& piece : pieces(text, '.')) {
            int64_t value = 0;
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            values.push_back(ec == std::errc() && end == piece.data() + piece.size() ? value : 0);
        }
        return values;
    };
    const auto left = numbers(lhs);
    const auto right = numbers(rhs);
    for (size_t index = 0; index < std::max(left.size(), right.size()); ++index) {
        const int64_t a = index < left.size() ? left[index] : 0;
        const int64_t b = index < right.size() ? right[index] : 0;
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return 0;
}

// Quotes the answer text in full, so it must not be used for an answer that holds the PIN or a
// key.
std::string QemConnTransport::printed(const platform::Result<CommandResult>& result) {
    if (!result) {
        return "failure(" + result.error().localizedDescription() + ")";
    }
    return "success((" + std::string(name(result->first)) + ", \"" + result->second + "\"))";
}

// Takes the line without CR LF and builds the request, leaving check and complete for the caller
// to set. A separate log form is passed along where the command or its answer is secret: "set sy
// pin 1234" is shown as "set sy pin ****" while the payload keeps the real digits.
std::shared_ptr<BLESendDataRequest> QemConnTransport::makeCommandRequest(const std::string& line,
                                                                         std::optional<double> timeout) {
    std::optional<Data> shown;
    if (auto offset = secretArgumentOffset(line)) {
        Data masked = Data::fromString(std::string_view(line).substr(0, *offset));
        masked.append(std::string_view("****"));
        masked.append(crlf);
        shown = std::move(masked);
    }
    Data payload = Data::fromString(line);
    payload.append(crlf);
    if (line == "get sy pin" || line == "get al") {
        // Nothing to hide in the command, but its answer is or lists the
        // PIN: the pieces of the answer are logged by their size only.
        shown = payload;
    }
    // The payload is moved away here, so the log form has to be copied from it earlier.
    auto request = BLESendDataRequest::create(std::move(payload), 1, timeout, std::move(shown));
    request->dataChunkLength = 20;
    request->txCh = sendCharacteristic();
    request->rxCh = receiveCharacteristic();
    return request;
}

void QemConnTransport::setQemConn(QemConnMode wanted, Completion complete) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    dispatchQueue()->async([weakSelf, wanted, complete] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        auto reply = replyOnMain(complete);
        // The mode is compared on the queue, not at the time of the call. When it already fits,
        // success is reported without writing to the module.
        if (wanted == self->mode()) {
            log("[tovo] already: " + std::string(name(wanted)));
            reply({});
            return;
        }
        if (!self->modeCharacteristic_) {
            reply(std::unexpected(TovoError::characteristicNotInitialized("mode").error()));
            return;
        }
        auto request = BLESendDataRequest::create(Data{static_cast<uint8_t>(wanted)}, 3);
        request->dataChunkLength = 20;
        // The mode is written to and answered on the same characteristic, apart from the pair that
        // carries command text.
        request->txCh = self->modeCharacteristic_;
        request->rxCh = self->modeCharacteristic_;
        request->check = [](const Data& response) { return !response.empty(); };
        request->complete = [weakSelf, reply](platform::Result<Data> result) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (!result) {
                log("[tovo] error = " + result.error().localizedDescription());
                reply(std::unexpected(result.error()));
                return;
            }
            // The module's answer decides mode_, not the wanted value. A byte of 3 sets remoteCmd,
            // and a byte above 5 sets unknown. The reply is a success either way, and on an error
            // mode_ keeps its former value.
            const auto reported = result->empty() ? std::nullopt : qemConnMode((*result)[0]);
            self->mode_ = reported.value_or(QemConnMode::unknown);
            log("[tovo] new: " + std::string(name(self->mode())));
            reply({});
        };
        self->send(request);
    });
}

// Without a time-out of its own, the request falls back to the link's.
void QemConnTransport::sendQemConn(const std::string& command, CommandCompletion complete) {
    sendQemConn(command, std::nullopt, std::move(complete));
}

void QemConnTransport::sendQemConn(const std::string& command, std::optional<double> timeout,
                                   CommandCompletion complete) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    dispatchQueue()->async([weakSelf, command, timeout, complete] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        auto reply = replyOnMain(complete);
        // Tested when the block runs, so a command queued behind a mode switch that is not yet
        // answered still sees the old mode.
        if (self->mode() != QemConnMode::remoteCmd) {
            reply(std::unexpected(commandModeOff()));
            return;
        }
        // The cast is needed where char is signed: the byte 0xC3 would be -61 there and slip past
        // the comparison.
        if (std::any_of(command.begin(), command.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
            reply(std::unexpected(TovoError::deviceInvalidCommand().error()));
            return;
        }
        // Shared by the two handlers: check parses the bytes and stores the pair, and complete
        // hands it over without parsing again. The initial unexpectedResponse stands if no answer
        // was ever stored.
        auto answer = std::make_shared<CommandResult>(QemConnResponse::unexpectedResponse, "");
        auto request = self->makeCommandRequest(command, timeout);
        request->check = [answer](const Data& response) {
            auto result = QemConnReply::commandResult(response);
            if (result) {
                *answer = std::move(*result);
            }
            return result.has_value();
        };
        request->complete = [answer, reply](platform::Result<Data> result) {
            if (!result) {
                reply(std::unexpected(result.error()));
                return;
            }
            reply(*answer);
        };
        // Must come after both handlers are set, since it is given them, and before the request is
        // sent.
        UnacceptedAnswer::watch(request->check, request->complete);
        self->send(request);
    });
}

void QemConnTransport::sendQemConnGetAll(VariablesCompletion complete) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    dispatchQueue()->async([weakSelf, complete] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        auto reply = replyOnMain(complete);
        if (self->mode() != QemConnMode::remoteCmd) {
            reply(std::unexpected(commandModeOff()));
            return;
        }
        // The long listing gets its own time-out; the link's stays as it is
        // for every other request.
        auto request = self->makeCommandRequest("get al", getAllTimeout);
        // What arrived so far, for the listing cut short by its time-out.
        auto arrived = std::make_shared<Data>();
        request->check = [arrived](const Data& response) {
            log("[tovo] check: " + std::to_string(response.size()) + " bytes");
            *arrived = response;
            // The listing has no fixed number of lines, so this end mark is what completes it.
            return response.contains("#END");
        };
        request->complete = [weakSelf, arrived, reply](platform::Result<Data> result) {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            const Data received = result ? *result : *arrived;
            log("[tovo] complete: " +
                (result ? "success(" + std::to_string(result->size()) + " bytes)"
                        : "failure(" + result.error().localizedDescription() + ")"));
            logLazily([&] { return "[tovo] buffer: " + logQuote(QemConnReply::withPinHidden(received)); });
            // A time-out counts as success with whatever lines had arrived, so a caller may get a
            // partial or even empty map. Other errors are passed on.
            if (result || TovoError::is(result.error(), TovoErrorCode::deviceOperationTimeout)) {
                reply(self->parseQemConnGetAll(received));
                return;
            }
            // Counted, never quoted: the listing holds the PIN.
            if (!arrived->empty() && !TovoError::is(result.error(), TovoErrorCode::deviceBadResponse)) {
                log("[tovo] dropped " + std::to_string(arrived->size()) +
                    " received bytes of an answer the check did not accept");
            }
            self->dropReceived("as the variable listing failed");
            reply(std::unexpected(result.error()));
        };
        self->send(request);
    });
}

// Clears the receive buffer after reading. commandResult finds its answer by line position, so
// listing bytes left in front of a later echo would shift the lines it looks at.
QemConnTransport::Variables QemConnTransport::parseQemConnGetAll(const Data& data) {
    auto variables = QemConnReply::variables(data);
    dropReceived("beside the variable listing");
    return variables;
}

// Bytes beside the listing may be its rest, PIN and all: they are counted,
// never quoted.
void QemConnTransport::dropReceived(std::string_view why) {
    size_t dropped = 0;
    // The buffer's size is noted and an empty one is returned in its place within a single update.
    updateReceivedData([&dropped](Data buffer) {
        dropped = buffer.size();
        return Data();
    });
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes " + std::string(why));
    }
}

// Chains its steps through completions, each started when the one before has answered: command
// mode, device info, firmware version, stream. Failures do not reach the caller: if command mode
// cannot be entered, the reads are skipped and complete still gets a success. If the transport or
// its device goes away midway, complete is not called.
void QemConnTransport::setup(Completion complete) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    auto done = [complete] {
        if (complete) {
            complete({});
        }
    };
    setQemConn(QemConnMode::remoteCmd, [weakSelf, done](platform::Result<void> result) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!result) {
            done();
            return;
        }
        self->getDeviceInfo([weakSelf, done] {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            self->getFirmwareVersion([weakSelf, done] {
                auto self = weakSelf.lock();
                if (!self || !self->delegate()) {
                    return;
                }
                // The outcome of the switch back is ignored, but complete waits for it, so the
                // caller goes on only after the attempt has ended.
                self->setQemConn(QemConnMode::stream, [done](platform::Result<void>) { done(); });
            });
        });
    });
}

// Reads the serial number and then the Bluetooth address, one command after the other, and calls
// next even when either read fails. Only a vanished transport or device stops it.
void QemConnTransport::getDeviceInfo(std::function<void()> next) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    sendQemConn("get us v", [weakSelf, next](platform::Result<CommandResult> result) {
        auto self = weakSelf.lock();
        auto device = self ? self->delegate() : nullptr;
        if (!device) {
            return;
        }
        log("[tovo] us: " + printed(result));
        if (result && result->first == QemConnResponse::success) {
            const auto fields = pieces(result->second, '.');
            const std::string name = device->name();
            // Needs exactly three filled fields and a named device. The serial is the part of the
            // middle field after its last '-', or the whole field if it has none: "A.B-1234.C"
            // gives "1234".
            if (fields.size() == 3 && !name.empty()) {
                const auto dash = fields[1].rfind('-');
                const std::string serial = dash == std::string::npos ? fields[1] : fields[1].substr(dash + 1);
                const auto open = name.find('(');
                const auto close = name.find(')');
                // The serial replaces what stands between the parentheses, so "Reader (old)"
                // becomes "Reader (1234)". A name without such a pair leaves both the name and
                // serialNumber as they were.
                if (open != std::string::npos && close != std::string::npos && open < close) {
                    device->setName(name.substr(0, open + 1) + serial + name.substr(close));
                    device->serialNumber = serial;
                }
            }
        }
        self->sendQemConn("get bl a", [weakSelf, next](platform::Result<CommandResult> result) {
            auto self = weakSelf.lock();
            auto device = self ? self->delegate() : nullptr;
            if (!device) {
                return;
            }
            log("[tovo] bl: " + printed(result));
            // Twelve characters are split into pairs: "0011AABBCCDD" becomes "00:11:AA:BB:CC:DD".
            // Any other length leaves the device's address unchanged.
            if (result && result->first == QemConnResponse::success && result->second.size() == 12) {
                std::string address;
                for (size_t index = 0; index < 12; index += 2) {
                    address += (index ? ":" : "") + result->second.substr(index, 2);
                }
                log("[tovo] bt: " + address);
                device->bluetoothAddress = address;
            }
            next();
        });
    });
}

void QemConnTransport::getFirmwareVersion(std::function<void()> next) {
    std::weak_ptr<QemConnTransport> weakSelf = std::static_pointer_cast<QemConnTransport>(shared_from_this());
    sendQemConn("get sy v", [weakSelf, next](platform::Result<CommandResult> result) {
        auto self = weakSelf.lock();
        auto device = self ? self->delegate() : nullptr;
        if (!device) {
            return;
        }
        log("[tovo] fw: " + printed(result));
        if (!result || result->first != QemConnResponse::success) {
            // A failed read clears the version, so that one from an earlier setup does not linger;
            // the KVN setting is not touched.
            device->firmwareVersion.reset();
            next();
            return;
        }
        device->firmwareVersion = result->second;
        std::vector<std::string> parts;
        for (const auto& piece : pieces(result->second, ',')) {
            if (auto text = QemConnReply::trimmed(piece, " \t"); !text.empty()) {
                parts.push_back(std::move(text));
            }
        }
        if (!parts.empty()) {
            const auto version = pieces(parts.front(), '-');
            if (version.size() >= 2) {
                const bool supports = compareVersions(version.back(), "2.6.0.14") >= 0;
                device->setSupportsKVN(supports);
                log(std::string("[tovo] supportsKVN: ") + (supports ? "true" : "false"));
            }
        }
        next();
    });
}

}  // namespace tovo
