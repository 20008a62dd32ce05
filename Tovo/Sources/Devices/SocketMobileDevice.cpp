/*
 * Cuts length-prefixed binary packets out of a byte stream and posts the text of each as a
 * barcode. transportReceiveNewData runs barcodes over the link's buffer, which keeps an unfinished
 * packet for the next arrival. Bytes that cannot begin a packet are skipped singly and counted in
 * droppedRun_. That count lives across arrivals and is logged when a packet is found or receiving
 * ends.
 */
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

namespace socket_mobile_device_detail {
namespace {

constexpr size_t minimumPacketLength = 8;

// Whether the bytes present at `offset` may be the start of a packet: a
// length of 6 or more, then F3 00 00, as far as they have arrived.
std::string droppedLine(size_t run) {
    return "[tovo] dropped " + std::to_string(run) + " received bytes that begin no packet";
}

bool canStartPacket(const platform::Data& bytes, size_t offset) {
    const size_t present = bytes.size() - offset;
    if (bytes[offset] < minimumPacketLength - 2) {
        return false;
    }
    if (present > 1 && bytes[offset + 1] != 0xF3) {
        return false;
    }
    return (present <= 2 || bytes[offset + 2] == 0x00) && (present <= 3 || bytes[offset + 3] == 0x00);
}

}  // namespace
}  // namespace socket_mobile_device_detail

SocketMobileDevice::SocketMobileDevice(std::string deviceName, std::optional<std::string> name,
                                       std::shared_ptr<Transport> transport)
    : Device(std::move(deviceName), std::move(name), std::move(transport)) {
    setDeviceType(DeviceType::socketMobile);
}

std::vector<std::string> SocketMobileDevice::barcodes(platform::Data& bytes, size_t* dropped) {
    std::vector<std::string> found;
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (!socket_mobile_device_detail::canStartPacket(bytes, offset)) {
            // Moving on by one byte finds the next packet start after noise, wherever it lies.
            ++offset;
            if (dropped) {
                ++*dropped;
            }
            continue;
        }
        // The length byte does not count two of the packet's bytes. A value of 10 means 12 bytes
        // in all: five before the text, 5 of text and two after it. The smallest accepted value,
        // 6, leaves one byte of text.
        const size_t length = size_t{bytes[offset]} + 2;
        // The packet is still arriving; it stays at the front and is tried again with more bytes.
        if (bytes.size() - offset < length) {
            break;
        }
        found.push_back(bytes.subdata(static_cast<int64_t>(offset + 5), static_cast<int64_t>(length - 7)).utf8String());
        offset += length;
    }
    if (offset > 0) {
        bytes = bytes.subdata(static_cast<int64_t>(offset), static_cast<int64_t>(bytes.size() - offset));
    }
    return found;
}

void SocketMobileDevice::transportReceiveNewData() {
    if (!transport()) {
        return;
    }
    std::vector<std::string> found;
    transport()->updateReceivedData([&](platform::Data buffer) {
        found = barcodes(buffer, &droppedRun_);
        return buffer;
    });
    // Logged after the buffer update and only when a packet came, so noise spread over many
    // arrivals gives one line.
    if (!found.empty() && droppedRun_ > 0) {
        log(socket_mobile_device_detail::droppedLine(std::exchange(droppedRun_, 0)));
    }
    for (const auto& barcode : found) {
        post(Scan::withBarcode(barcode), false);
    }
}

void SocketMobileDevice::endReceiving() {
    if (droppedRun_ > 0) {
        log(socket_mobile_device_detail::droppedLine(std::exchange(droppedRun_, 0)));
    }
    Device::endReceiving();
}

}  // namespace tovo
