#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"

#include "Tovo/Sources/Util/OptionValue.hpp"

#include <cstdio>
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
    // Every whole packet is read; a partial one waits for the rest.
    std::vector<platform::Data> packets;
    transport()->updateReceivedData([&packets](platform::Data buffer) {
        size_t offset = 0;
        while (buffer.size() - offset >= packetLength) {
            packets.push_back(buffer.subdata(static_cast<int64_t>(offset), packetLength));
            offset += packetLength;
        }
        return buffer.subdata(static_cast<int64_t>(offset), static_cast<int64_t>(buffer.size() - offset));
    });
    for (const auto& packet : packets) {
        if (auto text = weightText(packet)) {
            post(Scan::withMeasure(*text), false);
        }
    }
}

}  // namespace tovo
