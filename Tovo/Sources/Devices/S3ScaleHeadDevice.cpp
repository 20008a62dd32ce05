#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"

#include "Tovo/Sources/Util/OptionValue.hpp"

#include <cstdio>
#include <optional>
#include <vector>

namespace tovo {

S3ScaleHeadDevice::S3ScaleHeadDevice(std::string deviceName, std::optional<std::string> name,
                                     std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::truTestS3ScaleHead);
}

platform::Value::Dictionary S3ScaleHeadDevice::options() const {
    auto options = Device::options();
    options["postOnlyNumbers"] = platform::Value(postOnlyNumbers);
    options["ignoreUnstableWeights"] = platform::Value(ignoreUnstableWeights);
    return options;
}

void S3ScaleHeadDevice::setOptions(const platform::Value::Dictionary& options) {
    Device::setOptions(options);
    if (auto value = OptionValue::boolean(options, "postOnlyNumbers")) {
        postOnlyNumbers = *value;
    }
    if (auto value = OptionValue::boolean(options, "ignoreUnstableWeights")) {
        ignoreUnstableWeights = *value;
    }
}

std::optional<std::string> S3ScaleHeadDevice::weightText(const platform::Data& packet) const {
    const bool pounds = (packet[0] & 0x01) != 0;
    const auto steps = packet.getInteger<uint32_t>(1, platform::Endianness::littleEndian);
    const bool unstable = packet[10] != 0;
    if (ignoreUnstableWeights && unstable) {
        return std::nullopt;
    }
    const double weight = static_cast<double>(steps) * (pounds ? 0.1 : 0.05);
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", weight);
    std::string text = number;
    if (!postOnlyNumbers) {
        text += pounds ? "lb" : "kg";
        if (unstable) {
            text += " (unstable)";
        }
    }
    return text;
}

void S3ScaleHeadDevice::transportReceiveNewData() {
    if (state() != ConnectionState::connected || !transport()) {
        return;
    }
    // A packet is at least packetLength bytes and the head notifies one at a
    // time: its first bytes are read and the whole delivery goes, so a
    // longer packet never shifts the next weight. A partial one waits.
    std::optional<platform::Data> packet;
    transport()->updateReceivedData([&packet](platform::Data buffer) {
        if (buffer.size() < packetLength) {
            return buffer;
        }
        packet = buffer.subdata(0, packetLength);
        return platform::Data();
    });
    if (!packet) {
        return;
    }
    if (auto text = weightText(*packet)) {
        post(Scan::withMeasure(*text), false);
    }
}

}  // namespace tovo
