#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"

#include "Tovo/Sources/Util/OptionValue.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovo {

namespace s3_scale_head_device_detail {
namespace {

std::string surplusLine(size_t run) {
    return "[tovo] dropped " + std::to_string(run) + " received bytes past the packet of a notification";
}

}  // namespace
}  // namespace s3_scale_head_device_detail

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
    size_t surplus = 0;
    transport()->updateReceivedData([&packet, &surplus](platform::Data buffer) {
        if (buffer.size() < packetLength) {
            return buffer;
        }
        packet = buffer.subdata(0, packetLength);
        surplus = buffer.size() - packetLength;
        return platform::Data();
    });
    if (!packet) {
        return;
    }
    // The bytes past the packets are told once per run of such
    // notifications, with its length, when one without them ends it.
    surplusRun_ += surplus;
    if (surplus == 0 && surplusRun_ > 0) {
        log(s3_scale_head_device_detail::surplusLine(std::exchange(surplusRun_, 0)));
    }
    if (auto text = weightText(*packet)) {
        post(Scan::withMeasure(*text), false);
    }
}

void S3ScaleHeadDevice::endReceiving() {
    if (surplusRun_ > 0) {
        log(s3_scale_head_device_detail::surplusLine(std::exchange(surplusRun_, 0)));
    }
    Device::endReceiving();
}

}  // namespace tovo
