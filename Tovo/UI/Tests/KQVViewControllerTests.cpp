/*
 * Exercises the options pane for KQV, KQB and Wex readers: what its controls show for the options
 * a reader holds, what applying writes back, and when it alerts or shows a message. In the hosted
 * tests a reader is given its options first, then put in a host, and the test works the pane the
 * host made. Control changes stay in the pane until an update copies them to the reader, so the
 * checks compare pane, reader, host button and saved records separately. Other tests use a bare
 * pane to cover a missing reader or a device of another class. The last fixture runs the same pane
 * against a scripted peer over simulated RFCOMM, from connecting to posted scans.
 */
#include "Tovo/UI/Tests/OptionTableTestSupport.hpp"

#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/UI/DeviceViewControllers/KQVViewController.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace tovo {
namespace kqv_view_controller_tests {
namespace {

class KQVViewControllerTest : public ui_testing::OptionTableFixture {
protected:
    // A KQV ("kqv-"), KQB ("kqb-") or Wex reader in its host.
    KQVViewController* open(const std::string& name, const std::function<void(KarvoKQVDevice&)>& prepare = {}) {
        // Kept in a member so that a test can compare the reader's own values with those in the
        // pane.
        shown = reader<KarvoKQVDevice>(name);
        // Options are set before the reader is hosted, so the pane loads them as its starting
        // state. Setting them afterwards would make them look like a difference between pane and
        // reader.
        if (prepare) {
            prepare(*shown);
        }
        details = host(shown);
        details->show();
        settle();
        return pane<KQVViewController>(*details);
    }

    std::shared_ptr<KarvoKQVDevice> shown;
    // Declared after the reader, so it is destroyed first and the host is gone before the fixture
    // drops its own hold on the reader.
    std::unique_ptr<DeviceDetailsViewController> details;
};

struct KQVPowerCase {
    const char* name;
    const char* deviceName;  // empty: no reader
    int percent;
    const char* text;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name
// instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const KQVPowerCase& c) {
    return out << c.name;
}

class KQVViewControllerPowerTextTest : public KQVViewControllerTest,
                                       public ::testing::WithParamInterface<KQVPowerCase> {};

// The Wex takes the host's default pane; the label is checked on the pane
// itself.
TEST_P(KQVViewControllerPowerTextTest, LabelsTheSliderWithPercentAndPower) {
    const auto& c = GetParam();
    KQVViewController alone;
    // The empty name picks a device whose type is karvoKQV but whose class is not KarvoKQVDevice.
    // This shows that the power figure depends on the driver object, not on the device type alone.
    alone.setDevice(*c.deviceName ? std::shared_ptr<Device>(reader<KarvoKQVDevice>(c.deviceName))
                                  : device(DeviceType::karvoKQV, "not a KQV driver"));
    alone.setupControls();
    alone.updateControls();
    // Moving the slider alone has to refresh the label; nothing is applied here.
    alone.powerSlider()->setValue(c.percent);
    EXPECT_EQ(alone.powerLabel()->text().toStdString(), c.text);
}

// The figure scales linearly with the percentage, by a factor that depends on the model: 5 per
// percent for KQV (80 gives 400, 1 gives 5), 15 for KQB (80 gives 1200) and 1.5 for Wex (80 gives
// 120). Without a KQV driver the figure is 0, while the percentage is still shown.
INSTANTIATE_TEST_SUITE_P(Cases, KQVViewControllerPowerTextTest,
                         ::testing::Values(KQVPowerCase{"KqvAt80Percent", "KQV-0042", 80, "80% (400 dBm)"},
                                           KQVPowerCase{"KqbAt80Percent", "KQB-0042", 80, "80% (1200 dBm)"},
                                           KQVPowerCase{"KqvAt1Percent", "KQV-0042", 1, "1% (5 dBm)"},
                                           KQVPowerCase{"WexAt80Percent", "Wex-0042", 80, "80% (120 dBm)"},
                                           KQVPowerCase{"AnotherDriverGivesNoPower", "", 80, "80% (0 dBm)"}),
                         [](const ::testing::TestParamInfo<KQVPowerCase>& info) { return std::string(info.param.name); });

TEST_F(KQVViewControllerTest, ShowsTheStoredPowerAndTakesTheSliderOnlyOnApply) {
    // 60 percent differs from the 80 set later, and gives 60 * 5 = 300 in the label.
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) { reader.setOutputPower(60); });
    EXPECT_EQ(kqv->powerSlider()->value(), 60);
    EXPECT_EQ(kqv->powerLabel()->text(), "60% (300 dBm)");
    EXPECT_FALSE(details->isDeviceOptionChanged());
    kqv->powerSlider()->setValue(80);
    // The reader still has its old value here, which proves that the slider does not write
    // through.
    EXPECT_EQ(shown->outputPower(), 60);
    // The host makes Apply its default button while the pane differs from the reader, so this
    // stands for "there are changes to apply".
    EXPECT_TRUE(details->applyButton()->isDefault());
    kqv->updateDevice();
    EXPECT_EQ(shown->outputPower(), 80);
}

