/*
 * Hosts scanner drivers in the details view, clicks the boxes and pop-ups of their option panes,
 * and checks what reaches the driver and the store. Data takes two routes: updateDevice() on a
 * pane writes the controls to the driver directly, while save() on the host followed by settle()
 * also leaves a record in stored(). Going the other way, discardClicked() and updateControls()
 * load the driver's values back into the controls. A pane counts as changed while its controls
 * differ from its driver, and the host shows that by making Apply the default button. The last
 * suite runs the panes without a host, on a device they do not belong to.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ4Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorT79Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorGQ3ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/PexorT71ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SmartZ90ViewController.hpp"

#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace scanner_option_panes_tests {
namespace {

// Shared base for the scanner panes. It adds a typed driver factory and a picture helper to the
// options fixture.
class ScannerOptionPanesTest : public ui_testing::OptionsFixture {
protected:
    // D has to be named by the caller. The driver also goes into env.list, and the returned
    // pointer keeps its concrete type so that tests can read the driver's own fields without a
    // cast.
    template <class D>
    std::shared_ptr<D> scanner(const std::string& name) {
        auto made = Device::make<D>(name, std::nullopt, peers::ScriptedTransport::create());
        env.list->devices.push_back(made);
        return made;
    }
    // TOVO_UI_SCREENSHOT_DIR must be a string supplied by the build. The result of save() is
    // dropped, so a picture that cannot be written does not fail the test.
    static void screenshot(QWidget& widget, const std::string& name) {
        widget.grab().save(QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/" + name));
    }
};

// Pexor T71.

class PexorT71ViewControllerTest : public ScannerOptionPanesTest {
protected:
    // The base SetUp() runs before the host is built. A fatal failure here makes GoogleTest skip
    // the test body, so the tests can use shown without checking it for null.
    void SetUp() override {
        ScannerOptionPanesTest::SetUp();
        details = host(t71);
        shown = pane<PexorT71ViewController>(*details);
        ASSERT_NE(shown, nullptr);
    }
    // Initialised while the fixture is constructed, before any SetUp() runs, so env.list has to
    // exist from the base constructor on.
    std::shared_ptr<PexorT71Device> t71 = scanner<PexorT71Device>("T71-1");
    // Declared after t71 and therefore destroyed before it. The pointer in shown was looked up in
    // this host and is of no use once the host is gone.
    std::unique_ptr<DeviceDetailsViewController> details;
    PexorT71ViewController* shown = nullptr;
};

// Two boxes depend on others: the time-stamp box is enabled by batch mode and the clean-up
// question by the download. A disabled box still shows its stored value, which is why the clean-up
// box is ticked and disabled at once.
TEST_F(PexorT71ViewControllerTest, ANewScannerShowsItsDefaultsWithTheDependentBoxesOff) {
    EXPECT_EQ(shown->viewHeight(), 124);
    EXPECT_FALSE(shown->batchModeButton()->isChecked());
    EXPECT_FALSE(shown->keepBatchTimestampButton()->isChecked());
    EXPECT_FALSE(shown->keepBatchTimestampButton()->isEnabled());
    EXPECT_FALSE(shown->downloadScansOnConnectButton()->isChecked());
    EXPECT_TRUE(shown->askToCleanScansButton()->isChecked());
    EXPECT_FALSE(shown->askToCleanScansButton()->isEnabled());
    EXPECT_FALSE(shown->isDeviceOptionChanged());
    EXPECT_EQ(shown->idDataName(), std::nullopt);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    ASSERT_NE(scanData, nullptr);
    // The host also stacks the scan-data pane, and its CSN part stays hidden for a scanner whose
    // own pane gives no data name.
    EXPECT_TRUE(scanData->applyToCsn()->isHidden()) << "no extra parts for a barcode scanner";
    screenshot(*shown, "pane-PexorT71.png");
}

// Answering Yes changes the boxes and nothing else at first. The driver gets all three values when
// updateDevice() runs, and because that call goes to the pane itself, no record in the store is
// checked here.
TEST_F(PexorT71ViewControllerTest, TickingTheDownloadWithBatchOffAsksAndYesTicksBatchAndTimeStamps) {
    shown->downloadScansOnConnectButton()->click();
    EXPECT_TRUE(shown->askToCleanScansButton()->isEnabled());
    // A fatal check, because the lines below index alerts[0].
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Do you want to enable batch mode on this scanner?");
    EXPECT_EQ(alerts[0].details(), "");
    EXPECT_EQ(titles(alerts[0]), (std::vector<std::string>{"Yes", "No"}));
    press(alerts[0], "Yes");
    EXPECT_TRUE(shown->batchModeButton()->isChecked());
    EXPECT_TRUE(shown->keepBatchTimestampButton()->isChecked());
    EXPECT_TRUE(shown->keepBatchTimestampButton()->isEnabled());
    EXPECT_TRUE(details->applyButton()->isDefault());
    shown->updateDevice();
    EXPECT_TRUE(t71->downloadScansOnConnect());
    EXPECT_TRUE(t71->batchModeEnabled);
    EXPECT_TRUE(t71->keepBatchTimestamp);
}

// Refusing the question does not undo the tick that raised it: the download stays on with batch
// mode off, and that pair is what both the driver and the stored record hold.
TEST_F(PexorT71ViewControllerTest, NoKeepsBatchOffAndApplyStoresDownloadOnBatchOff) {
    shown->downloadScansOnConnectButton()->click();
    ASSERT_EQ(alerts.size(), 1u);
    press(alerts[0], "No");
    EXPECT_FALSE(shown->batchModeButton()->isChecked());
    EXPECT_FALSE(shown->keepBatchTimestampButton()->isEnabled());
    details->save();
    // Lets the save finish before the driver and the store are read.
    settle();
    EXPECT_TRUE(t71->downloadScansOnConnect());
    EXPECT_FALSE(t71->batchModeEnabled);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("downloadScansOnConnect").asBool(), std::optional<bool>(true));
    EXPECT_EQ(stored()[0].at("batchModeEnabled").asBool(), std::optional<bool>(false));
}

// Traces five clicks: batch on, download on, download off, batch off, download on. The first
// download tick finds batch mode on and the untick never asks, so the count goes from 0 to 1 at
// the fifth click.
TEST_F(PexorT71ViewControllerTest, TickingTheDownloadWithBatchOnAsksNothingAndUntickingNeverAsks) {
    shown->batchModeButton()->click();
    EXPECT_TRUE(shown->keepBatchTimestampButton()->isEnabled());
    shown->downloadScansOnConnectButton()->click();
    shown->downloadScansOnConnectButton()->click();
    shown->batchModeButton()->click();
    shown->downloadScansOnConnectButton()->click();
    EXPECT_EQ(alerts.size(), 1u) << "only the last tick, with batch mode off, asks";
}

TEST_F(PexorT71ViewControllerTest, TickingBatchModeAloneIsAChangeThatDiscardTakesBack) {
    // Guards the premise: with the download off, ticking batch mode must raise no question of its
    // own.
    ASSERT_FALSE(shown->downloadScansOnConnectButton()->isChecked());
    shown->batchModeButton()->click();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(shown->isDeviceOptionChanged());
    EXPECT_TRUE(details->applyButton()->isDefault());
    EXPECT_FALSE(details->discardButton()->isHidden());
    // Discard reloads the boxes from the driver, which was never written, so batch mode falls back
    // to off and the change disappears.
    details->discardClicked();
    EXPECT_FALSE(shown->batchModeButton()->isChecked());
    EXPECT_FALSE(shown->isDeviceOptionChanged());
}

// Batch mode without the download is stored off, while the box still shows
// it ticked: the change stays until the panes are shown again.
TEST_F(PexorT71ViewControllerTest, BatchTickedWithoutTheDownloadIsStoredOffAndStaysAChangeUntilShownAgain) {
    shown->batchModeButton()->click();
    // Has to follow the batch click, because click() does nothing on a disabled button and batch
    // mode is what enables this box.
    shown->keepBatchTimestampButton()->click();
    ASSERT_TRUE(shown->isDeviceOptionChanged());
    details->save();
    settle();
    EXPECT_FALSE(t71->batchModeEnabled);
    // The time-stamp tick is stored as it stands, even though batch mode itself was stored off.
    EXPECT_TRUE(t71->keepBatchTimestamp);
    EXPECT_TRUE(shown->batchModeButton()->isChecked());
    // The box says on and the driver says off, so the comparison still finds a difference after a
    // completed save.
    EXPECT_TRUE(shown->isDeviceOptionChanged());
    // Reloading the boxes from the driver is what ends the difference. The save left the ticked
    // box alone.
    shown->updateControls();
    EXPECT_FALSE(shown->batchModeButton()->isChecked());
    EXPECT_FALSE(shown->isDeviceOptionChanged());
}

// Disabling a box is not the same as clearing it. The time-stamp tick survives while its box is
// disabled and is written as true, next to a batch mode of false and an unchanged download.
TEST_F(PexorT71ViewControllerTest, UntickingBatchDisablesTheTimeStampBoxButKeepsAndStoresItsTick) {
    t71->setDownloadScansOnConnect(true);
    t71->batchModeEnabled = true;
    t71->keepBatchTimestamp = true;
    // The driver was changed behind the pane's back after SetUp() had loaded it, so Discard is
    // used here to bring the new values into the boxes.
    details->discardClicked();
    EXPECT_TRUE(shown->keepBatchTimestampButton()->isEnabled());
    shown->batchModeButton()->click();
    EXPECT_FALSE(shown->keepBatchTimestampButton()->isEnabled());
    EXPECT_TRUE(shown->keepBatchTimestampButton()->isChecked());
    EXPECT_TRUE(details->applyButton()->isDefault());
    shown->updateDevice();
    EXPECT_FALSE(t71->batchModeEnabled);
    EXPECT_TRUE(t71->keepBatchTimestamp);
    EXPECT_TRUE(t71->downloadScansOnConnect());
}

// A T79 driver is hosted with the same pane class as a T71. The download is switched on before
// hosting, so a ticked box shows that the pane really reads the T79's values and not a default.
TEST_F(ScannerOptionPanesTest, AT79GetsTheT71Pane) {
    auto t79 = scanner<PexorT79Device>("T79-1");
    t79->setDownloadScansOnConnect(true);
    auto details = host(t79);
    auto* shown = pane<PexorT71ViewController>(*details);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->downloadScansOnConnectButton()->isChecked());
}

// Pexor GQ3.

TEST_F(ScannerOptionPanesTest, GQ3OffersTheFifteenEncodingsInOrderAndShowsUtf8) {
    // Compares the complete list with its order, since an encoding that the list lacks falls back
    // to the first item. Moving ASCII from the top would therefore change what such a scanner
    // shows and stores.
    auto gq3 = scanner<PexorGQ3Device>("GQ3-1");
    auto details = host(gq3);
    auto* shown = pane<PexorGQ3ViewController>(*details);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->viewHeight(), 84);
    std::vector<std::string> items;
    for (int i = 0; i < shown->encodingPopup()->count(); ++i) {
        items.push_back(shown->encodingPopup()->itemText(i).toStdString());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"ASCII", "Unicode (UTF-8)", "ISO/IEC 8859-1", "ISO/IEC 8859-2",
                                               "Windows-1251", "Windows-1252", "Windows-1253", "Windows-1254",
                                               "Windows-1250", "Unicode (UTF-16)", "Unicode (UTF-16BE)",
                                               "Unicode (UTF-16LE)", "Unicode (UTF-32)", "Unicode (UTF-32BE)",
                                               "Unicode (UTF-32LE)"}));
    EXPECT_EQ(shown->encodingPopup()->currentText(), "Unicode (UTF-8)");
    EXPECT_FALSE(shown->constantReadMode()->isChecked());
    EXPECT_FALSE(shown->isDeviceOptionChanged());
    screenshot(*shown, "pane-PexorGQ3.png");
}

// The driver is a GQ4, so this also shows that it shares the GQ3 pane. The raw value 12 has to
// come out the same in the driver and in the stored record.
TEST_F(ScannerOptionPanesTest, GQ3StoresWindows1252AsRawValue12) {
    auto gq4 = scanner<PexorGQ4Device>("GQ4-1");
    auto details = host(gq4);
    auto* shown = pane<PexorGQ3ViewController>(*details);
    ASSERT_NE(shown, nullptr);
    shown->encodingPopup()->setCurrentIndex(shown->encodingPopup()->findText("Windows-1252"));
    // QComboBox sends activated() when a user picks an item and not on setCurrentIndex(), so the
    // signal is sent by hand to make the pane react as it would to a real choice.
    emit shown->encodingPopup()->activated(shown->encodingPopup()->currentIndex());
    EXPECT_TRUE(details->applyButton()->isDefault());
    details->save();
    settle();
    EXPECT_EQ(gq4->dataEncoding.rawValue(), 12u);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("dataEncoding").asInt(), std::optional<int64_t>(12));
    // The saved encoding has an item in the list, so controls and driver agree again after the
    // save.
    EXPECT_FALSE(shown->isDeviceOptionChanged());
}

// Big5 is not among the fifteen items, so the pop-up shows ASCII while the driver still holds
// Big5. That difference counts as a change although nobody touched the pane, and writing the pane
// replaces Big5 with ASCII.
TEST_F(ScannerOptionPanesTest, GQ3ShowsAnEncodingOutsideTheListAsAsciiAndAChange) {
    auto gq3 = scanner<PexorGQ3Device>("GQ3-1");
    gq3->dataEncoding = TextEncoding(TextEncoding::big5);
    gq3->constantReadMode = true;
    auto details = host(gq3);
    auto* shown = pane<PexorGQ3ViewController>(*details);
    EXPECT_EQ(shown->encodingPopup()->currentText(), "ASCII");
    EXPECT_TRUE(shown->constantReadMode()->isChecked());
    EXPECT_TRUE(shown->isDeviceOptionChanged());
    shown->updateDevice();
    EXPECT_EQ(gq3->dataEncoding, TextEncoding(TextEncoding::ascii));
}

// SmartZ90.

TEST_F(ScannerOptionPanesTest, ANewSmartZ90ShowsConstantReadTicked) {
    // Constant reading is on in a new driver, so the single click further down turns it off, and
    // the false read at the end comes from the pane and not from a default.
    auto z90 = scanner<SmartZ90Device>("Z90-1");
    auto details = host(z90);
    auto* shown = pane<SmartZ90ViewController>(*details);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->viewHeight(), 50);
    EXPECT_TRUE(shown->constantReadButton()->isChecked());
    EXPECT_FALSE(shown->isDeviceOptionChanged());
    screenshot(*shown, "pane-SmartZ90.png");
    shown->constantReadButton()->click();
    EXPECT_TRUE(details->applyButton()->isDefault());
    shown->updateDevice();
    EXPECT_FALSE(z90->constantReadMode);
}

// One pane to try on a device of another driver, with the answer its change check must give there.
struct ScannerPaneWithoutDeviceCase {
    const char* name;
    // Builds a bare pane without a host, so the test has to make the set-up calls that a host
    // would otherwise make.
    std::function<std::unique_ptr<DeviceOptionsViewController>()> make;
    bool changed;
};

class ScannerOptionPanesOtherDeviceTest : public ScannerOptionPanesTest,
                                          public ::testing::WithParamInterface<ScannerPaneWithoutDeviceCase> {};

// Runs the whole life of a pane, from setDevice() to updateDevice(), on a device whose driver the
// pane does not know. Each call has to get through without the driver, and afterwards the panes
// differ in whether they report a change.
TEST_P(ScannerOptionPanesOtherDeviceTest, ReportsAChangeOnlyWhereThePaneCountsAMissingDevice) {
    auto other = device(DeviceType::unknown, "plain");
    auto made = GetParam().make();
    made->setDevice(other);
    made->setupControls();
    made->updateControls();
    made->updateDevice();
    EXPECT_EQ(made->isDeviceOptionChanged(), GetParam().changed);
}

// T71 and GQ3 report no change when their driver is missing, while SmartZ90 reports one. The last
// lambda names each case after its name field, so those names must be unique and hold letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerOptionPanesOtherDeviceTest,
    ::testing::Values(
        ScannerPaneWithoutDeviceCase{"T71", [] { return makeOptionPane<PexorT71ViewController>(); }, false},
        ScannerPaneWithoutDeviceCase{"GQ3", [] { return makeOptionPane<PexorGQ3ViewController>(); }, false},
        ScannerPaneWithoutDeviceCase{"SmartZ90", [] { return makeOptionPane<SmartZ90ViewController>(); }, true}),
    [](const ::testing::TestParamInfo<ScannerPaneWithoutDeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanner_option_panes_tests
}  // namespace tovo
