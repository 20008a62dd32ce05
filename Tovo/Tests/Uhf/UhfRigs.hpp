/*
 * Joins reader drivers to scripted peers over simulated links and turns each peer's command log
 * into short lists and counts that a test can compare. A test calls connect() first, then
 * inventory(), then deliverScans() to push the tags through the manager's post-scan queue, and at
 * the end asks readsSent() and restartsSent() what the driver sent. The manager records what the
 * driver wanted shown to the user. The current stack and the shared manager are static settings
 * that a rig puts in place and clears in its destructor, so two rigs must not live at the same
 * time.
 */
#pragma once

#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovo::testing {

// The test manager that also keeps the reading pass's messages.
class UhfRecordingManager : public TestManager {
public:
    void postNotify(const std::string& message, const std::optional<std::string>&) override {
        messages.push_back(message);
    }
    // Hides go into the same list as the messages, so a test can check that a hide came after a
    // given text and not only that it came.
    void postNotifyHide() override { messages.emplace_back("hide"); }
    void postFailure(const platform::Error& error, const std::shared_ptr<Device>& device) override {
        failures.push_back(error.localizedDescription());
        // Pushed together with the error text, so failures[i] and failureDevices[i] belong to one
        // report. The entry shares ownership of the driver and can keep it alive after the rig has
        // reset its own pointer.
        failureDevices.push_back(device);
    }

    std::vector<std::string> messages;
    std::vector<std::string> failures;
    std::vector<std::shared_ptr<Device>> failureDevices;
};

// One UHF reader driver connected to its scripted peer, with the manager
// and a manual clock. The reading-pass tests run over every rig.
class UhfRig {
public:
    virtual ~UhfRig() = default;
    virtual std::shared_ptr<Device> device() = 0;
    virtual ReadingTidAndUserdataProtocol& reading() = 0;
    virtual void connect() = 0;
    // The reader inventories its two tags; continuous reading on or off.
    virtual void inventory(bool constantReading) = 0;
    // Memory reads the reader was asked for, "tid" or "usr", in order.
    virtual std::vector<std::string> readsSent() = 0;
    // Commands that restart constant reading since the rig was connected.
    virtual size_t restartsSent() = 0;
    virtual std::string name() const = 0;

    // The post-scan queue hands its scans over on its 0.1 s timer.
    void deliverScans() {
        // The manual clock has to move before the queue is drained: the advance makes the timer
        // due, and the drain runs the work that this leaves on the main queue.
        clock.advance(0.1);
        platform::testing::drainMainQueue();
    }

    // The clock first: the manager's post-scan queue runs its timer on it.
    platform::testing::ManualClockScope clock;
    std::shared_ptr<UhfRecordingManager> manager = std::make_shared<UhfRecordingManager>();

    static constexpr const char* firstEpc = "E2003412AABBCCDD00000001";
    static constexpr const char* secondEpc = "E2003412AABBCCDD00000002";

protected:
    // Brings up the transport first and the driver on top of it, and passes only if the driver
    // ends in the connected state. A failed ASSERT leaves this function alone, so the calling
    // connect() still runs its remaining lines.
    void connectDevice(const std::shared_ptr<Device>& device) {
        // Installed before the first connect step, so that notices and failures raised while
        // connecting are recorded too.
        DeviceManagerDelegate::setShared(manager);
        std::optional<platform::Result<void>> linked;
        device->transport()->connect([&](platform::Result<void> r) { linked = r; });
        ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return linked.has_value(); }));
        ASSERT_TRUE(linked->has_value()) << linked->error().description();
        std::optional<platform::Result<void>> result;
        device->connect([&](platform::Result<void> r) { result = r; });
        // Steps of the driver's connect that wait on the clock for up to half a second come due
        // here; the loop below then runs the main queue until the result arrives.
        clock.advance(0.5);
        ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error().description();
        ASSERT_EQ(device->state(), ConnectionState::connected);
    }
};

class TslRig : public UhfRig {
public:
    TslRig()
        : peer({{firstEpc, "E28011052000AAAA", "1122334455667788", "-55"},
                {secondEpc, "E28011052000BBBB", "8877665544332211", "-60"}}) {
        // The accessory, the current stack and the declared protocol must be in place before
        // connect() asks for a transport. The declared string is the same one that the accessory
        // lists in protocolStrings.
        stack->attach(accessory);
        platform::AccessoryStack::setCurrent(stack);
        platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.uk.tsl.rfid"});
    }
    // The driver disconnects while its peer is still attached, and settle() lets the queued work
    // finish before the peer and the driver go. The static settings are cleared last, because that
    // work may still use them.
    ~TslRig() override {
        if (tsl) {
            tsl->disconnect(nullptr);
        }
        platform::testing::settle();
        peer.detach();
        tsl.reset();
        platform::testing::settle();
        DeviceManagerDelegate::setShared(nullptr);
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    }

    std::shared_ptr<Device> device() override { return tsl; }
    ReadingTidAndUserdataProtocol& reading() override { return *tsl; }
    std::string name() const override { return "TSL1128"; }

    void connect() override {
        auto transport = MFiTransport::create(accessory);
        // A null transport ends connect() here with tsl still empty, which is why the destructor
        // checks it before disconnecting.
        ASSERT_TRUE(transport);
        // The peer has to listen at the far end before connectDevice(), or the driver's first
        // commands would find nobody to answer them.
        peer.attach(stack->farEnd(accessory.connectionId));
        tsl = Device::make<TSL1128Device>("1128-001", std::optional<std::string>("karvo 1128"), transport);
        connectDevice(tsl);
        // Marks the end of the connect traffic, so that restartsSent() leaves those commands out.
        connectedCommands = peer.commands().size();
    }

