/*
 * Puts the NFC and Ultra drivers behind the shared UHF rig interface, over a link whose peripheral
 * is connected before the driver is built. The constructor sets up the world, the central and the
 * peer; make() opens the link and builds the driver for the model; connect() calls make() if need
 * be and then brings up transport and driver through connectDevice(). The queries read the peer's
 * list of received lines, cut at two marks: connectedLines, set by connect(), and inventoryLines,
 * set by inventory(). A count taken before its mark is set covers the list from the start.
 */
#pragma once

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraZV7NordicTransport.hpp"
#include "Tovo/Tests/Uhf/UhfRigs.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tovo::testing {

// A WQ5 reader driver on its Nordic link in a simulated Bluetooth LE world,
// with the reader peer behind it: two tags in the field unless told
// otherwise.
class WQ5ReaderRig : public UhfRig {
public:
    enum class Model { nfc, ultra, zv7 };
    using Tag = peers::WQ5ReaderPeer::Tag;

    static constexpr const char* pc = "3000";
    static constexpr const char* firstUid = "E004010012345678";
    static constexpr const char* secondUid = "E004010087654321";

    // The UHF tags repeat the EPCs, TIDs and user memory of the other rigs, so the same
    // expectations hold for them. The NFC tags are known by a UID instead and carry the same user
    // bytes plus a short text.
    static std::vector<Tag> defaultTags(Model model) {
        using platform::Data;
        if (model == Model::nfc) {
            return {peers::WQ5ReaderPeer::nfcTag(firstUid, Data::fromHex("1122334455667788"), "hello"),
                    peers::WQ5ReaderPeer::nfcTag(secondUid, Data::fromHex("8877665544332211"), "world")};
        }
        return {peers::WQ5ReaderPeer::uhfTag(pc, firstEpc, Data::fromHex("E28011052000AAAA"),
                                             Data::fromHex("1122334455667788")),
                peers::WQ5ReaderPeer::uhfTag(pc, secondEpc, Data::fromHex("E28011052000BBBB"),
                                             Data::fromHex("8877665544332211"))};
    }

    static peers::BleSerialPeer::Layout layout(Model model) {
        switch (model) {
        case Model::nfc: return peers::WQ5ModulePeer::nfcLayout("PNF-0001");
        case Model::ultra: return peers::WQ5ModulePeer::ultraLayout("WQ-0001");
        case Model::zv7: return peers::WQ5ModulePeer::zv7Layout("PU2-0001");
        }
        // Reached only by a value outside the enumerators, since each case above returns.
        return peers::WQ5ModulePeer::ultraLayout("WQ-0001");
    }

    explicit WQ5ReaderRig(Model model) : WQ5ReaderRig(model, defaultTags(model)) {}
    WQ5ReaderRig(Model model, std::vector<Tag> tags) : model_(model) {
        world = platform::SimulatedBleWorld::create();
        // The world becomes current before the central is set up, and the peer joins that same
        // world, so openLink() can later find the peer through the central.
        platform::BleStack::setCurrent(world);
        central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        peer = std::make_unique<peers::WQ5ReaderPeer>(world, layout(model), std::move(tags));
    }
    // Takes things down from the driver outwards: it disconnects while peer, central and world
    // still exist, and settle() runs the work this queues before they are released.
    ~WQ5ReaderRig() override {
        if (reader) {
            reader->disconnect(nullptr);
        }
        platform::testing::settle();
        reader.reset();
        platform::testing::settle();
        peer.reset();
        central.reset();
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::BleStack::setCurrent(nullptr);
        world.reset();
        DeviceManagerDelegate::setShared(nullptr);
        platform::testing::settle();
    }

    std::shared_ptr<Device> device() override { return reader; }
    ReadingTidAndUserdataProtocol& reading() override { return *protocol; }
    // Both UHF models go by one name, so a test that must tell zv7 from ultra cannot do it by
    // name().
    std::string name() const override { return model_ == Model::nfc ? "WQ5Nfc" : "WQ5Ultra"; }

