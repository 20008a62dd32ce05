/*
 * Connects reader drivers to scripted peers over simulated Bluetooth and accessory stacks and
 * checks that options applied in a pane reach both the reader and the next posted scan. A test
 * makes its peer, then the link and the driver, and hands the driver to connect(). It then opens
 * the pane, changes controls, calls pressApply() and compares the commands the peer received.
 * Finally a read is made and the text collected by the observer is checked. The stacks and the
 * central are process-wide, so SetUp() installs them and TearDown() takes them away in a fixed
 * order.
 */
#include "Tovo/UI/Tests/ReaderPanesFixture.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Transports/WQ5NfcNordicTransport.hpp"
#include "Tovo/Sources/Transports/WQ5UltraNordicTransport.hpp"
#include "Tovo/UI/DeviceViewControllers/CipherLab1800ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/Tsl1128ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5NfcViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5UltraViewController.hpp"
#include "Tovo/UI/TimeInSeconds.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <algorithm>

namespace tovo {
namespace reader_option_panes_end_to_end_tests {
namespace {

namespace dt = platform::testing;
using platform::Data;

// Has letters in upper case, so that posting it in lower case gives a different text.
constexpr const char* readerPanesEpc = "E2003412AABBCCDD0000ABCD";

// The EPC as HEX (lowercase) posts it.
std::string lowercaseEpc() {
    std::string lower = readerPanesEpc;
    // The character goes in as unsigned because std::tolower is undefined for negative values.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A reader driver on its real link to its scripted peer, its options set in
// the host the main window builds, Apply pressed; the scans the post-scan
// queue hands on are kept.
class ReaderOptionPanesEndToEndTest : public ui_testing::ReaderPanesFixture {
protected:
    struct PostedScans : EventsObserver {
        void handleSerialDeviceManager(const Event& event) override {
            // Other kinds of event are ignored. A scan without data is kept as an empty text, so
            // it still counts in scansPosted().
            if (event.kind == Event::Kind::recieved && event.scan) {
                data.push_back(event.scan->data().value_or(""));
            }
        }
        std::vector<std::string> data;
    };

    void SetUp() override {
        ReaderPanesFixture::SetUp();
        // The simulated world is put in place before the central is made, so the central is never
        // set up without it.
        platform::BleStack::setCurrent(world);
        central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        env.manager->addEventObserver(posted);
        settle();
    }
    void TearDown() override {
        // The host goes first, since its panes work on the device that is released below.
        details.reset();
        // The device lets go of its link while the peer still answers.
        if (shown) {
            bool closed = false;
            shown->disconnect([&](platform::Result<void>) { closed = true; });
            stepUntil([&] { return closed; });
        }
        // The list and shown both hold the device. Both let go of it before the peers at the other
        // end are destroyed.
        env.list->devices.clear();
        shown.reset();
        settle();
        // Set only by the TSL test, which is also the only one to replace the accessory stack, so
        // only then is that stack taken back.
        if (tslPeer) {
            tslPeer->detach();
            tslPeer.reset();
            platform::AccessoryStack::setCurrent(nullptr);
            platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
            accessories.reset();
        }
        wq5Peer.reset();
        cipherPeer.reset();
        settle();
        central.reset();
        // Clears the shared central and then the stack, so the next test does not start on this
        // one's world.
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::BleStack::setCurrent(nullptr);
        ReaderPanesFixture::TearDown();
    }

    // Links write on the thread pool: the clock moves on only once they are
    // done, so that no reply times out on a busy machine.
    bool stepUntil(const std::function<bool()>& condition) {
        // At most 400 steps of 0.05 s, which is 20 s on the test clock. The condition is checked
        // before the clock moves, so one that already holds costs no time.
        for (int step = 0; step < 400; ++step) {
            dt::settle();
            if (condition()) {
                return true;
            }
            clock.advance(0.05);
        }
        return false;
    }

    std::shared_ptr<kx::Peripheral> connectedPeripheral(const platform::SimulatedDevice& device) {
        // Looks the peripheral up by its identifier, without a scan. Anything but exactly one
        // match adds a failure and gives null.
        auto found = central->retrievePeripherals({device.identifier()});
        if (found.size() != 1u) {
            ADD_FAILURE() << "the peripheral is not known";
            return nullptr;
        }
        bool connected = false;
        found.front()->connect(5.0, [&](platform::Result<void>) { connected = true; });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return connected; }));
        return found.front();
    }

