#include "Tovo/Sources/DeviceListImpl.hpp"

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Kx/Bluetooth/PeripheralProxy.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Platform/AccessoryStack/AccessoryStack.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Dispatch/ReadSource.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Discovery/DunlinUdpPacket.hpp"
#include "Tovo/Sources/Discovery/MfiRecognition.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/MfiDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "Tovo/Sources/DeviceListSupport.hpp"

namespace tovo {

using namespace devicelist;

// MARK: Wi-Fi modules

bool DeviceListImpl::isDunlinListening() const {
    return carrowin::safeMainSync([&] { return udpSocket_ >= 0; });
}

std::optional<uint16_t> DeviceListImpl::dunlinListeningPort() const {
    return carrowin::safeMainSync([&]() -> std::optional<uint16_t> {
        if (udpSocket_ < 0) {
            return std::nullopt;
        }
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (getsockname(udpSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return std::nullopt;
        }
        return ntohs(address.sin_port);
    });
}

void DeviceListImpl::startDunlinScanning() {
    carrowin::safeMainSync([&] {
        const auto allowed = allowedDeviceTypes();
        if (!allowed.contains(DeviceType::dunlinN6) && !allowed.contains(DeviceType::vantleN8)) {
            return;
        }
        if (udpSocket_ >= 0) {
            return;
        }
        udpReopen_.reset();
        log("[tovo] [DL] [Dunlin]: +");
        auto lost = asInfos(dunlins_);
        dunlins_.clear();
        if (auto owner = manager()) {
            owner->postLostDevices(lost);
        }
        udpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (udpSocket_ < 0) {
            log("[tovo] [DL] ERR: failed to create socket");
            return;
        }
        const int fd = udpSocket_;
        udpSource_ = platform::ReadSource::create(fd, mainQueue());
        std::weak_ptr<DeviceListImpl> weak = shared_from_this();
        udpSource_->setEventHandler([weak] {
            if (auto self = weak.lock()) {
                self->onDatagram();
            }
        });
        udpSource_->setCancelHandler([fd] { ::close(fd); });
        udpSource_->resume();
        // The modules' port is shared with a listener that closed a moment
        // ago. A port the system picks is not: there, reuse would let it
        // hand the same port to another listener with reuse, which would
        // then take this one's beacons.
        const int reuse = 1;
        if (configuration_.wifiPort != 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
            log("[tovo] [DL] FAILED: setsockopt");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(configuration_.wifiPort);
        if (inet_pton(AF_INET, configuration_.wifiBindAddress.c_str(), &address.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            log("[tovo] [DL] Failed: failed to set address");
            return;
        }
        log("[tovo] [DL] dunlin started");
        udpTimer_ = platform::DispatchWorkItem::create([weak] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->udpTimer_.reset();
            self->stopDunlinScanning();
            self->udpReopen_ = platform::DispatchWorkItem::create([weak] {
                if (auto self = weak.lock()) {
                    self->startDunlinScanning();
                }
            });
            mainQueue()->asyncAfter(listenerReopenDelay, self->udpReopen_);
        });
        mainQueue()->asyncAfter(listenerLifetime, udpTimer_);
    });
}

void DeviceListImpl::stopDunlinScanning() {
    carrowin::safeMainSync([&] {
        if (udpSocket_ < 0) {
            return;
        }
        if (udpTimer_) {
            udpTimer_->cancel();
            udpTimer_.reset();
        }
        if (udpSource_) {
            udpSource_->cancel();
            udpSource_.reset();
        } else {
            ::close(udpSocket_);
        }
        udpSocket_ = -1;
        log("[tovo] [DL] [Dunlin]: -");
    });
}

void DeviceListImpl::onDatagram() {
    if (udpSocket_ < 0) {
        return;
    }
    std::vector<uint8_t> buffer(9162);
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t received = ::recvfrom(udpSocket_, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0 || sender.sin_family != AF_INET) {
        return;
    }
    buffer.resize(static_cast<size_t>(received));
    std::array<char, INET_ADDRSTRLEN> hostText{};
    inet_ntop(AF_INET, &sender.sin_addr, hostText.data(), hostText.size());
    const std::string host = hostText.data();
    const int64_t port = ntohs(sender.sin_port);
    const platform::Data datagram(std::move(buffer));
    const auto packet = DunlinUdpPacket::parse(datagram);
    if (!packet) {
        log("[tovo] [DL] host: " + host);
        log("[tovo] [DL] port: " + std::to_string(port));
        return;
    }
    // The beacon pads its text fields with zero bytes; a name or version
    // carrying them would show and compare as a different text.
    const auto unpadded = [](std::string text) {
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return text;
    };
    std::string name = unpadded(packet->deviceId);
    if (name.starts_with("Dunlin") && name.size() > 21) {
        name = name.substr(0, 6) + "-" + name.substr(22);
    }
    std::string version = unpadded(packet->version);
    if (auto at = version.find("Ver "); at != std::string::npos) {
        version = version.substr(at + 4);
        if (auto end = version.find(", "); end != std::string::npos) {
            version.resize(end);
        }
    }
    // A module announces every two seconds, and its clock and signal fields
    // change each time: what it announces as is its address, name and
    // version, and only a change of those is worth the log's lines.
    const std::string announced = std::to_string(port) + " " + name + " " + version;
    if (auto& last = announcedModules_[host]; last != announced) {
        last = announced;
        log("[tovo] [DL] host: " + host);
        log("[tovo] [DL] port: " + std::to_string(port));
        log("[tovo] DATA: " + logQuoteHex(datagram));
        log("[tovo] [DL] packet.deviceId: " + platform::Data::fromString(packet->deviceId).readableString());
    }
    const auto identifier = DeviceIdentifier::dunlin(host);
    // A connected module is no found one: its beacon only keeps the
    // connected device's record up to date.
    for (const auto& device : connected_) {
        if (device->identifier() == identifier) {
            device->firmwareVersion = version;
            return;
        }
    }
    auto listed = std::find_if(dunlins_.begin(), dunlins_.end(),
                               [&](const auto& entry) { return entry->identifier() == identifier; });
    const bool newlyListed = listed == dunlins_.end();
    std::shared_ptr<DunlinDeviceInfo> info;
    if (newlyListed) {
        const std::string label = name + " (" + host + ":" + std::to_string(port) + ")";
        info = DunlinDeviceInfo::create(DeviceType::dunlinN6, label, label, std::string(), host, port, version);
    } else {
        // A module that announces again is reported found again, as the
        // record already listed: a connection may be running on that one.
        info = *listed;
    }
    if (!allowedDeviceTypes().contains(info->deviceType)) {
        return;
    }
    if (newlyListed) {
        dunlins_.push_back(info);
    }
    if (auto owner = manager()) {
        owner->postFoundDevice(info);
    }
    // The record was offered when it was listed; offering it at every beacon
    // only repeats the stored-options lookup and its log lines. The listener
    // empties the list at each start, so a module is offered again then.
    if (!newlyListed) {
        return;
    }
    connectIfRecent(info);
}

}  // namespace tovo
