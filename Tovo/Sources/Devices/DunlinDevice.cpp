/*
 * Gathers the bytes a module delivers, cuts them into packets by the chosen prefix and suffix
 * marks, and posts each packet as barcode text. The cutter lives across deliveries, so a packet
 * may arrive in parts; it is built on the first delivery, rebuilt when the marks change, and
 * discarded by setup() and endReceiving(). Set-up takes the module through command mode, a read of
 * its device info and then data mode, each step started from the callback of the one before. Bytes
 * that end up in no packet are counted and logged.
 */
#include "Tovo/Sources/Devices/DunlinDevice.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>

namespace tovo {

namespace dunlin_device_detail {
namespace {

// These tables back both the public lists and the look-ups from raw text. An enumerator left out
// here would not be found when stored options are read, and the default mark would take its place.
constexpr std::array prefixes{DunlinDevice::PacketPrefix::empty, DunlinDevice::PacketPrefix::stx,
                              DunlinDevice::PacketPrefix::tab};
constexpr std::array suffixes{DunlinDevice::PacketSuffix::etx, DunlinDevice::PacketSuffix::carriageReturn,
                              DunlinDevice::PacketSuffix::linefeed, DunlinDevice::PacketSuffix::crlf,
                              DunlinDevice::PacketSuffix::tab};

std::string printed(const platform::Result<void>& result) {
    return result ? "success(())" : "failure(" + result.error().description() + ")";
}

}  // namespace
}  // namespace dunlin_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

// The span views an array that lives as long as the process, so callers may keep it.
std::span<const DunlinDevice::PacketPrefix> DunlinDevice::allPacketPrefixes() {
    return dunlin_device_detail::prefixes;
}

std::span<const DunlinDevice::PacketSuffix> DunlinDevice::allPacketSuffixes() {
    return dunlin_device_detail::suffixes;
}

std::string_view DunlinDevice::rawValue(PacketPrefix prefix) {
    switch (prefix) {
    case PacketPrefix::stx:
        return "\x02";
    case PacketPrefix::tab:
        return "\t";
    case PacketPrefix::empty:
        break;
    }
    return "";
}

// Every suffix has at least one byte, and options() relies on that when it takes the last one.
std::string_view DunlinDevice::rawValue(PacketSuffix suffix) {
    switch (suffix) {
    case PacketSuffix::etx:
        return "\x03";
    case PacketSuffix::linefeed:
        return "\n";
    case PacketSuffix::crlf:
        return "\r\n";
    case PacketSuffix::tab:
        return "\t";
    case PacketSuffix::carriageReturn:
        break;
    }
    return "\r";
}

std::string_view DunlinDevice::packetPrefixDescription(PacketPrefix prefix) {
    switch (prefix) {
    case PacketPrefix::stx:
        return "<STX>";
    case PacketPrefix::tab:
        return "<TAB>";
    case PacketPrefix::empty:
        break;
    }
    return "Empty";
}

std::string_view DunlinDevice::packetSuffixDescription(PacketSuffix suffix) {
    switch (suffix) {
    case PacketSuffix::etx:
        return "<ETX>";
    case PacketSuffix::linefeed:
        return "<LF>";
    case PacketSuffix::crlf:
        return "<CR><LF>";
    case PacketSuffix::tab:
        return "<TAB>";
    case PacketSuffix::carriageReturn:
        break;
    }
    return "<CR>";
}

std::optional<DunlinDevice::PacketPrefix> DunlinDevice::packetPrefixFromRaw(std::string_view raw) {
    for (const auto prefix : dunlin_device_detail::prefixes) {
        if (rawValue(prefix) == raw) {
            return prefix;
        }
    }
    return std::nullopt;
}

// The whole text is compared, so "\r\n" finds crlf and not carriageReturn, though both begin with
// the same byte.
std::optional<DunlinDevice::PacketSuffix> DunlinDevice::packetSuffixFromRaw(std::string_view raw) {
    for (const auto suffix : dunlin_device_detail::suffixes) {
        if (rawValue(suffix) == raw) {
            return suffix;
        }
    }
    return std::nullopt;
}

DunlinDevice::DunlinDevice(std::string deviceName, std::optional<std::string> name,
                           std::shared_ptr<Transport> transport, DeviceType type)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(type);
    scanDataPostFormat = ScanDataFormat::ascii;
}

std::vector<ScanDataFormat> DunlinDevice::supportedPostFormats() const {
    return {ScanDataFormat::ascii};
}