    // Opens the link, connects the driver as the device list does and lists
    // it as connected.
    void connect(const std::shared_ptr<Device>& device) {
        // The link is connected first and the driver second; each step has its own result. A
        // failed ASSERT leaves only this function, which is why the tests ask HasFatalFailure()
        // after the call.
        std::optional<platform::Result<void>> linked;
        device->transport()->connect([&](platform::Result<void> result) { linked = result; });
        ASSERT_TRUE(stepUntil([&] { return linked.has_value(); }));
        ASSERT_TRUE(linked->has_value()) << linked->error().description();
        std::optional<platform::Result<void>> result;
        device->connect([&](platform::Result<void> outcome) { result = outcome; });
        ASSERT_TRUE(stepUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value()) << result->error().description();
        ASSERT_EQ(device->state(), ConnectionState::connected);
        // Set only when both steps have succeeded, so TearDown() disconnects only a connected
        // device.
        shown = device;
        env.list->devices.push_back(device);
    }

    // Apply pressed; true once the device reported back.
    bool pressApply() {
        if (!details->applyButton()->isDefault()) {
            // Does not end the function: the click still follows, and the result tells how it
            // went.
            ADD_FAILURE() << "nothing to apply";
        }
        QTest::mouseClick(details->applyButton(), Qt::LeftButton);
        // Waits for both signs of a finished Apply: no change is pending and no sheet is left open
        // on the host. False when that has not happened after the 20 s of stepUntil().
        return stepUntil([&] { return !details->isDeviceOptionChanged() && sheets(details.get()).empty(); });
    }

