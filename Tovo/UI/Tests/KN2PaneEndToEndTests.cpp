/*
 * Runs the KN2 pane against a simulated module, from the Bluetooth link up to the widgets. SetUp
 * creates the simulated world, the central and the module peer; connectReader() then links the
 * peripheral, opens the transport, connects the device and adds it to the manager's list.
 * showPane() needs that reader, so the tests connect first. One test follows a card from the peer
 * into the profile editor, the other follows a change in the pane back to the peer's masks.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2CredentialTypesViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditPacProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2PacsProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2ViewController.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tovo {
namespace kn2_pane_end_to_end_tests {
namespace {

using peers::KN2ModulePeer;

// A KN2 on its TWN4 link over the simulated Bluetooth LE stack, the module
// peer on the other side, shown in the options host of the real manager.
class KN2PaneEndToEndTest : public ui_testing::OptionsFixture {
protected:
    void SetUp() override {
        OptionsFixture::SetUp();
        // The simulated world is made current before the shared central is set up, and the peer
        // then joins the same world, so that the two can find each other.
        platform::BleStack::setCurrent(world);
        central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        settle();
        peer = std::make_unique<KN2ModulePeer>(world);
    }
    void TearDown() override {
        // The host goes first, while the reader it shows still exists. The reader is then
        // disconnected with the peer and central still alive, and the main queue runs until the
        // callback has answered.
        details.reset();
        if (reader && reader->transport()) {
            bool closed = false;
            reader->disconnect([&closed](platform::Result<void>) { closed = true; });
            platform::testing::runMainQueueUntil([&] { return closed; });
        }
        env.list->devices.clear();
        reader.reset();
        peer.reset();
        central.reset();
        // The shared central is replaced before the simulated stack is withdrawn.
        kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
        platform::BleStack::setCurrent(nullptr);
        OptionsFixture::TearDown();
    }

    // Connects the module as discovery and the device list would.
    bool connectReader() {
        auto found = central->retrievePeripherals({peer->device()->identifier()});
        if (found.size() != 1) {
            return false;
        }
        bool linked = false;
        found.front()->connect(5.0, [&linked](platform::Result<void> outcome) { linked = outcome.has_value(); });
        if (!platform::testing::runMainQueueUntil([&] { return linked; })) {
            return false;
        }
        auto transport = BLETransport::create<TWN4Transport>(found.front());
        std::optional<platform::Result<void>> opened;
        transport->connect([&opened](platform::Result<void> outcome) { opened = outcome; });
        // Two separate questions: has the callback come, and did it report success. The order
        // matters, because the optional may be read only once it holds a result.
        if (!platform::testing::runMainQueueUntil([&] { return opened.has_value(); }) || !*opened) {
            return false;
        }
        reader = Device::make<KarvoKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"), transport);
        std::optional<platform::Result<void>> connected;
        reader->connect([&connected](platform::Result<void> result) { connected = std::move(result); });
        advance(0.5);
        if (!platform::testing::runMainQueueUntil([&] { return connected.has_value(); }) || !*connected) {
            return false;
        }
        env.list->devices.push_back(reader);
        // The module must have received this command once before a test starts. The Apply test
        // relies on that baseline when it waits for a count of 2.
        return platform::testing::runMainQueueUntil([&] { return peer->commandCount("0502") == 1; });
    }

    KN2ViewController* showPane() {
        details = host(reader);
        details->show();
        settle();
        return pane<KN2ViewController>(*details);
    }

    // A 26-bit HID Prox card.
    void presentHidProxCard() {
        auto card = peers::SimulatedCard::memory(platform::Data::fromHex("01020304"), 0, 4);
        // Four bytes hold 32 bits, of which the bit count declares 26 to be the credential.
        card->credential = platform::Data::fromHex("00181C80");
        card->credentialBitCount = 26;
        peer->card = KN2ModulePeer::PresentedCard{0x49, card};
    }

    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
    std::shared_ptr<kx::Central> central;
    std::unique_ptr<KN2ModulePeer> peer;
    std::shared_ptr<KarvoKN2Device> reader;
    std::unique_ptr<DeviceDetailsViewController> details;
};

TEST_F(KN2PaneEndToEndTest, APresentedPacsCardSetsTheWizardsFormat) {
    ASSERT_TRUE(connectReader());
    auto* kn2Pane = showPane();
    ASSERT_TRUE(kn2Pane);
    kn2Pane->pacsProfilesButton()->click();
    auto* profiles = kn2Pane->pacProfilesViewController();
    profiles->wizardButton()->click();
    auto* editor = profiles->editor();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_FALSE(editor->profile());

    presentHidProxCard();
    advance(0.5);
    // Waits until the scan is in the manager's queue, which shows that it came through the whole
    // link; the short advance then lets the editor receive it.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return env.manager->scanQueue()->pendingCount() == 1; }));
    advance(0.1);
    ASSERT_TRUE(editor->profile());
    EXPECT_EQ(editor->profile()->format(), 26);
    EXPECT_EQ(editor->formatLabel()->text(), "PACS 26-bit");
    EXPECT_EQ(editor->scanValueField()->text(), "00181C80");
    editor->printedValueField()->setText("12345");
    editor->calculateButton()->click();
    // 00181C80 begins 00000000 00011000 00011100 1, and 12345 is 11000000111001 in binary. Those
    // 14 digits first match at bit 11, counted from 0 at the left, and end at bit 24, inside the
    // 26 bits.
    EXPECT_EQ(editor->startBitField()->text(), "11") << "12345 has no leading zeros, two bits into its window";
    EXPECT_EQ(editor->bitsCountField()->text(), "14");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
}

TEST_F(KN2PaneEndToEndTest, ApplyWithChangedCredentialTypesUploadsThemToTheModule) {
    ASSERT_TRUE(connectReader());
    ASSERT_EQ(peer->hfMask(), 0x6FFu);
    auto* kn2Pane = showPane();
    ASSERT_TRUE(kn2Pane);
    kn2Pane->credentialTypesButton()->click();
    auto* sheet = kn2Pane->credentialTypesViewController();
    sheet->quickSelect(KN2CredentialTypesViewController::lfOnly);
    sheet->dismissController();
    // Closing the sheet must be enough to light Apply; nothing has been sent to the module yet.
    ASSERT_TRUE(details->applyButton()->isDefault());

    QTest::mouseClick(details->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return peer->commandCount("0502") == 2; }));
    // 0x07FFFFFF has 27 bits set, one for each LF type, which agrees with the 27 types on the
    // reader below.
    EXPECT_EQ(peer->lfMask(), 0x07FFFFFFu);
    EXPECT_EQ(peer->hfMask(), 0u);
    // Lets the read and write timeout pass, so that an upload left unanswered would have time to
    // show up as an alert.
    advance(KarvoKN2Device::bleReadWriteTimeout);
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(details->isDeviceOptionChanged());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(reader->credentialTypes.size(), 27u);
}

}  // namespace
}  // namespace kn2_pane_end_to_end_tests
}  // namespace tovo
