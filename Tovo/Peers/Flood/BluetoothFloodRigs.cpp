#include "Tovo/Peers/Flood/FloodRigLinks.hpp"

#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"
#include "Tovo/Peers/Ble/DistoPeer.hpp"
#include "Tovo/Peers/Ble/PosiTector6000Peer.hpp"
#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"
#include "Tovo/Peers/KN1/KN1BlePeer.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Peers/Karvo/KpxReaderPeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"
#include "Tovo/Peers/X7713/X7713BlePeer.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/UnknownDevice.hpp"
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Sources/Transports/DistoTransport.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"

#include <bit>
#include <optional>

namespace tovo::peers::flood_rig_detail {
namespace {

using platform::Data;
using platform::Result;

// A driver on its Bluetooth LE link, its peer in the simulated world behind
// it. The peer sends in notifications of 512 bytes, the most one attribute
// value holds, so a flood arrives in as few pieces as the link allows.
template <class Peer, class Link, class Driver>
class BleRig : public FloodRig {
public:
    template <class... PeerArguments>
    BleRig(std::string name, Data floodStart, Data reading, std::string posted, std::string deviceName,
           PeerArguments&&... peerArguments)
        : FloodRig(std::move(name), std::move(floodStart), std::move(reading), std::move(posted)),
          deviceName_(std::move(deviceName)),
          peer_(ble_.world, std::forward<PeerArguments>(peerArguments)...) {}

    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = BLETransport::create<Link>(ble_.connected(*peer_.device()));
        device_ = Device::make<Driver>(deviceName_, std::optional<std::string>(deviceName_), link_);
        beforeConnecting(*device_);
        auto result = openAndConnect(link_, device_, advance);
        afterConnecting(*device_);
        return result;
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        if (bytes == reading() && sendReading(bytes)) {
            platform::testing::settle();
            return;
        }
        sendInPieces(bytes, [&](const Data& piece) { notify(piece); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

protected:
    static constexpr size_t notificationSize = 512;

    virtual void beforeConnecting(Driver& /*driver*/) {}
    virtual void afterConnecting(Driver& /*driver*/) {}
    // Sends the reading where it goes another way than the flood (a
    // characteristic of its own, one notification, an answer the driver
    // asks for); false: it goes as the flood does.
    virtual bool sendReading(const Data& /*reading*/) { return false; }
    virtual void notify(const Data& piece) {
        if constexpr (requires { peer_.send(piece, notificationSize); }) {
            peer_.send(piece, notificationSize);
        } else {
            peer_.sendRaw(piece);
        }
    }

    std::string deviceName_;
    BleWorld ble_;
    Peer peer_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Driver> device_;
};

class PexorT71Rig : public BleRig<PexorBatchScannerPeer, PexorT71Transport, PexorT71Device> {
public:
    PexorT71Rig() : BleRig("PexorT71", Data{0x02}, Data::fromHex("03 02 34373131 03"), "4711", "T71-1") {
        peer_.notificationSize = notificationSize;
    }
};

// The WQ5 readers on their Nordic links: the UHF reader's inventory answer,
// and the NFC reader's NDEF text in direct mode.
class PexorUltraWQ5Rig : public BleRig<WQ5ReaderPeer, WQ5UltraNordicTransport, PexorUltraWQ5Device> {
public:
    PexorUltraWQ5Rig()
        : BleRig("PexorUltraWQ5", text("$:"),
                 WQ5ModulePeer::answer(0, "013000E2003412") + Data::fromString("$:08000000\r\n"), "E2003412",
                 "WQ-0001", WQ5ModulePeer::ultraLayout("WQ-0001"), std::vector<WQ5ReaderPeer::Tag>{}) {}
};

class PexorNfcWQ5Rig : public BleRig<WQ5ReaderPeer, WQ5NfcNordicTransport, PexorNfcWQ5Device> {
public:
    PexorNfcWQ5Rig()
        : BleRig("PexorNfcWQ5NdefDirect", text("text"), text("\r\nhello\r\n"), "hello", "PNF-0001",
                 WQ5ModulePeer::nfcLayout("PNF-0001"), std::vector<WQ5ReaderPeer::Tag>{}) {}

protected:
    void afterConnecting(PexorNfcWQ5Device& reader) override { reader.ndefDirectMode = true; }
};

// A device of no known family behind the maker's serial module in stream
// mode: the base device's CR-ended lines.
class QemConnModuleRig : public BleRig<QemConnModulePeer, QemConnTransport, UnknownDevice> {
public:
    QemConnModuleRig()
        : BleRig("QemConnModule", {}, text("\rTAIL\r"), "TAIL", "Scanner (0000)",
                 QemConnModulePeer::moduleLayout()) {}
};

// The KT2 reader in direct mode behind the serial module: card lines as text.
class KarvoKT2DirectRig : public BleRig<QemConnModulePeer, QemConnTransport, KarvoKT2Device> {
public:
    KarvoKT2DirectRig()
        : BleRig("KarvoKT2Direct", {}, text("\r\n04A1B2C3\r\n"), "04A1B2C3", "KT2-0001",
                 QemConnModulePeer::moduleLayout("KT2-0001")) {}

protected:
    void beforeConnecting(KarvoKT2Device& reader) override { reader.directMode = true; }
};

// The X7713 module in the DB9 adapter, over the serial module: each report a
// frame with its length and CRC, so the flood is bytes that begin no frame.
class OstrelDB9X7713BleRig : public BleRig<X7713BlePeer, QemConnTransport, OstrelDB9Device> {
public:
    OstrelDB9X7713BleRig()
        : BleRig("OstrelDB9X7713Ble", {}, X7713ModulePeer::report("E2003412"), "E2003412", "DB9-0001") {}

protected:
    // The module's own reports, without an inventory asked for.
    void beforeConnecting(OstrelDB9Device& adapter) override {
        adapter.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
        adapter.constantReadMode = false;
    }
};

class CipherLab1800Rig : public BleRig<CipherLabReaderPeer, CipherLab1800Transport, CipherLab1800Device> {
public:
    CipherLab1800Rig()
        : BleRig("CipherLab1800", {}, text("\rE2003412\r"), "E2003412", "1861-0001", "1861-0001",
                 std::vector<CipherLabReaderPeer::Tag>{}) {}
};

// The KN2's module in its direct firmware: CR-ended card lines.
class KarvoKN2DirectRig : public BleRig<KN2ModulePeer, TWN4Transport, KarvoKN2Device> {
public:
    KarvoKN2DirectRig() : BleRig("KarvoKN2Direct", {}, text("\rA1B2C3D4\r"), "A1B2C3D4", "KN2-0001") {
        peer_.firmware = KN2ModulePeer::Firmware::direct;
    }
};

// A reader that posts only what it answers to the driver's own requests: the
// flood comes unasked between them, and the reading is the card it then
// finds. `answer` puts the card where the reader's next answer finds it.
template <class Peer, class Driver>
class AnsweringRig : public BleRig<Peer, QemConnTransport, Driver> {
public:
    using Base = BleRig<Peer, QemConnTransport, Driver>;
    using Base::Base;
    Result<void> connect(const std::function<void(double)>& advance) override {
        advance_ = advance;
        return Base::connect(advance);
    }

protected:
    bool sendReading(const Data& reading) override {
        answer(reading);
        return true;
    }
    virtual void answer(const Data& reading) = 0;
    // Whether a test drives the clock; the benchmark's runs on its own.
    bool manual() const { return static_cast<bool>(advance_); }
    void wait(double seconds) {
        if (advance_) {
            advance_(seconds);
        }
    }

private:
    std::function<void(double)> advance_;
};

// The KPX reader is polled: the card answers the next poll.
class KarvoKPXRig : public AnsweringRig<KpxReaderPeer, KarvoKPXDevice> {
public:
    KarvoKPXRig()
        : AnsweringRig("KarvoKPX", {}, KpxReaderPeer::cardAnswer(card()), "12345678", "KPX-0001",
                       KpxReaderPeer::moduleLayout("KPX-0001")) {}

protected:
    void answer(const Data& /*reading*/) override {
        peer_.presentCard(card());
        // A poll the flood answered ends by its time-out before the next.
        const size_t polls = peer_.polls();
        const auto polled = [&] { return peer_.polls() > polls; };
        if (!manual()) {
            platform::testing::runMainQueueUntil(polled, 60.0);
        }
        // On the manual clock nothing comes between the steps: all that a
        // step starts has run once the queues are idle.
        for (int step = 0; manual() && step < 100 && !polled(); ++step) {
            wait(0.1);
            platform::testing::settle();
        }
        platform::testing::settle();
        peer_.removeCard();
    }
    // The polling loop sleeps between polls: it ends once its sleep is over.
    void close() override {
        BleRig::close();
        if (manual()) {
            wait(device_->tagSearchInterval);
            platform::testing::settle();
        } else {
            platform::testing::runMainQueueUntil([] { return false; }, device_->tagSearchInterval + 0.1);
        }
    }

private:
    static Data card() { return Data{0x12, 0x34, 0x56, 0x78}; }
};

// The KN1's module announces a card in auto-detect mode; the driver then
// reads it with its own requests, which the module answers.
class KarvoKN1Rig : public AnsweringRig<KN1BlePeer, KarvoKN1Device> {
public:
    KarvoKN1Rig() : AnsweringRig("KarvoKN1", {}, announcement(), "06050403020104E0", "KN1-0001") {
        peer_.module.card = SimulatedCard::iso15693(uid());
    }

protected:
    void answer(const Data& reading) override { peer_.send(reading); }

private:
    static Data uid() { return Data::fromHex("E004010203040506"); }
    static Data announcement() {
        const Data bytes = uid();
        Data reversed{0x00};
        for (size_t index = bytes.size(); index > 0; --index) {
            reversed.append(Data{bytes[index - 1]});
        }
        return *KN1UARTFrame5(static_cast<uint8_t>(KN1Command::iso15693Inventory), 0, reversed).bytes();
    }
};

// The scale head's packet has no length, end or check, and every
// notification of at least 15 bytes is one packet: no run of bytes can lack
// an end. Its flood is what the head sends that posts nothing, weights marked
// unstable while those are ignored (the flood's bytes mark each notification
// so), and the reading one stable weight.
class S3ScaleHeadRig : public BleRig<S3ScaleHeadPeer, S3ScaleHeadTransport, S3ScaleHeadDevice> {
public:
    S3ScaleHeadRig() : BleRig("S3ScaleHead", {}, S3ScaleHeadPeer::packet(1000), "50.00kg", "S3") {}

protected:
    void beforeConnecting(S3ScaleHeadDevice& head) override { head.ignoreUnstableWeights = true; }
};

// An instrument's value: an IEEE single, little-endian.
Data floatBytes(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return Data{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                static_cast<uint8_t>(bits >> 24)};
}

// The laser meter notifies one value per notification on its own
// characteristic, with no frame around it: no run of bytes can lack an end.
// Its flood is what it may send that is no distance, its display unit
// characteristic's notifications, and the reading one distance.
class DistoRig : public BleRig<DistoPeer, DistoTransport, DistoDevice> {
public:
    DistoRig() : BleRig("Disto", {}, distance(1.0f), "3.28084", "DISTO 123456") {}

protected:
    bool sendReading(const Data& reading) override {
        peer_.notifyDistanceBytes(reading);
        return true;
    }
    void notify(const Data& piece) override {
        for (size_t at = 0; at < piece.size(); at += notificationSize) {
            peer_.device()->notify(peer_.layout().service, DistoPeer::displayUnitUUID(),
                                   piece.subdata(static_cast<int64_t>(at),
                                                 static_cast<int64_t>(std::min(notificationSize, piece.size() - at))));
        }
    }

private:
    static Data distance(float meters) { return floatBytes(meters); }
};

// The gauge's reading is one notification with no length, end or check, and
// the driver decodes each notification alone: no run of bytes can lack an
// end, and a notification as long as the probe's layout, or longer, is a
// reading whatever its bytes. What posts nothing is a notification too short
// for the layout. The dew-point probe's layout is the longest, 20 bytes: the
// flood comes as notifications of 19 bytes, and the reading is one whole
// dew-point notification.
class PosiTector6000Rig : public BleRig<PosiTector6000Peer, PosiTector6000Transport, PosiTector6000Device> {
public:
    static constexpr size_t layoutSize = 20;

    PosiTector6000Rig()
        : BleRig("PosiTector6000", {}, dewPoint(), "Ta 20.0 C | Ts 18.0 C | RH 50.0 % | Td 9.3 C | Tw 14.2 C",
                 "Tarsel", dewPointProbe()) {}

protected:
    bool sendReading(const Data& reading) override {
        peer_.sendReading(reading);
        return true;
    }
    void notify(const Data& piece) override { peer_.send(piece, layoutSize - 1); }

private:
    // Degrees Celsius.
    static PosiTector6000Peer::Probe dewPointProbe() {
        return {.type = Data{static_cast<uint8_t>(PosiTector6000Transport::ProbeType::dpm25)},
                .units = Data{static_cast<uint8_t>(PosiTector6000Transport::ProbeUnits::c)},
                .serial = Data{0x40, 0xE2, 0x01}};
    }
    // Air 20.0, surface 18.0, humidity 50.0, dew point 9.3, each shown with
    // one decimal.
    static Data dewPoint() {
        Data bytes;
        for (const float value : {20.0f, 18.0f, 50.0f, 9.3f}) {
            bytes.append(floatBytes(value));
        }
        bytes.append(Data{1, 1, 1, 1});
        return bytes;
    }
};

class KarvoKQVRig : public FloodRig {
public:
    KarvoKQVRig() : FloodRig("KarvoKQV", Data{0x00, 0x00, 0x00}, KqvReaderPeer::report("E2003412"), "E2003412"),
          peer_(std::vector<KqvReaderPeer::Tag>{}) {
        rfcomm_->addDevice(peer_.device());
        platform::RfcommStack::setCurrent(rfcomm_);
    }
    ~KarvoKQVRig() override {
        KarvoKQVRig::close();
        platform::RfcommStack::setCurrent(nullptr);
    }
    Result<void> connect(const std::function<void(double)>& advance) override {
        link_ = BtRfcommTransport::create(peer_.device()->addressString());
        device_ = Device::make<KarvoKQVDevice>("KQV-0042", std::optional<std::string>("KQV-0042"), link_);
        device_->constantReadMode = false;
        return openAndConnect(link_, device_, advance);
    }
    void send(const Data& bytes, const std::function<void()>& watch) override {
        sendInPieces(bytes, [&](const Data& piece) { peer_.sendRaw(piece); }, watch);
    }
    std::shared_ptr<Device> device() const override { return device_; }

private:
    std::shared_ptr<platform::SimulatedRfcommStack> rfcomm_ = std::make_shared<platform::SimulatedRfcommStack>();
    KqvReaderPeer peer_;
    std::shared_ptr<Transport> link_;
    std::shared_ptr<KarvoKQVDevice> device_;
};

}  // namespace

std::vector<FloodRigMaker> bluetoothFloodRigs() {
    return {maker<PexorT71Rig>("PexorT71"),
            maker<PexorUltraWQ5Rig>("PexorUltraWQ5"),
            maker<PexorNfcWQ5Rig>("PexorNfcWQ5NdefDirect"),
            maker<KarvoKQVRig>("KarvoKQV"),
            maker<QemConnModuleRig>("QemConnModule"),
            maker<KarvoKT2DirectRig>("KarvoKT2Direct"),
            maker<CipherLab1800Rig>("CipherLab1800"),
            maker<KarvoKN2DirectRig>("KarvoKN2Direct"),
            maker<KarvoKPXRig>("KarvoKPX"),
            maker<DistoRig>("Disto"),
            maker<PosiTector6000Rig>("PosiTector6000"),
            maker<S3ScaleHeadRig>("S3ScaleHead"),
            maker<OstrelDB9X7713BleRig>("OstrelDB9X7713Ble"),
            maker<KarvoKN1Rig>("KarvoKN1")};
}

std::vector<FloodRigMaker> pendingBluetoothFloodRigs() {
    return {};
}

}  // namespace tovo::peers::flood_rig_detail