    bool scansPosted(size_t count) {
        // Satisfied by more scans than asked for, so the tests compare the contents afterwards.
        return stepUntil([&] { return posted->data.size() >= count; });
    }

    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
    std::shared_ptr<kx::Central> central;
    std::shared_ptr<PostedScans> posted = std::make_shared<PostedScans>();
    std::shared_ptr<Device> shown;
    // Each test makes just the peer it needs; the others stay null.
    std::unique_ptr<peers::WQ5ReaderPeer> wq5Peer;
    std::unique_ptr<peers::CipherLabReaderPeer> cipherPeer;
    std::unique_ptr<peers::TslReaderPeer> tslPeer;
    std::shared_ptr<platform::SimulatedAccessoryStack> accessories;
};

TEST_F(ReaderOptionPanesEndToEndTest, WQ5UltraApplySendsThePowerLineAndTheNextReadPostsLowercase) {
    wq5Peer = std::make_unique<peers::WQ5ReaderPeer>(
        world, peers::WQ5ModulePeer::ultraLayout("WQ-0001"),
        std::vector{peers::WQ5ReaderPeer::uhfTag("3000", readerPanesEpc, Data::fromHex("E28011052000AAAA"),
                                                 Data::fromHex("11223344"))});
    auto& peer = *wq5Peer;
    auto link = BLETransport::create<WQ5UltraNordicTransport>(connectedPeripheral(*peer.device()));
    auto reader = Device::make<PexorUltraWQ5Device>("WQ-0001", "WQ-0001", link);
    connect(reader);
    if (HasFatalFailure()) {
        return;
    }
    // The power is sent as 19 minus its value: 19 - 10 = 9 gives the 09 in this line. It must have
    // been sent exactly once so far.
    ASSERT_TRUE(std::ranges::count(peer.readerLines(), std::string("$:0A001F0900")) == 1) << "power 10 on connect";
    auto* own = open<WQ5UltraViewController>(shown);
    own->powerSlider()->setValue(15);
    choose(own->epcPostButton(), "HEX (lowercase)");
    // Marks the end of the lines sent while connecting, so that only those sent by Apply are
    // looked at.
    const size_t before = peer.readerLines().size();
    ASSERT_TRUE(pressApply());
    EXPECT_TRUE(alerts.empty());
    const std::vector<std::string> sent(peer.readerLines().begin() + static_cast<std::ptrdiff_t>(before),
                                        peer.readerLines().end());
    ASSERT_FALSE(sent.empty());
    // Only the last line is compared, so Apply may send others before it. 19 - 15 = 4 gives the
    // 04.
    EXPECT_EQ(sent.back(), "$:0A001F0400") << "19 - 15";
    EXPECT_EQ(reader->outputPower(), 15);
    ASSERT_FALSE(stored().empty());
    EXPECT_EQ(stored().back().at("outputPower").asInt(), std::optional<int64_t>(15));

    peer.pressButton();
    ASSERT_TRUE(scansPosted(1));
    // The same scan shows that the format chosen in the pane took effect, not only the power.
    EXPECT_EQ(posted->data, std::vector<std::string>{lowercaseEpc()});
    EXPECT_EQ(env.manager->scanQueue()->pendingCount(), 0u);
}

TEST_F(ReaderOptionPanesEndToEndTest, WQ5NfcApplyOfNdefDirectSendsItsLinesAndTheNextReadPostsTheText) {
    // The tag has an identifier, memory data and the text "hello", so the posted scan tells which
    // of them was read.
    wq5Peer = std::make_unique<peers::WQ5ReaderPeer>(
        world, peers::WQ5ModulePeer::nfcLayout("PNF-0001"),
        std::vector{peers::WQ5ReaderPeer::nfcTag("E004010012345678", Data::fromHex("11223344"), "hello")});
    auto& peer = *wq5Peer;
    auto link = BLETransport::create<WQ5NfcNordicTransport>(connectedPeripheral(*peer.device()));
    connect(Device::make<PexorNfcWQ5Device>("PNF-0001", "PNF-0001", link));
    if (HasFatalFailure()) {
        return;
    }
    auto* own = open<WQ5NfcViewController>(shown);
    own->ndefDirectDataButton()->click();
    const size_t before = peer.readerLines().size();
    ASSERT_TRUE(pressApply());
    const std::vector<std::string> sent(peer.readerLines().begin() + static_cast<std::ptrdiff_t>(before),
                                        peer.readerLines().end());
    // The whole list is compared, so a missing, extra or reordered line fails the test.
    EXPECT_EQ(sent, (std::vector<std::string>{"$:12000E020079000606", "$:0A002EFD02", "$:0A000D01E0", "$:0A002F0100",
                                              "$:08000F03"}));
    // The peer has taken the lines in and changed its own format, which decides what its next read
    // sends.
    EXPECT_EQ(peer.format, peers::WQ5ReaderPeer::ndefDirectFormat);
    peer.pressButton();
    ASSERT_TRUE(scansPosted(1));
    EXPECT_EQ(posted->data, std::vector<std::string>{"hello"});
}

TEST_F(ReaderOptionPanesEndToEndTest, TslApplySendsTheInventoryAtTheNewPowerAndPostsLowercase) {
    platform::Accessory accessory{.connectionId = 11,
                                  .name = "1128",
                                  .manufacturer = "TSL",
                                  .modelNumber = "1128",
                                  .serialNumber = "001",
                                  .protocolStrings = {"com.uk.tsl.rfid"}};
    accessories = std::make_shared<platform::SimulatedAccessoryStack>();
    const auto& stack = accessories;
    stack->attach(accessory);
    platform::AccessoryStack::setCurrent(stack);
    platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.uk.tsl.rfid"});
    tslPeer = std::make_unique<peers::TslReaderPeer>(std::vector<peers::TslReaderPeer::Tag>{
        {readerPanesEpc, "E28011052000AAAA", "1122334455667788", "-55"}});
    auto transport = MFiTransport::create(accessory);
    ASSERT_TRUE(transport);
    // The peer has to sit at the other end before connect(), because the driver waits for its
    // answers while it sets itself up.
    tslPeer->attach(stack->farEnd(accessory.connectionId));
    connect(Device::make<TSL1128Device>("1128-001", std::optional<std::string>("karvo 1128"), transport));
    if (HasFatalFailure()) {
        return;
    }
    auto* own = open<Tsl1128ViewController>(shown);
    own->powerSlider()->setValue(25);
    // With constant reading on, a scan arrives after Apply without a button press, so the test
    // simply waits for one.
    own->constantReadButton()->click();
    choose(own->epcPostButton(), "HEX (lowercase)");
    ASSERT_TRUE(pressApply());
    const auto& commands = tslPeer->commands();
    // Searched for among all commands rather than expected last, since others may follow it. The
    // 25 of the slider appears as -o25.
    EXPECT_NE(std::ranges::find(commands, std::string(".iv -x -o25 -sa3 -qss0 -qlnsl -ron")), commands.end());
    ASSERT_TRUE(scansPosted(1));
    // Only the first scan is compared, as constant reading may post more.
    EXPECT_EQ(posted->data.front(), lowercaseEpc());
    EXPECT_EQ(stored().back().at("outputPower").asInt(), std::optional<int64_t>(25));
    // Ends the constant reading before TearDown() disconnects.
    shown->enableConstantMode(false, nullptr);
}

TEST_F(ReaderOptionPanesEndToEndTest, CipherLabApplySendsItsLinesAndTheReadPostsTheNewFormat) {
    cipherPeer = std::make_unique<peers::CipherLabReaderPeer>(
        world, "CipherLab 1862", std::vector<peers::CipherLabReaderPeer::Tag>{{readerPanesEpc, "AAAA"}});
    auto& peer = *cipherPeer;
    // Set before connecting, because the driver takes its name from this line: the name checked
    // below is the part after "MODEL: ".
    peer.identity[1] = "MODEL: 1862-UHF";
    auto link = BLETransport::create<CipherLab1800Transport>(connectedPeripheral(*peer.device()));
    connect(Device::make<CipherLab1800Device>("CL-1", std::optional<std::string>("CipherLab 1862"), link));
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(shown->name(), "1862-UHF");
    auto* own = open<CipherLab1800ViewController>(shown);
    own->powerSlider()->setValue(12);
    // 600 seconds is ten minutes. The reader gets the number in seconds, as #@sys_tpoff=600.
    TimeInSeconds::setSecondsOfDay(*own->autoOffPicker(), 600);
    own->constantReadButton()->click();
    choose(own->csnPostButton(), "HEX (lowercase)");
    const size_t before = peer.commands().size();
    ASSERT_TRUE(pressApply());
    // Kept in a local so that both iterators below belong to the same sequence.
    const auto commands = peer.commands();
    const std::vector<std::string> sent(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end());
    // Apply sends the full set of lines in this order. The slider's 12 shows up in #@rf_plv=12.
    EXPECT_EQ(sent, (std::vector<std::string>{"#@dat_rfseq=3,0,0,0,0\r", "#@dat_fmt=1\r", "#@rf_plv=12\r",
                                              "#@dat_pfxidx=6\r", "#@dat_rfsprh=0,00,00,00,00\r", "#@sys_memen=0\r",
                                              "#@dat_seq=3,0,0\r", "#@sys_tpoff=600\r", "#@rf_scan=7\r"}));
    peer.readTags();
    ASSERT_TRUE(scansPosted(1));
    EXPECT_EQ(posted->data, std::vector<std::string>{lowercaseEpc()});
}

}  // namespace
}  // namespace reader_option_panes_end_to_end_tests
}  // namespace tovo