// The flags hold single bytes: endFlag is the last byte of the suffix, so crlf stores 10, and
// startFlag is the first byte of the prefix, so stx stores 2.
Value::Dictionary DunlinDevice::options() const {
    auto options = Device::options();
    options["packetPrefix"] = Value(std::string(rawValue(packetPrefix)));
    options["packetSuffix"] = Value(std::string(rawValue(packetSuffix)));
    // The packet marks are what this driver cuts by; the flags stored beside
    // them tell the same, so that no reader of the stored options is misled.
    options["endFlag"] = Value(static_cast<int64_t>(static_cast<uint8_t>(rawValue(packetSuffix).back())));
    // Removed first, so that a start flag put there by the base options does not remain when no
    // prefix is chosen.
    options.erase("startFlag");
    if (packetPrefix != PacketPrefix::empty) {
        options["startFlag"] = Value(static_cast<int64_t>(static_cast<uint8_t>(rawValue(packetPrefix).front())));
    }
    return options;
}

// A mark that is absent or not a string keeps its current value, while a string that matches no
// known mark resets it to empty or carriageReturn. A live cutter is not touched; the next delivery
// notices the new marks.
void DunlinDevice::setOptions(const Value::Dictionary& options) {
    Device::setOptions(options);
    const auto text = [&options](std::string_view key) -> std::optional<std::string> {
        const auto it = options.find(key);
        return it != options.end() && it->second.type() == Value::Type::string ? it->second.asString() : std::nullopt;
    };
    if (auto raw = text("packetPrefix")) {
        packetPrefix = packetPrefixFromRaw(*raw).value_or(PacketPrefix::empty);
    }
    if (auto raw = text("packetSuffix")) {
        packetSuffix = packetSuffixFromRaw(*raw).value_or(PacketSuffix::carriageReturn);
    }
    // Packets are posted as the module's text, whatever format was stored.
    scanDataPostFormat = ScanDataFormat::ascii;
}

// The completion gets the first error that ends the set-up, or else the result of switching to
// data mode.
void DunlinDevice::setup(Completion complete) {
    auto module = std::dynamic_pointer_cast<DunlinTransport>(transport());
    if (!module) {
        if (complete) {
            complete(std::unexpected(TovoError::notSupported("Bad transport class").error()));
        }
        return;
    }
    // What came before the set-up is no packet the module was asked for.
    size_t dropped = 0;
    module->updateReceivedData([&dropped](Data buffer) {
        dropped = buffer.size();
        return Data();
    });
    // Bytes already taken from the transport sit in the cutter, so its leftovers are added to the
    // count before it is discarded.
    if (cutter_) {
        dropped += cutter_->pending().size() + cutter_->overlongBytes() +
                   (cutter_->droppedData() ? cutter_->droppedBytes() : 0);
    }
    if (dropped > 0) {
        log("[tovo] dropped " + std::to_string(dropped) + " received bytes that came before the set-up");
    }
    cutter_.reset();
    // The callbacks hold the module weakly, so a set-up under way does not keep it alive. Each
    // later step locks it again and reports a lost connection if it is gone.
    std::weak_ptr<DunlinTransport> weakModule = module;
    module->setMode(DunlinTransport::Mode::command, [weakModule, complete](Result<void> result) {
        log("[tovo] SET CMD MODE: " + dunlin_device_detail::printed(result));
        auto module = weakModule.lock();
        if (!result || !module) {
            if (complete) {
                // A failed switch is passed on with its own error; a successful one whose module
                // has gone meanwhile becomes a lost connection.
                complete(result ? Result<void>(std::unexpected(TovoError::deviceNotConnected().error())) : result);
            }
            return;
        }
        module->readDeviceInfo([weakModule, complete](Result<void> info) {
            log("[tovo] DEVICE INFO: " + dunlin_device_detail::printed(info));
            auto module = weakModule.lock();
            if (!module) {
                if (complete) {
                    complete(std::unexpected(TovoError::deviceNotConnected().error()));
                }
                return;
            }
            // A failed info read is only logged. Data mode is entered all the same, and its result
            // alone decides how the set-up ends.
            module->setMode(DunlinTransport::Mode::data, [complete](Result<void> data) {
                if (complete) {
                    complete(std::move(data));
                }
            });
        });
    });
}