struct KQVStoredPowerCase {
    const char* name;
    int slider;
    int64_t stored;
    // What the pane reports after the update, not before it.
    bool stillChanged;
};

std::ostream& operator<<(std::ostream& out, const KQVStoredPowerCase& c) {
    return out << c.name;
}

class KQVViewControllerStoredPowerTest : public KQVViewControllerTest,
                                         public ::testing::WithParamInterface<KQVStoredPowerCase> {};

TEST_P(KQVViewControllerStoredPowerTest, StoresThePowerWithin1To100) {
    const auto& c = GetParam();
    // Starts from 50, a value that no case uses, so each case really moves the slider and the
    // stored result cannot be a leftover.
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) { reader.setOutputPower(50); });
    kqv->powerSlider()->setValue(c.slider);
    kqv->updateDevice();
    EXPECT_EQ(shown->outputPower(), c.stored);
    // With the slider at 0 the reader stores 1 and the slider stays at 0, so 0 against 1 still
    // counts as a change. At 1 or 100 both sides agree and the change is gone.
    EXPECT_EQ(kqv->isDeviceOptionChanged(), c.stillChanged) << "the unlimited slider value is compared";
}

INSTANTIATE_TEST_SUITE_P(Cases, KQVViewControllerStoredPowerTest,
                         ::testing::Values(KQVStoredPowerCase{"ZeroIsStoredAsOne", 0, 1, true},
                                           KQVStoredPowerCase{"OneIsKept", 1, 1, false},
                                           KQVStoredPowerCase{"HundredIsKept", 100, 100, false}),
                         [](const ::testing::TestParamInfo<KQVStoredPowerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KQVViewControllerTest, TheKqbShowsItsAntennaPortsAndApplyWritesThem) {
    // Only port 2 is named here, yet the set read back below also holds port 0.
    auto* kqb = open("KQB-0042", [](KarvoKQVDevice& reader) { reader.setAntennas({2}); });
    EXPECT_FALSE(kqb->antennaView()->isHidden());
    EXPECT_FALSE(kqb->antennaButton(1)->isChecked());
    EXPECT_TRUE(kqb->antennaButton(2)->isChecked());
    // Clicks toggle: port 1 goes on and port 2 goes off, which turns {0, 2} into {0, 1}.
    kqb->antennaButton(1)->click();
    kqb->antennaButton(2)->click();
    EXPECT_TRUE(details->applyButton()->isDefault()) << "the boxes refresh the host";
    kqb->updateDevice();
    EXPECT_EQ(shown->antennas(), (std::set<int64_t>{0, 1}));
    EXPECT_FALSE(kqb->isDeviceOptionChanged());
    screenshot(*kqb, "KQV-KQB");
}

TEST_F(KQVViewControllerTest, OtherModelsHideTheAntennasAndApplyKeepsTheirStates) {
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) { reader.setAntennas({3}); });
    EXPECT_TRUE(kqv->antennaView()->isHidden());
    // The boxes are loaded even while their view is hidden. Applying reads them back, so unloaded
    // boxes would wipe the reader's antennas on a model that never shows them.
    EXPECT_TRUE(kqv->antennaButton(3)->isChecked());
    kqv->updateDevice();
    EXPECT_EQ(shown->antennas(), (std::set<int64_t>{0, 3}));
    screenshot(*kqv, "KQV");

    // Without a device the pane must still build its controls, and the antennas start out hidden.
    KQVViewController alone;
    alone.setupControls();
    EXPECT_TRUE(alone.antennaView()->isHidden()) << "without a reader";
}

