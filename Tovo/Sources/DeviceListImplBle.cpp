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

// MARK: Bluetooth LE

bool DeviceListImpl::isScanningForBle() const {
    return carrowin::safeMainSync([&] { return isScanningForBle_; });
}

void DeviceListImpl::startBleScanning() {
    carrowin::safeMainSync([&] {
        if (!isStarted_) {
            return;
        }
        if (!bluetoothStateToken_) {
            std::weak_ptr<DeviceListImpl> weak = shared_from_this();
            bluetoothStateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
                std::string(kx::Central::CentralStateChange), nullptr, mainQueue(),
                [weak](const platform::Notification& notification) {
                    auto found = notification.userInfo.find("state");
                    if (found == notification.userInfo.end()) {
                        return;
                    }
                    const auto* state = std::any_cast<platform::BleManagerState>(&found->second);
                    auto self = weak.lock();
                    if (state && self) {
                        self->onBluetoothState(*state);
                    }
                });
        }
        log("[tovo] [DL] STARTING");
        isScanningForBle_ = true;
        scanForBles(scanningTimeout);
    });
}

void DeviceListImpl::stopBleScanning() {
    carrowin::safeMainSync([&] {
        if (!isScanningForBle_) {
            return;
        }
        log("[tovo] [DL] STOP");
        isScanningForBle_ = false;
        ++bleScanGeneration_;
        auto central = kx::Central::sharedInstance();
        if (central->isScanning()) {
            central->stopScan();
        }
    });
}

void DeviceListImpl::scanForBles(double timeout) {
    const uint64_t generation = ++bleScanGeneration_;
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    platform::Value::Dictionary options{{std::string(platform::BleScanOption::allowDuplicates), platform::Value(true)}};
    kx::Central::sharedInstance()->scanForPeripherals(
        std::nullopt, options, timeout, [weak, generation](kx::PeripheralScanResult result) {
            mainQueue()->async([weak, generation, result = std::move(result)] {
                auto self = weak.lock();
                if (!self || generation != self->bleScanGeneration_) {
                    return;
                }
                if (result.kind == kx::PeripheralScanResult::Kind::scanResult && result.peripheral &&
                    result.peripheral->peripheralProxy()) {
                    self->onAdvertisement(result.peripheral->peripheralProxy()->cbPeripheral(),
                                          result.advertisementData, result.RSSI);
                } else if (result.kind == kx::PeripheralScanResult::Kind::scanStopped) {
                    self->onBleScanStopped();
                }
            });
        });
}

void DeviceListImpl::onAdvertisement(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                                     const platform::Value::Dictionary& advertisement, std::optional<int> rssi) {
    if (!peripheral) {
        return;
    }
    const auto identifier = DeviceIdentifier::ble(peripheral->identifier().fullString());
    auto owner = manager();
    for (const auto& info : bles_) {
        if (info->identifier() != identifier) {
            continue;
        }
        info->lastSeen = now();
        if (rssi && (!info->rssi() || std::abs(*info->rssi() - *rssi) > rssiThreshold)) {
            info->setRssi(*rssi);
            if (owner) {
                owner->postUpdateDevice(info);
            }
        }
        return;
    }
    const auto recognised = BleRecognition::recognise(peripheral->identifier(), peripheral->name(),
                                                      BleRecognition::Advertisement::from(advertisement));
    auto info = BleDeviceInfo::create(peripheral, recognised.deviceType, recognised.deviceName, recognised.displayName,
                                      recognised.serialNumber,
                                      rssi ? std::optional<int64_t>(*rssi) : std::nullopt);
    info->lastSeen = now();
    if (!allowedDeviceTypes().contains(info->deviceType)) {
        return;
    }
    bles_.push_back(info);
    if (owner) {
        owner->postFoundDevice(info);
    }
    connectIfRecent(info);
}

void DeviceListImpl::onBleScanStopped() {
    const double limit = now() - obsoleteTimeout;
    std::vector<std::shared_ptr<DeviceInfo>> lost;
    std::erase_if(bles_, [&](const auto& info) {
        if (info->lastSeen >= limit || info->isConnecting) {
            return false;
        }
        lost.push_back(info);
        return true;
    });
    if (!lost.empty()) {
        if (auto owner = manager()) {
            owner->postLostDevices(lost);
        }
    }
    saveDebugFiles();
    if (!isScanningForBle_ || !isStarted_) {
        return;
    }
    std::weak_ptr<DeviceListImpl> weak = shared_from_this();
    const uint64_t generation = bleScanGeneration_;
    mainQueue()->asyncAfter(scanningDelay, [weak, generation] {
        auto self = weak.lock();
        if (self && generation == self->bleScanGeneration_ && self->isScanningForBle_ && self->isStarted_) {
            self->scanForBles(scanningTimeout);
        }
    });
}

void DeviceListImpl::onBluetoothState(platform::BleManagerState state) {
    log("[tovo] [DL] BT state: " + std::to_string(static_cast<int>(state)));
    auto owner = manager();
    if (owner) {
        owner->postBluetoothState(state);
    }
    if (state == platform::BleManagerState::poweredOn) {
        if (isStarted_) {
            startBleScanning();
        }
        return;
    }
    // The records go with the radio: observers must hear that they did.
    auto lost = asInfos(bles_);
    bles_.clear();
    if (!lost.empty() && owner) {
        owner->postLostDevices(lost);
    }
}

// MARK: diagnostics

void DeviceListImpl::saveDebugFiles() {
    auto owner = manager();
    auto logger = owner ? owner->logger() : nullptr;
    if (!logger) {
        return;
    }
    const auto folder = logger->folderURL();
    std::string mfiText;
    for (const auto& [key, text] : debugFoundMFiDevices_) {
        mfiText += (mfiText.empty() ? "" : "\n\n") + text;
    }
    std::ofstream(folder / "last_found_mfi_devices.txt", std::ios::binary) << mfiText;
    std::string connectedText;
    for (size_t i = 0; i < connected_.size(); ++i) {
        connectedText += (i ? "\n" : "") + connected_[i]->description();
    }
    std::ofstream(folder / "connected_devices.txt", std::ios::binary) << connectedText;
}


}  // namespace tovo