    // The link as the transport factory builds it for the model.
    std::shared_ptr<Transport> openLink() {
        auto found = central->retrievePeripherals({peer->device()->identifier()});
        // ASSERT macros work only in functions returning void, so the checks here are EXPECT ones
        // and the code runs on after a failure.
        EXPECT_EQ(found.size(), 1u);
        auto peripheral = found.front();
        bool connected = false;
        // This connects the Bluetooth peripheral itself; the transport made from it below gets its
        // own connect later, in connectDevice().
        peripheral->connect(5.0, [&](platform::Result<void>) { connected = true; });
        EXPECT_TRUE(platform::testing::runMainQueueUntil([&] { return connected; }));
        switch (model_) {
        case Model::nfc: return BLETransport::create<WQ5NfcNordicTransport>(peripheral);
        case Model::ultra: return BLETransport::create<WQ5UltraNordicTransport>(peripheral);
        case Model::zv7: return BLETransport::create<WQ5UltraZV7NordicTransport>(peripheral);
        }
        return nullptr;
    }

    // Builds the driver without connecting it.
    void make() {
        auto link = openLink();
        if (model_ == Model::nfc) {
            // The typed pointer, reader and protocol all refer to one driver object. Only the
            // typed pointer for the chosen model is filled; the other stays null.
            nfc = Device::make<PexorNfcWQ5Device>(peer->layout().name, peer->layout().name, link);
            reader = nfc;
            protocol = nfc.get();
        } else {
            ultra = Device::make<PexorUltraWQ5Device>(peer->layout().name, peer->layout().name, link);
            reader = ultra;
            protocol = ultra.get();
        }
        // The peer's tags carry eight bytes of user memory.
        protocol->userdataLength = 16;
    }

    void connect() override {
        // A test may call make() itself, change settings on the driver and then connect; the
        // driver it prepared is kept and not built anew.
        if (!reader) {
            make();
        }
        connectDevice(reader);
        connectedLines = peer->readerLines().size();
    }

    void inventory(bool constantReading) override {
        if (constantReading) {
            reader->enableConstantMode(true, nullptr);
            // The button is pressed only once the driver holds constant mode as enabled. The mark
            // is taken between the two, so commands that switched the mode on are not counted as
            // restarts.
            ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return reader->isConstantModeEnabled(); }));
            inventoryLines = peer->readerLines().size();
            peer->pressButton();
        } else {
            // Here the mark comes before the trigger, so whatever the trigger itself sends falls
            // inside the stretch that restartsSent() counts.
            inventoryLines = peer->readerLines().size();
            reader->triggerReading(TriggerReadType::rfid);
        }
    }

    // A user-memory read first selects the tag with a TID read; the pair
    // counts as the one user-memory read.
    std::vector<std::string> readsSent() override {
        std::vector<std::string> reads;
        for (const auto& line : peer->readerLines()) {
            // A read command is known by "315" at positions 7 to 9, and the length check keeps
            // shorter lines out. The bank is the two characters that begin six from the end, with
            // "03" for user memory.
            if (line.size() > 10 && line.compare(7, 3, "315") == 0) {
                const bool user = line.compare(line.size() - 6, 2, "03") == 0;
                // For UHF models the lines TID, TID, user give {"tid", "usr"}: the user read turns
                // the entry of the TID read just before it into "usr". NFC reads are not paired,
                // so there each line keeps its own entry.
                if (user && !reads.empty() && reads.back() == "tid" && model_ != Model::nfc) {
                    reads.back() = "usr";
                } else {
                    reads.emplace_back(user ? "usr" : "tid");
                }
            }
        }
        return reads;
    }

    size_t restartsSent() override {
        const auto& lines = peer->readerLines();
        // Counts from the inventory mark without taking one off. The mark must not lie past the
        // end of the list, or the start iterator would be invalid.
        return static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(inventoryLines),
                                                 lines.end(),
                                                 [](const std::string& line) { return line.starts_with("$:12000E01"); }));
    }

    // Reader lines since the driver connected.
    std::vector<std::string> linesSinceConnect() const {
        const auto& lines = peer->readerLines();
        // Returns a copy, so the result does not change when the peer receives more lines.
        return {lines.begin() + static_cast<std::ptrdiff_t>(connectedLines), lines.end()};
    }

    std::shared_ptr<platform::SimulatedBleWorld> world;
    std::shared_ptr<kx::Central> central;
    std::unique_ptr<peers::WQ5ReaderPeer> peer;
    std::shared_ptr<Device> reader;
    std::shared_ptr<PexorNfcWQ5Device> nfc;
    std::shared_ptr<PexorUltraWQ5Device> ultra;
    // Not an owner: it points into the driver held by nfc or ultra and is null until make() has
    // run, so reading() must not be called before that.
    PexorWQ5DeviceProtocol* protocol = nullptr;
    size_t connectedLines = 0;
    size_t inventoryLines = 0;

private:
    Model model_;
};

}  // namespace tovo::testing
