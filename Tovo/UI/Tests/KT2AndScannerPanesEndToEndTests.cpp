/*
 * Drives four device drivers from their options panes down to scripted peers: KT2, GQ3 and
 * SmartZ90 through pseudo-terminals, T71 through a simulated Bluetooth LE world. A test connects
 * the device, changes controls in the hosted pane, applies them and compares what the peer
 * received with what the device and pane now report. Readings travel the other way, from the peer
 * through the driver into the manager's post-scan queue and on to a shared observer. Delays pass
 * when a test advances the clock, while link traffic is awaited by running the main queue until a
 * condition holds. A link must close before its peer is destroyed.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/Cards/SimulatedCard.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Pexor/PexorBatchScannerPeer.hpp"
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"
#include "Tovo/Peers/Serial/SmartZ90Peer.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/UI/DeviceViewControllers/ContactlessCardsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KT2ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorGQ3ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorT71ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SmartZ90ViewController.hpp"

#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace kt2_and_scanner_panes_end_to_end_tests {
namespace {

using platform::Data;
using platform::testing::runMainQueueUntil;
using Parameter = KarvoKT2Device::ConfigParameter;
using ui_testing::choose;

// A device on its real link with its scripted peer, its options changed in a
// pane the host made for it; the manager's observer collects what the
// post-scan queue hands on.
class DriverPanesEndToEnd : public ui_testing::OptionsFixture {
protected:
    void SetUp() override {
        OptionsFixture::SetUp();
        // Registered before a device connects, because deliver() counts what this observer has
        // collected and would miss a scan handed on earlier.
        env.manager->addEventObserver(posted);
    }
    void TearDown() override {
        // The link goes first, while the base fixture still stands, since closing it means running
        // the main queue until the close is reported.
        disconnect();
        OptionsFixture::TearDown();
    }
    // A test whose peer lives in its body closes the link while the peer
    // still listens: a port whose other end went first closes by way of
    // its removal.
    void disconnect() {
        // Tests with a local peer call this at the end of their body and TearDown calls it again.
        // A null shown, left by the first call or by a connect that failed, makes it a no-op.
        if (shown) {
            bool closed = false;
            shown->disconnect([&](platform::Result<void>) { closed = true; });
            runMainQueueUntil([&] { return closed; });
            shown.reset();
        }
    }

    // Opens the link, then runs the device's connect sequence through its
    // start pause and the driver's set-up delay.
    bool connect(const std::shared_ptr<Transport>& link, const std::shared_ptr<Device>& device, double setupWait) {
        // An empty optional means no answer yet and a held error means the link refused, so the
        // check below covers both a timeout and a failure.
        std::optional<platform::Result<void>> opened;
        link->connect([&](platform::Result<void> result) { opened = std::move(result); });
        if (!runMainQueueUntil([&] { return opened.has_value(); }) || !*opened) {
            ADD_FAILURE() << "the link did not open";
            return false;
        }
        std::optional<platform::Result<void>> connected;
        device->connect([&](platform::Result<void> result) { connected = std::move(result); });
        advance(0.5);
        // KT2 passes its setupDelay here; T71, GQ3 and SmartZ90 pass 0.0 and get by with the half
        // second above.
        advance(setupWait);
        if (!runMainQueueUntil([&] { return connected.has_value(); }) || !*connected) {
            ADD_FAILURE() << "the device did not connect";
            return false;
        }
        // Set after success alone, so a device that failed to connect is never handed to
        // disconnect().
        shown = device;
        env.list->devices.push_back(device);
        return true;
    }
    // The next `count` scans out of the queue, which hands them on at its
    // next tick (a test that advanced the clock may have passed one).
    std::vector<std::string> deliver(size_t count) {
        // A scan is counted wherever it stands, waiting in the queue or already posted, so it does
        // not matter whether a tick has passed. With count 1 the wait ends at 1 + 0 as well as at
        // 0 + 1. The sum must match exactly: a surplus scan makes the wait fail.
        auto queue = env.manager->scanQueue();
        EXPECT_TRUE(runMainQueueUntil([&] { return queue->pendingCount() + posted->texts.size() == count; }))
            << queue->pendingCount();
        // One queue tick moves what is still pending to the observer.
        advance(0.1);
        auto texts = posted->texts;
        // Emptied so that the next call counts from zero; otherwise a second deliver(1) in the
        // same test would be met by the old scan.
        posted->texts.clear();
        return texts;
    }
    std::shared_ptr<ui_testing::PostedScans> posted = std::make_shared<ui_testing::PostedScans>();
    // The device whose link is open, null before connect() succeeds and after disconnect().
    std::shared_ptr<Device> shown;
};

// KT2 over a pseudo-terminal.

class DriverPanesEndToEndKT2 : public DriverPanesEndToEnd {
protected:
    void SetUp() override {
        DriverPanesEndToEnd::SetUp();
        // In place before the connect sequence runs, so that the shared keychain is the very store
        // from which the peer took its master key.
        platform::Keychain::setShared(keychain);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // details and pane without checking them.
        ASSERT_TRUE(connect(link, reader, KarvoKT2Device::setupDelay));
        details = host(reader);
        pane = OptionsFixture::pane<KT2ViewController>(*details);
        ASSERT_NE(pane, nullptr);
    }
    void TearDown() override {
        // The pane's window goes before the link closes, so no control is left watching a device
        // that is being disconnected. The pane pointer is borrowed from it and must not be used
        // afterwards.
        details.reset();
        DriverPanesEndToEnd::TearDown();
        platform::Keychain::setShared(nullptr);
    }

    // The order of these members matters, as they are initialised from top to bottom: the peer
    // needs the keychain for its key, the link needs the peer's port path and the reader needs the
    // link. Destruction runs backwards, so the peer outlives the link.
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer{kt2::KT2SecureSession::masterKey(*keychain)};
    std::shared_ptr<SerialPortTransport> link = SerialPortTransport::create(peer.slavePath());
    std::shared_ptr<KarvoKT2Device> reader = Device::make<KarvoKT2Device>("KT2-E2E", std::nullopt, link);
    std::unique_ptr<DeviceDetailsViewController> details;
    KT2ViewController* pane = nullptr;
};

TEST_F(DriverPanesEndToEndKT2, ApplyChangesTheCardNumbersFormatAndTheReaderPostsTheNextCardInIt) {
    auto card = peers::SimulatedCard::mifareClassic1k(Data{0x04, 0xA1, 0xB2, 0xC3});
    card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
    peer.place(card);
    // With the default format the four UID bytes come out as upper-case hex without separators.
    EXPECT_EQ(deliver(1), std::vector<std::string>{"04A1B2C3"});
    peer.takeAway();
    // The reader refuses a card too soon after the last one left.
    ASSERT_TRUE(runMainQueueUntil([&] { return !reader->isTagPresented; }));
    advance(1.0);

    choose(pane->csnPostButton(), "DEC");
    ASSERT_TRUE(details->applyButton()->isDefault());
    details->applyButton()->click();
    settle();
    // No alert and no remaining change mean that the apply went through and the pane's controls
    // agree with the device again.
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_EQ(reader->credentialOutputFormat, ScanDataFormat::dec);
    ASSERT_EQ(stored().size(), 1u);
    // The saved options hold the format as a number, and DEC is stored as 3.
    EXPECT_EQ(stored()[0].at("csnOutputFormat").asInt(), std::optional<int64_t>(3));

    peer.place(card);
    // The same UID is now read as one big-endian number: 0x04A1B2C3 = 4 * 16777216 + 161 * 65536 +
    // 178 * 256 + 195 = 77705923.
    EXPECT_EQ(deliver(1), std::vector<std::string>{"77705923"});
}

TEST_F(DriverPanesEndToEndKT2, TheSheetReadsTheReaderAndWritesItsNineRecords) {
    // The connect sequence has already sent codes to the peer, so the test counts from here.
    const auto before = peer.received().size();
    pane->contactlessCardsButton()->click();
    auto* sheet = pane->contactlessCardsSheet();
    ASSERT_NE(sheet, nullptr);
    advance(ContactlessCardsViewController::readDelay);
    // Nine more codes are the sheet's read, one for each technology. Waiting for the sheet's
    // message to go as well ensures that the answers have been taken in before the boxes are
    // checked.
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.received().size() == before + 9 && sheets(sheet).empty(); }));
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        EXPECT_FALSE(sheet->checkBox(static_cast<Parameter>(raw))->isChecked());
        // Ticks all boxes but FeliCa, so the write carries both values and a swapped or constant
        // flag would show.
        sheet->checkBox(static_cast<Parameter>(raw))->setChecked(raw != static_cast<int>(Parameter::felica));
    }
    sheet->writeButton()->click();
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.resetCount() == 1 && !sheet->isVisible(); }));
    const auto& received = peer.received();
    // Skips the earlier codes and the nine reads. The nine records run from 16 to 24, except that
    // the sixth is 31 instead of 21, in line with the one box left unticked; 15 and 14 follow
    // them.
    EXPECT_EQ(std::vector<int>(received.begin() + static_cast<long>(before) + 9, received.end()),
              (std::vector<int>{16, 17, 18, 19, 20, 31, 22, 23, 24, 15, 14}));
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        const auto parameter = static_cast<Parameter>(raw);
        const auto bytes = kt2::technologyBytes(parameter);
        // Asks the peer for its own state, which shows that the records took effect there and were
        // not merely sent.
        EXPECT_EQ(peer.technologyEnabled(bytes.x, bytes.y), parameter != Parameter::felica)
            << kt2::description(parameter);
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(details->isDeviceOptionChanged()) << "the technologies are no option of the pane";
}

// T71 over the simulated Bluetooth LE stack.

class DriverPanesEndToEndT71 : public DriverPanesEndToEnd {
protected:
    void SetUp() override {
        DriverPanesEndToEnd::SetUp();
        // The simulated world must be current before the central is made, because linkTo() looks
        // the peer's device up through that central.
        platform::BleStack::setCurrent(world);
        central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        settle();
    }
    void TearDown() override {
        // The base closes the link while the central and the simulated stack are still there.
        // After that the shared central is replaced, the stack is withdrawn and the last settle()
        // runs what this has queued, so nothing leaks into the next test.
        DriverPanesEndToEnd::TearDown();
        central.reset();
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::BleStack::setCurrent(nullptr);
        settle();
    }
    // The peripheral connected as the transport factory connects it.
    std::shared_ptr<PexorT71Transport> linkTo(const platform::SimulatedDevice& peripheral) {
        auto found = central->retrievePeripherals({peripheral.identifier()});
        if (found.size() != 1) {
            ADD_FAILURE() << "no peripheral";
            return nullptr;
        }
        // The transport is built on a peripheral that is already connected; the fixture's
        // connect() opens the link on top of it afterwards.
        bool connected = false;
        found.front()->connect(5.0, [&](platform::Result<void> outcome) {
            EXPECT_TRUE(outcome.has_value());
            connected = true;
        });
        EXPECT_TRUE(runMainQueueUntil([&] { return connected; }));
        return BLETransport::create<PexorT71Transport>(found.front());
    }

    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
    std::shared_ptr<kx::Central> central;
};

TEST_F(DriverPanesEndToEndT71, YesToBatchModeSendsItAndDownloadedReadingsKeepTheirTimeStamps) {
    peers::PexorBatchScannerPeer peer(world);
    auto link = linkTo(*peer.device());
    ASSERT_TRUE(link);
    auto scanner = Device::make<PexorT71Device>("T71-E2E", std::nullopt, link);
    ASSERT_TRUE(connect(link, scanner, 0.0));
    // Connecting alone sends four commands, so whatever the pane causes starts at index 4.
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 4; }));
    EXPECT_EQ(peer.commands().back(), "]DTMD") << "the defaults applied on connect";

    auto details = host(scanner);
    auto* pane = OptionsFixture::pane<PexorT71ViewController>(*details);
    ASSERT_NE(pane, nullptr);
    pane->downloadScansOnConnectButton()->click();
    // Choosing to download scans asks for confirmation first, and the answer Yes is what brings
    // the two batch commands.
    ASSERT_EQ(alerts.size(), 1u);
    press(alerts[0], "Yes");
    details->applyButton()->click();
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 6; }));
    EXPECT_EQ(std::vector<std::string>(peer.commands().begin() + 4, peer.commands().end()),
              (std::vector<std::string>{"]DTME+P", "]DTME+Q"}));
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_TRUE(scanner->keepBatchTimestamp);

    peer.stored.push_back({"ITEM-1", "2024-01-02 03:04:05"});
    std::optional<platform::Result<void>> downloaded;
    scanner->readScansFromDeviceMemory([&](platform::Result<void> result) { downloaded = std::move(result); });
    // The seventh command is the download request; the completion is awaited separately, as it
    // comes after the peer's answer.
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 7; }));
    ASSERT_TRUE(runMainQueueUntil([&] { return downloaded.has_value(); }));
    EXPECT_TRUE(*downloaded);
    // A stored reading is posted with its time stamp after a comma, because keepBatchTimestamp was
    // switched on along with batch mode.
    EXPECT_EQ(deliver(1), std::vector<std::string>{"ITEM-1, 2024-01-02 03:04:05"});

    // A live reading carries no time stamp and is posted bare, even with keepBatchTimestamp on.
    peer.sendFrame("LIVE");
    EXPECT_EQ(deliver(1), std::vector<std::string>{"LIVE"});
    // The peer is local to this test, so the link has to close before the body ends.
    disconnect();
}

// GQ3 over a pseudo-terminal.

TEST_F(DriverPanesEndToEnd, GQ3ApplySwitchesConstantReadAndTheNextReadingDecodesInTheChosenEncoding) {
    peers::PexorTriggerScannerPeer peer;
    auto link = SerialPortTransport::create(peer.slavePath());
    auto scanner = Device::make<PexorGQ3Device>("GQ3-E2E", std::nullopt, link);
    ASSERT_TRUE(connect(link, scanner, 0.0));
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 4; }));

    // The reading is the single byte E9 between the STX (02) and ETX (03) control characters.
    peer.send(Data::fromHex("02E903"));
    EXPECT_EQ(deliver(1), std::vector<std::string>{"Data encoding issue"}) << "E9 alone is no UTF-8";

    auto details = host(scanner);
    auto* pane = OptionsFixture::pane<PexorGQ3ViewController>(*details);
    ASSERT_NE(pane, nullptr);
    choose(pane->encodingPopup(), "Windows-1252");
    pane->constantReadMode()->click();
    details->applyButton()->click();
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 6; }));
    // One local copy supplies both iterators, so they are sure to belong to the same vector.
    const auto commands = peer.commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 4, commands.end()), (std::vector<std::string>{"S1YM", "Z"}));
    EXPECT_FALSE(details->isDeviceOptionChanged());

    peer.send(Data::fromHex("02E903"));
    // The same three bytes as before now decode: E9 is U+00E9 in Windows-1252, which UTF-8 writes
    // as C3 A9.
    EXPECT_EQ(deliver(1), std::vector<std::string>{"\xC3\xA9"});
    disconnect();
}

// SmartZ90 over a pseudo-terminal.

TEST_F(DriverPanesEndToEnd, SmartZ90ApplySwitchesConstantReadOffAndReadingsStillArrive) {
    peers::SmartZ90Peer peer;
    auto link = SerialPortTransport::create(peer.slavePath());
    auto reader = Device::make<SmartZ90Device>("Z90-E2E", std::nullopt, link);
    ASSERT_TRUE(connect(link, reader, 0.0));
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 2; }));
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"WC", "W7"})) << "constant read on by default";

    auto details = host(reader);
    auto* pane = OptionsFixture::pane<SmartZ90ViewController>(*details);
    ASSERT_NE(pane, nullptr);
    // The button must start out checked, or the click below would switch constant read on instead
    // of off.
    ASSERT_TRUE(pane->constantReadButton()->isChecked());
    pane->constantReadButton()->click();
    details->applyButton()->click();
    ASSERT_TRUE(runMainQueueUntil([&] { return peer.commands().size() == 3; }));
    EXPECT_EQ(peer.commands().back(), "W8");
    // The peer can see the command before the driver has updated its own flag, so the flag needs a
    // wait of its own.
    ASSERT_TRUE(runMainQueueUntil([&] { return !reader->isConstantModeEnabled(); }));
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(details->isDeviceOptionChanged());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("constantReadMode").asBool(), std::optional<bool>(false));

    // Turning constant read off must not stop the driver from listening: a line the peer sends
    // still reaches the queue.
    peer.typeLine("Z90-READING");
    EXPECT_EQ(deliver(1), std::vector<std::string>{"Z90-READING"});
    disconnect();
}

}  // namespace
}  // namespace kt2_and_scanner_panes_end_to_end_tests
}  // namespace tovo