TEST_F(KQVViewControllerTest, AnEpcFormatOutsideTheListShowsOffAndApplyWritesOff) {
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) {
        reader.epcOutputFormat = ScanDataFormat::ndef;
        reader.tidOutputFormat = ScanDataFormat::hexLowercase;
    });
    EXPECT_EQ(kqv->epcPostButton()->currentText(), "OFF");
    EXPECT_EQ(kqv->tidPostButton()->currentText(), "HEX (lowercase)");
    // The format lists leave out NDEF, which is why the stored value above has no entry to select.
    EXPECT_EQ(kqv->userdataPostButton()->findText("NDEF"), -1);
    // Showing OFF for a stored ndef is already a difference, so the pane counts as changed before
    // the user touches it, and applying replaces ndef with off.
    EXPECT_TRUE(kqv->isDeviceOptionChanged());
    kqv->updateDevice();
    EXPECT_EQ(shown->epcOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(shown->tidOutputFormat, ScanDataFormat::hexLowercase);
}

TEST_F(KQVViewControllerTest, ApplyWritesFormatsLengthsAndConstantReading) {
    auto* kqv = open("KQV-0042");
    choose(kqv->tidPostButton(), "DEC");
    kqv->setTidLength(24);
    choose(kqv->userdataPostButton(), "ASCII");
    kqv->setUserdataLength(8);
    // A click toggles the box, and the reader ends with constant reading off, so this test relies
    // on a new reader having it on.
    kqv->constantReadButton()->click();
    EXPECT_TRUE(details->applyButton()->isDefault());
    kqv->updateDevice();
    EXPECT_EQ(shown->tidOutputFormat, ScanDataFormat::dec);
    EXPECT_EQ(shown->tidLength, 24);
    EXPECT_EQ(shown->userdataOutputFormat, ScanDataFormat::ascii);
    EXPECT_EQ(shown->userdataLength, 8);
    EXPECT_FALSE(shown->constantReadMode);
    EXPECT_FALSE(kqv->isDeviceOptionChanged());
}

struct KQVLoadingCase {
    const char* name;
    ScanDataFormat epc, tid, userdata;
};

std::ostream& operator<<(std::ostream& out, const KQVLoadingCase& c) {
    return out << c.name;
}

class KQVViewControllerLoadingTest : public KQVViewControllerTest,
                                     public ::testing::WithParamInterface<KQVLoadingCase> {};