    void inventory(bool constantReading) override {
        if (constantReading) {
            tsl->enableConstantMode(true, nullptr);
        } else {
            tsl->triggerReading(TriggerReadType::rfid);
        }
    }

    std::vector<std::string> readsSent() override {
        std::vector<std::string> reads;
        for (const auto& line : peer.commands()) {
            // The bank name is the three characters after " -db ", which is five long: in ".rd -db
            // tid" the match is at 3, so substr(8, 3) gives "tid". The whole log is searched,
            // including commands sent while connecting.
            if (const auto bank = line.find(" -db "); line.starts_with(".rd ") && bank != std::string::npos) {
                reads.push_back(line.substr(bank + 5, 3));
            }
        }
        return reads;
    }

    size_t restartsSent() override {
        // Three ".iv" commands after connecting give 2 restarts. With none the result stays 0,
        // since subtracting one from an unsigned zero would wrap to a huge number.
        size_t count = 0;
        for (size_t i = connectedCommands; i < peer.commands().size(); ++i) {
            count += peer.commands()[i].starts_with(".iv") ? 1 : 0;
        }
        // The first inventory is the one that found the tags.
        return count > 0 ? count - 1 : 0;
    }

    platform::Accessory accessory{.connectionId = 11,
                                  .name = "1128",
                                  .manufacturer = "TSL",
                                  .modelNumber = "1128",
                                  .serialNumber = "001",
                                  .protocolStrings = {"com.uk.tsl.rfid"}};
    std::shared_ptr<platform::SimulatedAccessoryStack> stack = std::make_shared<platform::SimulatedAccessoryStack>();
    peers::TslReaderPeer peer;
    std::shared_ptr<TSL1128Device> tsl;
    size_t connectedCommands = 0;
};

class KqvRig : public UhfRig {
public:
    // The name tells the driver its model: "KQV-..." or "KQB-...".
    explicit KqvRig(std::string readerName = "KQV-0042")
        : peer({{firstEpc, platform::Data::fromHex("E28011052000AAAA"), platform::Data::fromHex("1122334455667788")},
                {secondEpc, platform::Data::fromHex("E28011052000BBBB"), platform::Data::fromHex("8877665544332211")}},
               readerName),
          readerName_(std::move(readerName)) {
        rfcomm->addDevice(peer.device());
        platform::RfcommStack::setCurrent(rfcomm);
    }
    ~KqvRig() override {
        if (kqv) {
            kqv->disconnect(nullptr);
        }
        platform::testing::settle();
        kqv.reset();
        platform::testing::settle();
        DeviceManagerDelegate::setShared(nullptr);
        platform::RfcommStack::setCurrent(nullptr);
    }

    std::shared_ptr<Device> device() override { return kqv; }
    ReadingTidAndUserdataProtocol& reading() override { return *kqv; }
    std::string name() const override { return "KarvoKQV"; }

    void connect() override {
        auto transport = BtRfcommTransport::create(peer.device()->addressString());
        kqv = Device::make<KarvoKQVDevice>(readerName_, std::optional<std::string>(readerName_), transport);
        // Set before connectDevice(), so the whole connect already runs with this mode off.
        kqv->constantReadMode = false;
        connectDevice(kqv);
        connectedCommands = peer.received().size();
    }

    void inventory(bool constantReading) override {
        // Constant mode is switched on in both cases, and the wait makes sure the driver has taken
        // it on before the flag is turned back or the tags are reported.
        kqv->enableConstantMode(true, nullptr);
        ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return kqv->isConstantModeEnabled(); }));
        if (!constantReading) {
            // The reader goes on reporting while the driver takes constant
            // reading for off.
            Opener::off(*kqv);
        }
        // Moves the mark past the commands that switched constant mode on, so restartsSent() needs
        // no correction by one as in TslRig. It must come before reportTags(), because the driver
        // may answer the reports with commands of its own.
        connectedCommands = peer.commands().size();
        peer.reportTags();
    }

    std::vector<std::string> readsSent() override {
        std::vector<std::string> reads;
        for (const auto& command : peer.commands()) {
            // The first AVP carries the command code, so a packet without AVPs is passed over
            // before front() is touched. A read command adds one entry for each memory bank AVP in
            // it: word 2 is "tid", any other value counts as "usr".
            if (!command->avps.empty() && command->avps.front()->cmdCode() == AVPPacket::CommandCode::readTagData) {
                for (const auto& avp : command->avps) {
                    if (avp->packetType == AVPPacket::AttributeType::memoryBank) {
                        reads.emplace_back(avp->word() == 2 ? "tid" : "usr");
                    }
                }
            }
        }
        return reads;
    }

    size_t restartsSent() override {
        size_t count = 0;
        for (size_t i = connectedCommands; i < peer.commands().size(); ++i) {
            const auto& avps = peer.commands()[i]->avps;
            count += !avps.empty() && avps.front()->cmdCode() == AVPPacket::CommandCode::inventoryTag ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<platform::SimulatedRfcommStack> rfcomm = std::make_shared<platform::SimulatedRfcommStack>();
    peers::KqvReaderPeer peer;
    std::shared_ptr<KarvoKQVDevice> kqv;
    size_t connectedCommands = 0;

private:
    // Declared after peer, and members are initialised in declaration order, so the peer gets
    // readerName before it is moved from into this field.
    std::string readerName_;
    struct Opener : KarvoKQVDevice {
        // Naming the member through Opener meets the access rule for protected members, while the
        // pointer keeps the type of the class that declares it and so works on a plain
        // KarvoKQVDevice. No Opener object is ever made.
        static void off(KarvoKQVDevice& device) { (device.*(&Opener::setConstantModeEnabled))(false); }
    };
};

}  // namespace tovo::testing
