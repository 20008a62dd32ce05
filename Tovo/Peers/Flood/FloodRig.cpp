#include "Tovo/Peers/Flood/FloodRig.hpp"
#include "Tovo/Peers/Flood/FloodRigLinks.hpp"

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"
#include "Tovo/Peers/Scripted/OpenAndConnect.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace tovo::peers {

namespace flood_rig_detail {
namespace {

using platform::Data;
using platform::Result;
namespace dt = platform::testing;

// The generic serial scanner, driven by the base device class.
class GenericSerialRig : public FloodRig {
public:
    GenericSerialRig() : FloodRig("GenericSerial", {}, text("\rTAIL\r"), "TAIL") {}
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = SerialPortTransport::create(peer_.slavePath());
        device_ = Device::make<Device>("Generic Serial", std::optional<std::string>("Generic Serial"), link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.write(bytes); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

private:
    SerialScannerPeer peer_;
    std::shared_ptr<SerialPortTransport> link_;
    std::shared_ptr<Device> device_;
};

class DunlinRig : public FloodRig {
public:
    DunlinRig() : FloodRig("Dunlin", {}, text("\r0042\r"), "0042") {}
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = DunlinTransport::create("127.0.0.1:" + std::to_string(peer_.port()), 5000);
        device_ = Device::make<DunlinDevice>("Dunlin-1234", std::nullopt, link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.sendToHost(bytes); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }
    size_t ownBytes() const override { return device_->keptBytes().size(); }

private:
    WifiModulePeer peer_;
    std::shared_ptr<Transport> link_;
    std::shared_ptr<DunlinDevice> device_;
};

class PexorGQ3Rig : public FloodRig {
public:
    PexorGQ3Rig() : FloodRig("PexorGQ3", Data{0x02}, Data::fromHex("03 02 34373131 03"), "4711") {}
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = SerialPortTransport::create(peer_.slavePath());
        device_ = Device::make<PexorGQ3Device>(peer_.slavePath(), std::nullopt, link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.send(bytes); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }
    size_t ownBytes() const override { return device_->pendingBytes().size(); }

private:
    PexorTriggerScannerPeer peer_;
    std::shared_ptr<SerialPortTransport> link_;
    std::shared_ptr<PexorGQ3Device> device_;
};

// A driver named after its pty, whose peer writes the flood as it is.
template <class Peer, class Driver>
class PtyRig : public FloodRig {
public:
    using FloodRig::FloodRig;
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = SerialPortTransport::create(peer_.slavePath());
        device_ = Device::make<Driver>(peer_.slavePath(), std::nullopt, link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.write(bytes); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

private:
    Peer peer_;
    std::shared_ptr<SerialPortTransport> link_;
    std::shared_ptr<Driver> device_;
};

class GlacioUltraQR6Rig : public PtyRig<UltraQR6Peer, GlacioUltraQR6Device> {
public:
    GlacioUltraQR6Rig()
        : PtyRig("GlacioUltraQR6", text("$:1200"), UltraQR6Peer::batch({{"3000", "E2001122"}}), "E2001122") {}
};

class SmartZ90Rig : public PtyRig<SmartZ90Peer, SmartZ90Device> {
public:
    SmartZ90Rig() : PtyRig("SmartZ90", {}, text("\rZ90-READ\r"), "Z90-READ") {}
};

class Tsl1128Rig : public FloodRig {
public:
    Tsl1128Rig()
        : FloodRig("TSL1128", text("CS:"), text("\r\n\r\nCS:.iv\r\nEP:E2003412\r\nOK:\r\n\r\n"), "E2003412"),
          peer_(std::vector<TslReaderPeer::Tag>{}) {
        stack_->attach(accessory_);
        platform::AccessoryStack::setCurrent(stack_);
        platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.uk.tsl.rfid"});
    }
    ~Tsl1128Rig() override {
        Tsl1128Rig::close();
        peer_.detach();
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    }
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = MFiTransport::create(accessory_);
        if (!link_) {
            return failure("no accessory link");
        }
        peer_.attach(stack_->farEnd(accessory_.connectionId));
        device_ = Device::make<TSL1128Device>("1128-001", std::optional<std::string>("karvo 1128"), link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendInPieces(bytes, [&](const Data& piece) { peer_.sendRaw(piece.utf8String()); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

private:
    platform::Accessory accessory_{.connectionId = 11,
                                   .name = "1128",
                                   .manufacturer = "TSL",
                                   .modelNumber = "1128",
                                   .serialNumber = "001",
                                   .protocolStrings = {"com.uk.tsl.rfid"}};
    std::shared_ptr<platform::SimulatedAccessoryStack> stack_ = std::make_shared<platform::SimulatedAccessoryStack>();
    TslReaderPeer peer_;
    std::shared_ptr<Transport> link_;
    std::shared_ptr<TSL1128Device> device_;
};

}  // namespace
}  // namespace flood_rig_detail

namespace detail = flood_rig_detail;

FloodRig::FloodRig(std::string name, platform::Data floodStart, platform::Data reading, std::string posted)
    : name_(std::move(name)), floodStart_(std::move(floodStart)), reading_(std::move(reading)), posted_(std::move(posted)) {}

FloodRig::~FloodRig() = default;

std::shared_ptr<Transport> FloodRig::link() const {
    auto driver = device();
    return driver ? driver->transport() : nullptr;
}

void FloodRig::close() {
    auto driver = device();
    if (!driver || !driver->transport()) {
        platform::testing::settle();
        return;
    }
    bool closed = false;
    driver->disconnect([&](platform::Result<void>) { closed = true; });
    platform::testing::runMainQueueUntil([&] { return closed; });
    platform::testing::settle();
}

void FloodRig::sendFromThread(const std::function<void()>& write, const std::function<void()>& watch) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        write();
        done = true;
    });
    platform::testing::runMainQueueUntil(
        [&] {
            if (watch) {
                watch();
            }
            return done.load();
        },
        300.0);
    writer.join();
}

std::vector<FloodRigMaker> floodRigs() {
    using namespace detail;
    std::vector<FloodRigMaker> rigs{maker<GenericSerialRig>("GenericSerial"),
                                    maker<DunlinRig>("Dunlin"),
                                    maker<PexorGQ3Rig>("PexorGQ3"),
                                    maker<GlacioUltraQR6Rig>("GlacioUltraQR6"),
                                    maker<SmartZ90Rig>("SmartZ90"),
                                    maker<Tsl1128Rig>("TSL1128")};
    auto bluetooth = bluetoothFloodRigs();
    rigs.insert(rigs.end(), bluetooth.begin(), bluetooth.end());
    return rigs;
}

std::vector<FloodRigMaker> pendingFloodRigs() {
    return detail::pendingBluetoothFloodRigs();
}

}  // namespace tovo::peers