// Loading a device runs no posting check: no alert that would save options
// only looked at, no message while a later post is on.
TEST_P(KQVViewControllerLoadingTest, LoadsWithoutAlertMessageOrSave) {
    const auto& c = GetParam();
    // Turns on the warning that the alert test below relies on; with it off, an empty alert list
    // would prove little.
    env.manager->showWarningForOneDataType = true;
    auto* kqv = open("KQV-0042", [&](KarvoKQVDevice& reader) {
        reader.epcOutputFormat = c.epc;
        reader.tidOutputFormat = c.tid;
        reader.userdataOutputFormat = c.userdata;
        reader.tidLength = 12;
        reader.userdataLength = 20;
    });
    // Gives delayed work time to run, so that a late alert or message would be seen by the checks
    // below.
    advance(0.1);
    EXPECT_EQ(kqv->tidLength(), 12);
    EXPECT_EQ(kqv->userdataLength(), 20);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(alerts.empty()) << alerts.front().message();
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_TRUE(stored().empty());
    // A length field is usable exactly when its own format is not off, whatever the other two
    // formats are.
    EXPECT_EQ(kqv->tidLengthField()->isEnabled(), c.tid != ScanDataFormat::off);
    EXPECT_EQ(kqv->userdataLengthField()->isEnabled(), c.userdata != ScanDataFormat::off);
    EXPECT_FALSE(details->isDeviceOptionChanged());
    // Discarding loads the controls again, so it is held to the same rule as the first load.
    details->discardClicked();
    advance(0.1);
    EXPECT_TRUE(alerts.empty()) << "nor on Discard";
    EXPECT_TRUE(sheets(details.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KQVViewControllerLoadingTest,
    ::testing::Values(KQVLoadingCase{"EpcAndTidPosted", ScanDataFormat::hex, ScanDataFormat::hex, ScanDataFormat::off},
                      KQVLoadingCase{"OnlyTidPosted", ScanDataFormat::off, ScanDataFormat::hex, ScanDataFormat::off},
                      KQVLoadingCase{"OnlyUserdataPosted", ScanDataFormat::off, ScanDataFormat::off,
                                     ScanDataFormat::ascii},
                      KQVLoadingCase{"AllThreePosted", ScanDataFormat::hex, ScanDataFormat::dec, ScanDataFormat::hex}),
    [](const ::testing::TestParamInfo<KQVLoadingCase>& info) { return std::string(info.param.name); });

TEST_F(KQVViewControllerTest, TidBesideEpcAndUserdataAsksAndSetToOffSavesAtOnce) {
    env.manager->showWarningForOneDataType = true;
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) {
        reader.epcOutputFormat = ScanDataFormat::hex;
        reader.userdataOutputFormat = ScanDataFormat::hex;
    });
    ASSERT_TRUE(kqv->userdataLengthField()->isEnabled());
    // A choice made in the pane does run the posting check, unlike the same combination loaded
    // from a reader.
    choose(kqv->tidPostButton(), "HEX");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "EPC and Userdata post must be OFF to post TID data");
    EXPECT_EQ(alerts[0].details(), "Set EPC and Userdata post to OFF?");
    // Accepting switches the other two posts off and also writes and saves the options; the test
    // never calls updateDevice.
    press(alerts[0], "Set to Off");
    EXPECT_EQ(kqv->epcPostButton()->currentText(), "OFF");
    EXPECT_EQ(kqv->userdataPostButton()->currentText(), "OFF");
    EXPECT_FALSE(kqv->userdataLengthField()->isEnabled());
    EXPECT_TRUE(kqv->tidLengthField()->isEnabled());
    EXPECT_EQ(shown->epcOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(shown->tidOutputFormat, ScanDataFormat::hex);
    ASSERT_EQ(stored().size(), 1u);
    // The saved record holds formats as numbers: off is 0 and hex is 2.
    EXPECT_EQ(stored()[0].at("epcOutputFormat").asInt(), std::optional<int64_t>(0));
    EXPECT_EQ(stored()[0].at("tidOutputFormat").asInt(), std::optional<int64_t>(2));
    EXPECT_EQ(stored()[0].at("userdataOutputFormat").asInt(), std::optional<int64_t>(0));
    // The save brought pane and reader level, so nothing is left to apply.
    EXPECT_FALSE(details->applyButton()->isDefault());
}