// Cuts one closed block with a cutter of its own, so the device's waiting bytes play no part. Only
// the first byte of the prefix counts, and the input's own size serves as the length limit.
// Whatever is not a complete packet is left out of the result without a log line.
std::vector<std::string> DunlinDevice::cutPackets(const Data& from, const std::optional<std::string>& prefix,
                                                  const std::string& suffix) {
    const auto prefixByte = prefix && !prefix->empty() ? std::optional<uint8_t>(static_cast<uint8_t>(prefix->front()))
                                                       : std::nullopt;
    DunlinPacketCutter cutter(prefixByte, suffix, from.size());
    std::vector<std::string> packets;
    for (auto& piece : cutter.feed(from)) {
        if (piece.kind == DunlinPacketCutter::Piece::Kind::packet) {
            packets.push_back(std::move(piece.text));
        }
    }
    return packets;
}

// The static empty buffer gives the returned reference something to refer to while no cutter
// exists.
const Data& DunlinDevice::keptBytes() const {
    static const Data none;
    return cutter_ ? cutter_->pending() : none;
}

std::optional<uint8_t> DunlinDevice::prefixByte() const {
    const auto raw = rawValue(packetPrefix);
    return raw.empty() ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(raw.front()));
}

void DunlinDevice::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    Data bytes;
    // The buffer is taken whole and left empty, so the next delivery does not hand over the same
    // bytes again. An unfinished packet waits in the cutter instead.
    transport()->updateReceivedData([&bytes](Data buffer) {
        bytes = std::move(buffer);
        return Data();
    });
    // New marks apply from the next delivery on; a packet that waits for its
    // end is cut again by them.
    const std::string suffix(rawValue(packetSuffix));
    // The marks the cutter was built with are compared with the current ones, since options may
    // change between deliveries. If carriageReturn was set and "12\n" is waiting, choosing
    // linefeed puts those bytes through the new cutter.
    if (!cutter_ || cutterPrefix_ != prefixByte() || cutterSuffix_ != suffix) {
        Data waiting = cutter_ ? cutter_->pending() : Data();
        // Waiting bytes go ahead of the new ones to keep the order in which they arrived.
        waiting.append(bytes);
        bytes = std::move(waiting);
        cutterPrefix_ = prefixByte();
        cutterSuffix_ = suffix;
        DunlinPacketCutter cutter(cutterPrefix_, cutterSuffix_, keptBytesLimit);
        // The bytes the old marks dropped stay counted.
        if (cutter_) {
            // The old cutter's counts must be carried over before the assignment below replaces
            // it.
            cutter.continueRun(*cutter_);
        }
        cutter_ = std::move(cutter);
    }
    for (auto& piece : cutter_->feed(bytes)) {
        switch (piece.kind) {
        case DunlinPacketCutter::Piece::Kind::packet:
            // Logged before posting, because the post moves the text away.
            log("[tovo] " + piece.text);
            post(Scan::withBarcode(std::move(piece.text)), false);
            break;
        case DunlinPacketCutter::Piece::Kind::dropped:
            log("[tovo] dropped " + std::to_string(piece.length) + " received bytes that hold no packet");
            break;
        case DunlinPacketCutter::Piece::Kind::overlong:
            packetBound_.drop(piece.length);
            log(packetBound_.end());
            break;
        }
    }
}

// Reports what the cutter still holds, in up to three separate lines: bytes that held no packet,
// bytes waiting for their end, and those of an overlong packet. Without a cutter there is nothing
// left to report.
void DunlinDevice::endReceiving() {
    Device::endReceiving();
    if (!cutter_) {
        return;
    }
    // The mark is named: packets that never end are most often those of an
    // instrument that ends them with another mark than the one set.
    const std::string mark(packetSuffixDescription(packetSuffixFromRaw(cutterSuffix_).value_or(packetSuffix)));
    if (cutter_->droppedData()) {
        log("[tovo] dropped " + std::to_string(cutter_->droppedBytes()) + " received bytes that hold no packet ended by " +
            mark);
    }
    if (const size_t waiting = cutter_->pending().size(); waiting > 0) {
        log("[tovo] dropped " + std::to_string(waiting) + " received bytes that wait for end mark " + mark +
            " as the link ends");
    }
    if (const size_t overlong = cutter_->overlongBytes(); overlong > 0) {
        packetBound_.drop(overlong);
        log(packetBound_.end());
    }
    // Dropped so that the next link starts without bytes or counts from this one.
    cutter_.reset();
}

// The completion tells only that the request is over: it runs at once when there is no transport,
// and otherwise on success and failure alike. The answer is not passed to it.
void DunlinDevice::readECRType6Weight(std::function<void()> complete) {
    if (!transport()) {
        if (complete) {
            complete();
        }
        return;
    }
    transport()->send(Data{0x05}, nullptr, [complete = std::move(complete)](Result<Data>) {
        if (complete) {
            complete();
        }
    });
}

}  // namespace tovo
