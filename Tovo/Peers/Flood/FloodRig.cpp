/*
 * Puts a driver on a simulated peer over a pseudo-terminal, a loopback address or an accessory
 * session, so that a long run of bytes, then one real reading, can be sent at it. Each rig hands
 * its base the bytes the flood starts with, the bytes of the reading and the text the driver
 * should post for it. Connecting makes the link, then the driver on that link, then opens both;
 * sending and closing need that driver. Sending either writes from a second thread while the
 * caller runs the main queue, or goes piece by piece. The tables at the end pair each rig's name
 * with a function that builds it.
 */
#include "Tovo/Peers/Flood/FloodRig.hpp"
#include "Tovo/Peers/Flood/FloodRigLinks.hpp"

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Accessory/AllflexReaderPeer.hpp"
#include "Tovo/Peers/Accessory/SRS2StickPeer.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"
#include "Tovo/Peers/Karvo/KarvoLineReaderPeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"
#include "Tovo/Peers/Scripted/OpenAndConnect.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/Serial/X7713PtyPeer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ4Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorQZ8Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorT74Device.hpp"
#include "Tovo/Sources/Devices/PexorT79Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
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
    // The leading CR ends whatever line the flood left open. TAIL then stands on a line of its own
    // and is posted as "TAIL", not as the end of one long line of flood bytes.
    GenericSerialRig() : FloodRig("GenericSerial", {}, text("\rTAIL\r"), "TAIL") {}
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = SerialPortTransport::create(peer_.slavePath());
        device_ = Device::make<Device>("Generic Serial", std::optional<std::string>("Generic Serial"), link_);
        return openAndConnect(link_, device_, advance);
    }
    // A second thread writes so that this one can run the main queue meanwhile: the driver can
    // take bytes while the write is still going on.
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.write(bytes); }, watch);
    }
    // Null until connect has made the driver; link() and close() both check for that.
    std::shared_ptr<Device> device() const override { return device_; }

private:
    // Declared before the link and the driver, so it is destroyed after the rig has let go of
    // both.
    SerialScannerPeer peer_;
    std::shared_ptr<SerialPortTransport> link_;
    std::shared_ptr<Device> device_;
};