TEST_F(KQVViewControllerTest, UserdataOffDisablesItsLengthAndAllOffAsksForAPost) {
    auto* kqv = open("KQV-0042", [](KarvoKQVDevice& reader) {
        // EPC is off from the start, so turning userdata off leaves no post on; the expected
        // message lists TID as off too.
        reader.epcOutputFormat = ScanDataFormat::off;
        reader.userdataOutputFormat = ScanDataFormat::hex;
    });
    ASSERT_TRUE(kqv->userdataLengthField()->isEnabled());
    choose(kqv->userdataPostButton(), "OFF");
    EXPECT_FALSE(kqv->userdataLengthField()->isEnabled());
    // Lets the message come up before the host's sheets are read. It is a sheet on the host, not
    // one of the alerts.
    settle();
    EXPECT_EQ(sheets(details.get()),
              std::vector<std::string>{"Select at least one value to post.\n\nUserdata, EPC and TID are OFF"});
    EXPECT_TRUE(alerts.empty());
}

TEST_F(KQVViewControllerTest, AnotherDriverIsLeftAlone) {
    // Same device type, but not a KarvoKQVDevice, so the pane has no reader options to compare or
    // write.
    auto other = device(DeviceType::karvoKQV, "not a KQV driver");
    other->scanDataPostFormat = ScanDataFormat::ascii;
    KQVViewController alone;
    alone.setDevice(other);
    alone.setupControls();
    alone.updateControls();
    // Changes a control on purpose: the pane must still report no change, and the update must
    // leave the device's format as it was.
    alone.epcPostButton()->setCurrentIndex(1);
    EXPECT_FALSE(alone.isDeviceOptionChanged());
    alone.updateDevice();
    EXPECT_EQ(other->scanDataPostFormat, ScanDataFormat::ascii);
    EXPECT_EQ(alone.viewHeight(), 232);
    EXPECT_EQ(alone.idDataName(), std::optional<std::string>("EPC"));
}


// End to end: the reader on its scripted peer over simulated RFCOMM, its
// pane made by the host.
class KQVViewControllerEndToEndTest : public KQVViewControllerTest {
protected:
    struct PostedScans : EventsObserver {
        void handleSerialDeviceManager(const Event& event) override {
            // Other event kinds, and events that carry no scan, are passed over, so the list holds
            // posted scans in order of arrival.
            if (event.kind == Event::Kind::recieved && event.scan) {
                scans.push_back(event.scan);
            }
        }
        std::vector<std::shared_ptr<Scan>> scans;
    };

    void SetUp() override {
        KQVViewControllerTest::SetUp();
        // The peer has to be on the simulated stack, and that stack made current, before connect()
        // opens a transport to its address.
        rfcomm->addDevice(peer.device());
        platform::RfcommStack::setCurrent(rfcomm);
    }
    void TearDown() override {
        // Taken down from the outside in: the host first, then the connection, then the references
        // to the reader.
        details.reset();
        if (shown) {
            shown->disconnect(nullptr);
        }
        // Runs what disconnecting has queued while the reader is still held.
        settle();
        shown.reset();
        // The device list holds the reader as well, since connect() adds it, so clearing the
        // member alone would not release it.
        env.list->devices.clear();
        settle();
        platform::RfcommStack::setCurrent(nullptr);
        KQVViewControllerTest::TearDown();
    }

