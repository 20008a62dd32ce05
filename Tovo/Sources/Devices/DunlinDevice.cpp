#include "Tovo/Sources/Devices/DunlinDevice.hpp"

#include "Kx/CarrowinFoundation/RegularExpression.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>

namespace tovo {

namespace dunlin_device_detail {
namespace {

constexpr std::array prefixes{DunlinDevice::PacketPrefix::empty, DunlinDevice::PacketPrefix::stx,
                              DunlinDevice::PacketPrefix::tab};
constexpr std::array suffixes{DunlinDevice::PacketSuffix::etx, DunlinDevice::PacketSuffix::carriageReturn,
                              DunlinDevice::PacketSuffix::linefeed, DunlinDevice::PacketSuffix::crlf,
                              DunlinDevice::PacketSuffix::tab};

std::string printed(const platform::Result<void>& result) {
    return result ? "success(())" : "failure(" + result.error().description() + ")";
}

bool isAscii(const platform::Data& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; });
}

}  // namespace
}  // namespace dunlin_device_detail

using platform::Data;
using platform::Result;
using platform::Value;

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

Value::Dictionary DunlinDevice::options() const {
    auto options = Device::options();
    options["packetPrefix"] = Value(std::string(rawValue(packetPrefix)));
    options["packetSuffix"] = Value(std::string(rawValue(packetSuffix)));
    // The packet marks are what this driver cuts by; the flags stored beside
    // them tell the same, so that no reader of the stored options is misled.
    options["endFlag"] = Value(static_cast<int64_t>(static_cast<uint8_t>(rawValue(packetSuffix).back())));
    options.erase("startFlag");
    if (packetPrefix != PacketPrefix::empty) {
        options["startFlag"] = Value(static_cast<int64_t>(static_cast<uint8_t>(rawValue(packetPrefix).front())));
    }
    return options;
}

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

void DunlinDevice::setup(Completion complete) {
    auto module = std::dynamic_pointer_cast<DunlinTransport>(transport());
    if (!module) {
        if (complete) {
            complete(std::unexpected(TovoError::notSupported("Bad transport class").error()));
        }
        return;
    }
    module->updateReceivedData([](Data) { return Data(); });
    kept_ = Data();
    std::weak_ptr<DunlinTransport> weakModule = module;
    module->setMode(DunlinTransport::Mode::command, [weakModule, complete](Result<void> result) {
        log("[tovo] SET CMD MODE: " + dunlin_device_detail::printed(result));
        auto module = weakModule.lock();
        if (!result || !module) {
            if (complete) {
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
            module->setMode(DunlinTransport::Mode::data, [complete](Result<void> data) {
                if (complete) {
                    complete(std::move(data));
                }
            });
        });
    });
}

DunlinDevice::Cut DunlinDevice::cut(const Data& from, const std::optional<std::string>& prefix,
                                    const std::string& suffix) {
    Cut result;
    if (!dunlin_device_detail::isAscii(from)) {
        return result;
    }
    const std::string text(from.begin(), from.end());
    // None of the marks is special in a pattern, and without options a "."
    // never takes CR or LF.
    const carrowin::RegularExpression expression(prefix.value_or("") + "(.+?)" + suffix);
    for (const auto& match : expression.matches(text)) {
        const auto& whole = match.ranges.at(0);
        const auto& group = match.ranges.at(1);
        if (!whole || !group) {
            continue;
        }
        // ASCII text: UTF-16 offsets are byte offsets.
        result.packets.push_back(text.substr(static_cast<size_t>(group->location), static_cast<size_t>(group->length)));
        result.consumed = static_cast<size_t>(whole->location + whole->length);
    }
    return result;
}

std::vector<std::string> DunlinDevice::cutPackets(const Data& from, const std::optional<std::string>& prefix,
                                                  const std::string& suffix) {
    return cut(from, prefix, suffix).packets;
}

void DunlinDevice::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    Data taken;
    transport()->updateReceivedData([&taken](Data buffer) {
        taken = std::move(buffer);
        return Data();
    });
    // A packet that TCP split waits here for its end.
    Data bytes = std::exchange(kept_, Data());
    bytes.append(taken);
    if (bytes.range(std::string_view("*HELLO*")) || !dunlin_device_detail::isAscii(bytes)) {
        return;
    }
    const auto prefix = packetPrefix == PacketPrefix::empty ? std::nullopt
                                                            : std::optional<std::string>(rawValue(packetPrefix));
    auto cutBytes = cut(bytes, prefix, std::string(rawValue(packetSuffix)));
    kept_ = bytes.subdata(static_cast<int64_t>(cutBytes.consumed), static_cast<int64_t>(bytes.size() - cutBytes.consumed));
    keptBound_.apply(kept_);
    for (auto& packet : cutBytes.packets) {
        log("[tovo] " + packet);
        post(Scan::withBarcode(std::move(packet)), false);
    }
}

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