class DunlinRig : public FloodRig {
public:
    // The reading is text, so its leading zeros must survive: 0042 is posted as "0042".
    DunlinRig() : FloodRig("Dunlin", {}, text("\r0042\r"), "0042") {}
    Result<void> connect(const std::function<void(double)>& advance) override {
        // The port is asked of the peer at run time, so no number has to be kept in step here.
        link_ = DunlinTransport::create("127.0.0.1:" + std::to_string(peer_.port()), 5000);
        device_ = Device::make<DunlinDevice>("Dunlin-1234", std::nullopt, link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread([&] { peer_.sendToHost(bytes); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }
    // Counts what the driver itself holds back, apart from anything its link buffers. Call it only
    // after connect, since the driver is null before.
    size_t ownBytes() const override { return device_->keptBytes().size(); }

private:
    WifiModulePeer peer_;
    std::shared_ptr<Transport> link_;
    std::shared_ptr<DunlinDevice> device_;
};

// A driver named after its pty, whose peer writes the flood as it is.
template <class Peer, class Driver>
class PtyRig : public FloodRig {
public:
    PtyRig(std::string name, Data floodStart, Data reading, std::string posted)
        : FloodRig(std::move(name), std::move(floodStart), std::move(reading), std::move(posted)) {}
    // The order matters: prepare needs the driver to exist, and its settings must be in place
    // before the link opens and the first bytes arrive.
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = SerialPortTransport::create(peer_.slavePath());
        device_ = Device::make<Driver>(peer_.slavePath(), std::nullopt, link_);
        prepare(*device_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendFromThread(
            [&] {
                // Chosen at compile time: a peer with a write for these bytes uses it, any other
                // must have a send. A peer with neither does not compile.
                if constexpr (requires { peer_.write(bytes); }) {
                    peer_.write(bytes);
                } else {
                    peer_.send(bytes);
                }
            },
            watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }
    size_t ownBytes() const override {
        // A driver without pendingBytes reports 0, which here means that it shows no buffer, not
        // that it holds nothing.
        if constexpr (requires { device_->pendingBytes(); }) {
            return device_->pendingBytes().size();
        } else {
            return 0;
        }
    }

protected:
    // Settings the driver takes before it connects.
    virtual void prepare(Driver& /*driver*/) {}

private:
    Peer peer_;
    std::shared_ptr<SerialPortTransport> link_;
    std::shared_ptr<Driver> device_;
};

// The maker's scanners on a serial port, the GQ3 and GQ4 and the T71 family:
// readings between STX and ETX.
template <class Driver>
class PexorPtyRig : public PtyRig<PexorTriggerScannerPeer, Driver> {
public:
    // The flood opens a frame with STX (02) and never has to close it. The reading's first byte,
    // ETX (03), closes that frame; then 02 34 37 31 31 03 is a whole frame of its own, whose ASCII
    // digits give "4711".
    explicit PexorPtyRig(std::string name)
        : PtyRig<PexorTriggerScannerPeer, Driver>(std::move(name), Data{0x02}, Data::fromHex("03 02 34373131 03"),
                                                  "4711") {}
};

// The DB9 adapter with an X7713 module behind its serial line. The module's
// own tag report is the reading; the flood comes between inventories, with
// constant reading switched off after the connection.
class OstrelDB9X7713Rig : public PtyRig<X7713PtyPeer, OstrelDB9Device> {
public:
    explicit OstrelDB9X7713Rig(std::string name)
        : PtyRig(std::move(name), {}, X7713ModulePeer::report("E2003412"), "E2003412") {}
    // Connects as the other pty rigs do, then waits until constant reading has been switched off,
    // so that the module's answers to inventories do not mix with the flood. A failed connection
    // is returned as it is.
    Result<void> connect(const std::function<void(double)>& advance) override {
        auto connected = PtyRig::connect(advance);
        auto driver = std::static_pointer_cast<OstrelDB9Device>(device());
        if (!connected || !driver) {
            return connected;
        }
        bool stopped = false;
        driver->enableConstantMode(false, [&](Result<void>) { stopped = true; });
        // With a clock driven by the caller, each step moves it on by one inventory interval and
        // then gives the queue up to 0.2 s. Without one, real time passes, up to 1 s a step, so
        // the wait ends after about 20 s at most.
        for (int step = 0; step < 20 && !stopped; ++step) {
            if (advance) {
                advance(OstrelDB9Device::inventoryInterval);
            }
            dt::runMainQueueUntil([&] { return stopped; }, advance ? 0.2 : 1.0);
        }
        // Giving up is an error, because a flood sent while inventories still run would not test
        // what this rig is for.
        return stopped ? Result<void>() : failure("constant reading did not stop");
    }

protected:
    void prepare(OstrelDB9Device& db9) override { db9.setOptions({{"attachedDevice", platform::Value(int64_t{1})}}); }
};

// A driver on its accessory's session; the peer answers the set-up when
// pumped.
template <class Peer, class Driver>
class AccessoryRig : public FloodRig {
public:
    template <class... PeerSettings>
    AccessoryRig(std::string name, Data floodStart, Data reading, std::string posted, PeerSettings... settings)
        : FloodRig(std::move(name), std::move(floodStart), std::move(reading), std::move(posted)),
          peer_(stack_, 5, settings...) {
        // The current stack and the declared protocols are shared settings, not the rig's own, and
        // must be in place before connect makes the link. A second accessory rig built while this
        // one lives would replace them.
        platform::AccessoryStack::setCurrent(stack_);
        platform::AccessoryStack::setDeclaredProtocols(peer_.accessory().protocolStrings);
    }
    // Closing has to happen here, while the driver and device() still exist, and before the stack
    // under the link is withdrawn. In the base destructor it would be too late.
    ~AccessoryRig() override {
        AccessoryRig::close();
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    }
    // Without a link no driver is made, so a later close() only lets the queues settle.
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = MFiTransport::create(peer_.accessory());
        if (!link_) {
            return failure("no accessory link");
        }
        device_ = Device::make<Driver>(peer_.accessory().name, std::nullopt, link_);
        // Set before connecting, so the driver already has the serial number during its set-up.
        device_->serialNumber = peer_.accessory().serialNumber;
        return openAndConnect(link_, device_, advance, [this] { peer_.pump(); });
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendInPieces(bytes, [&](const Data& piece) { peer_.send(piece); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

private:
    // Must stay above the peer: members are initialised in the order they are declared, and the
    // peer is built from this stack.
    std::shared_ptr<platform::SimulatedAccessoryStack> stack_ = std::make_shared<platform::SimulatedAccessoryStack>();
    Peer peer_;
    std::shared_ptr<Transport> link_;
    std::shared_ptr<Driver> device_;
};

class GlacioUltraQR6Rig : public PtyRig<UltraQR6Peer, GlacioUltraQR6Device> {
public:
    // A batch of one entry. Of its two values only the second, E2001122, is expected as the posted
    // text.
    GlacioUltraQR6Rig()
        : PtyRig("GlacioUltraQR6", text("$:1200"), UltraQR6Peer::batch({{"3000", "E2001122"}}), "E2001122") {}
};

class SmartZ90Rig : public PtyRig<SmartZ90Peer, SmartZ90Device> {
public:
    // As with the generic scanner, the first CR closes the flood's open line.
    SmartZ90Rig() : PtyRig("SmartZ90", {}, text("\rZ90-READ\r"), "Z90-READ") {}
};

class Tsl1128Rig : public FloodRig {
public:
    // The flood starts a CS: line. In the reading, the first CR LF ends that line and the second
    // makes an empty one, so the answer from CS: to OK: stands apart from the flood; its EP: line
    // carries the posted E2003412. The peer gets no tags of its own, so it has none to report
    // besides.
    Tsl1128Rig()
        : FloodRig("TSL1128", text("CS:"), text("\r\n\r\nCS:.iv\r\nEP:E2003412\r\nOK:\r\n\r\n"), "E2003412"),
          peer_(std::vector<TslReaderPeer::Tag>{}) {
        stack_->attach(accessory_);
        platform::AccessoryStack::setCurrent(stack_);
        // Must name the same protocol as the accessory's protocolStrings below.
        platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.uk.tsl.rfid"});
    }
    // Driver first, then peer, then stack: each is taken away only after what uses it has
    // finished.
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
        // The peer takes the other end of the same connection id before the driver connects, so
        // that it is there to answer the set-up.
        peer_.attach(stack_->farEnd(accessory_.connectionId));
        device_ = Device::make<TSL1128Device>("1128-001", std::optional<std::string>("karvo 1128"), link_);
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        // The peer takes text, so each piece is converted by itself. The reading is plain ASCII,
        // so it can be cut at any byte without splitting a character.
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

// A rig that takes its row's name, then its own settings.
template <class Rig, class... Settings>
FloodRigMaker named(const std::string& name, Settings... settings) {
    // The name and settings are kept by value, so the maker outlives the row that made it. Each
    // call copies them into a new rig and can be repeated.
    return {name, [name, settings...] { return std::unique_ptr<FloodRig>(new Rig(name, settings...)); }};
}

}  // namespace
}  // namespace flood_rig_detail

namespace detail = flood_rig_detail;

FloodRig::FloodRig(std::string name, platform::Data floodStart, platform::Data reading, std::string posted)
    : name_(std::move(name)), floodStart_(std::move(floodStart)), reading_(std::move(reading)), posted_(std::move(posted)) {}

// Does not close the link: the derived members are already gone here, so a rig that must close
// does it in its own destructor.
FloodRig::~FloodRig() = default;

// Asks the driver rather than the rig, so it is null until connect has made one.
std::shared_ptr<Transport> FloodRig::link() const {
    auto driver = device();
    return driver ? driver->transport() : nullptr;
}

// Disconnecting ends in a callback, so the main queue must run until it comes. Settling afterwards
// lets work that the disconnect started finish before the caller goes on.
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

// The writer thread uses write and done by reference, so it must be joined before this returns.
// The flag is atomic because one thread sets it while the other polls it. The wait on the queue is
// limited to 300 s.
void FloodRig::sendFromThread(const std::function<void()>& write, const std::function<void()>& watch) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        write();
        done = true;
    });
    platform::testing::runMainQueueUntil(
        [&] {
            // Runs on the calling thread at each check, before the flag is read, so the check that
            // ends the wait has watched too.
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
    // Rows made with maker repeat the name the rig gives itself, so change both together; named
    // passes its one name on. The settings' types are deduced, hence Data() and std::string
    // written out where {} or a bare literal would not do. The KarvoKT1 row sends 04ab and expects
    // 04AB, so letter case counts.
    std::vector<FloodRigMaker> rigs{maker<GenericSerialRig>("GenericSerial"),
            maker<DunlinRig>("Dunlin"),
            named<PexorPtyRig<PexorGQ3Device>>("PexorGQ3"),
            named<PexorPtyRig<PexorGQ4Device>>("PexorGQ4"),
            named<PexorPtyRig<PexorQZ8Device>>("PexorQZ8"),
            named<PexorPtyRig<PexorT79Device>>("PexorT79"),
            named<PexorPtyRig<PexorT74Device>>("PexorT74"),
            maker<GlacioUltraQR6Rig>("GlacioUltraQR6"),
            maker<SmartZ90Rig>("SmartZ90"),
            named<PtyRig<KarvoLineReaderPeer, KarvoKT1Device>>("KarvoKT1", Data(), text("\r04ab\r"),
                                                               std::string("04AB")),
            named<PtyRig<KarvoLineReaderPeer, KarvoKD5Device>>("KarvoKD5", Data(), text("\r1234\r"),
                                                               std::string("1234")),
            named<PtyRig<SerialScannerPeer, OstrelDB9Device>>("OstrelDB9", Data(), text("\rDB9-READ\r"),
                                                              std::string("DB9-READ")),
            named<OstrelDB9X7713Rig>("OstrelDB9X7713"),
            named<AccessoryRig<SRS2StickPeer, SRS2Device>>("SRS2", Data(), text("\r940110000123456\r"),
                                                           std::string("940110000123456")),
            named<AccessoryRig<AllflexReaderPeer, AllflexDevice>>("Allflex", Data(), text("\r982 000123456789\r"),
                                                                  std::string("982 000123456789"),
                                                                  AllflexReaderPeer::Model::gprPlus),
            named<AccessoryRig<SocketMobileScannerPeer, SocketMobileDevice>>(
                "SocketMobile", Data(), SocketMobileScannerPeer::packet("4006381333931"), std::string("4006381333931")),
            maker<Tsl1128Rig>("TSL1128")};
    // The Bluetooth rows follow the others, in their own order.
    auto bluetooth = bluetoothFloodRigs();
    rigs.insert(rigs.end(), bluetooth.begin(), bluetooth.end());
    return rigs;
}

// Only Bluetooth rigs can be pending, and that list is empty, so this returns no rows.
std::vector<FloodRigMaker> pendingFloodRigs() {
    return detail::pendingBluetoothFloodRigs();
}

}  // namespace tovo::peers