    void connect() {
        // The link is opened first and the reader is connected over it afterwards, each step
        // waited for on the main queue. A failed ASSERT returns from this helper only, so the
        // calling test carries on with its own next check.
        auto transport = BtRfcommTransport::create(peer.device()->addressString());
        shown = Device::make<KarvoKQVDevice>("KQV-0042", std::optional<std::string>("KQV-0042"), transport);
        shown->setOutputPower(50);
        // The outer optional tells whether the callback has run, the inner result whether it
        // succeeded; hence the two separate assertions.
        std::optional<platform::Result<void>> linked;
        transport->connect([&](platform::Result<void> result) { linked = result; });
        ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return linked.has_value(); }));
        ASSERT_TRUE(linked->has_value()) << linked->error().description();
        std::optional<platform::Result<void>> connected;
        shown->connect([&](platform::Result<void> result) { connected = result; });
        advance(0.5);  // the pause before a device sets itself up
        ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return connected.has_value(); }));
        ASSERT_TRUE(connected->has_value()) << connected->error().description();
        // Reached only after both steps have succeeded, so the list never gets a reader that
        // failed to connect.
        env.list->devices.push_back(shown);
    }

    // The power values of the setPower commands the reader received.
    std::vector<uint32_t> powersSet() const {
        std::vector<uint32_t> powers;
        // Goes through the commands in the order received, so the result is a history: a power
        // sent twice would appear twice.
        for (const auto& command : peer.commands()) {
            for (const auto& avp : command->avps) {
                if (avp->packetType == AVPPacket::AttributeType::powerSet) {
                    powers.push_back(avp->dword());
                }
            }
        }
        return powers;
    }

    std::shared_ptr<platform::SimulatedRfcommStack> rfcomm = std::make_shared<platform::SimulatedRfcommStack>();
    // Two tags, each with its EPC as text and its TID and user data as bytes. They differ in the
    // last digits, so the scans can be told apart and their order checked.
    peers::KqvReaderPeer peer{{{"E2003412AABBCCDD00000001", platform::Data::fromHex("E28011052000AAAA"),
                                platform::Data::fromHex("1122334455667788")},
                               {"E2003412AABBCCDD00000002", platform::Data::fromHex("E28011052000BBBB"),
                                platform::Data::fromHex("8877665544332211")}}};
};

TEST_F(KQVViewControllerEndToEndTest, ApplySendsThePowerAndTheNextReadPostsInTheNewFormats) {
    auto posted = std::make_shared<PostedScans>();
    env.manager->addEventObserver(posted);
    connect();
    ASSERT_EQ(powersSet(), std::vector<uint32_t>{250}) << "50 % on connecting";
    details = host(shown);
    details->show();
    settle();
    auto* kqv = pane<KQVViewController>(*details);
    ASSERT_NE(kqv, nullptr);
    EXPECT_EQ(kqv->powerLabel()->text(), "50% (250 dBm)");

    kqv->powerSlider()->setValue(80);
    choose(kqv->epcPostButton(), "HEX (lowercase)");
    choose(kqv->tidPostButton(), "HEX");
    // Each scripted TID is 8 bytes long, and the scans checked below carry all 16 of its hex
    // digits.
    kqv->setTidLength(8);
    ASSERT_TRUE(details->applyButton()->isDefault());
    // Goes through the host's real button instead of updateDevice, so saving and sending to the
    // reader are covered too.
    QTest::mouseClick(details->applyButton(), Qt::LeftButton);
    // The host takes the highlight back once the reader has answered.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return !details->applyButton()->isDefault(); }));
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
    // Exactly one more power command: 80 * 5 = 400 after the 250 sent on connecting.
    EXPECT_EQ(powersSet(), (std::vector<uint32_t>{250, 400}));
    EXPECT_EQ(peer.power(), 400u);
    EXPECT_EQ(shown->outputPower(), 80);
    EXPECT_FALSE(details->isDeviceOptionChanged());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("outputPower").asInt(), std::optional<int64_t>(80));
    ASSERT_TRUE(peer.isInventoryRunning()) << "constant reading restarts";

    peer.reportTags();
    auto queue = env.manager->scanQueue();
    // Both tags must be in the queue before the scans are counted; the short advance after this
    // lets them reach the observer.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return queue->pendingCount() == 2; }));
    advance(0.1);
    ASSERT_EQ(posted->scans.size(), 2u);
    // The EPC was scripted in capitals and arrives in lower case, while the TID keeps its
    // capitals, so each format is applied to its own field.
    EXPECT_EQ(posted->scans[0]->data(), std::optional<std::string>("e2003412aabbccdd00000001"));
    EXPECT_EQ(posted->scans[0]->tid(), std::optional<std::string>("E28011052000AAAA"));
    EXPECT_EQ(posted->scans[1]->data(), std::optional<std::string>("e2003412aabbccdd00000002"));
    EXPECT_EQ(posted->scans[1]->tid(), std::optional<std::string>("E28011052000BBBB"));
}

}  // namespace
}  // namespace kqv_view_controller_tests
}  // namespace tovo
