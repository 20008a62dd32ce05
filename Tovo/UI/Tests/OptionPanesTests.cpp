/*
 * Sets options in the serial port, trigger, default posting and scan data panes and checks three
 * things: what the controls show, when a pane reports a pending change, and what updateDevice()
 * writes to the device. Most tests prepare the device's fields first, since the panes already show
 * them when host() returns, then fetch a pane by its type and work its controls. The later tests
 * connect a device to a peer, pick it in the main window and press Apply. They follow the change
 * on to the open link, the posted scans and the stored options.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/EventsObserver.hpp"
#include "Tovo/Sources/Internal/SerialPort.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/StoredValueSpinBox.hpp"
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"

#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <termios.h>

#include <gtest/gtest.h>

namespace tovo {
namespace option_panes_tests {
namespace {

// Adds nothing to the base, but gives the tests their suite name and serves as the base of the two
// parameterized fixtures below.
class OptionPanesTest : public ui_testing::OptionsFixture {};

// Null when the device's transport is not a serial port. The callers use the result unchecked, so
// pass only devices made by serialDevice().
std::shared_ptr<SerialPortTransport> portOf(const std::shared_ptr<Device>& device) {
    return std::dynamic_pointer_cast<SerialPortTransport>(device->transport());
}

// Serial port.

TEST_F(OptionPanesTest, SerialShowsTheLineSettingsWithTheModemLinesFree) {
    auto shown = serialDevice("/dev/null");
    // Only RTS is switched on, so the checks below can tell a line that is shown on from one that
    // is shown off.
    portOf(shown)->modemLineRTS = true;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->baudRatePopup()->currentText(), "9600");
    // The list's fixed rates. SerialKeepsABaudRateOutsideTheList counts on the same 12 and sees 13
    // while a rate of its own is stored.
    EXPECT_EQ(serial->baudRatePopup()->count(), 12);
    EXPECT_EQ(serial->dataBitsPopup()->currentText(), "8");
    EXPECT_EQ(serial->parityPopup()->currentText(), "No");
    EXPECT_EQ(serial->stopBitsPopup()->currentText(), "1");
    for (auto* box : {serial->xonxoffButton(), serial->rtsctsButton(), serial->dtrdsrButton()}) {
        EXPECT_FALSE(box->isChecked());
    }
    // Without hardware flow control both modem lines stay open to the user, whether they are on or
    // off.
    EXPECT_TRUE(serial->rtsButton()->isEnabled());
    EXPECT_TRUE(serial->rtsButton()->isChecked());
    EXPECT_TRUE(serial->dtrButton()->isEnabled());
    EXPECT_FALSE(serial->dtrButton()->isChecked());
    EXPECT_FALSE(serial->isDeviceOptionChanged());
}

TEST_F(OptionPanesTest, SerialHardwareFlowControlTakesTheModemLinesAndRefreshesTheHost) {
    auto shown = serialDevice("/dev/null");
    // Both lines start on, so that finding them off later shows the pane cleared them.
    portOf(shown)->modemLineRTS = true;
    portOf(shown)->modemLineDTR = true;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    // click() emits clicked as a press by the user does, which setChecked() would not.
    serial->rtsctsButton()->click();
    EXPECT_FALSE(serial->rtsButton()->isEnabled());
    EXPECT_FALSE(serial->rtsButton()->isChecked());
    EXPECT_FALSE(serial->dtrButton()->isEnabled());
    EXPECT_FALSE(serial->dtrButton()->isChecked());
    // The test never asks the host to refresh. The click in the pane alone has to turn Apply into
    // the default button and bring up Discard.
    EXPECT_TRUE(details->applyButton()->isDefault());
    EXPECT_FALSE(details->discardButton()->isHidden());
    serial->updateDevice();
    EXPECT_EQ(portOf(shown)->portFlowControl.load().rawValue, SerialPortFlowControl::rtscts);
    EXPECT_FALSE(portOf(shown)->modemLineRTS);
    EXPECT_FALSE(portOf(shown)->modemLineDTR);

    // Giving up hardware flow control enables the boxes again but does not bring back their
    // earlier state: RTS was on at the start and now stays off, in the box and on the device.
    serial->rtsctsButton()->click();
    EXPECT_TRUE(serial->rtsButton()->isEnabled());
    EXPECT_FALSE(serial->rtsButton()->isChecked());
    serial->updateDevice();
    EXPECT_TRUE(portOf(shown)->portFlowControl.load().isEmpty());
    EXPECT_FALSE(portOf(shown)->modemLineRTS);
}

TEST_F(OptionPanesTest, SerialKeepsABaudRateOutsideTheList) {
    auto shown = serialDevice("/dev/null");
    // 300 is not one of the 12 listed rates, so the pane has to add an item for it. Falling back
    // to a listed rate would change the link at the next Apply.
    portOf(shown)->portBaudRate = 300;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    EXPECT_EQ(serial->baudRatePopup()->currentText(), "300");
    EXPECT_FALSE(serial->isDeviceOptionChanged());
    // Index 2 is even parity, as the check below shows. Any change to an option other than the
    // baud rate would do here.
    serial->parityPopup()->setCurrentIndex(2);
    serial->updateDevice();
    EXPECT_EQ(portOf(shown)->portBaudRate, 300) << "an Apply of another option keeps the link";
    EXPECT_EQ(portOf(shown)->portParity, SerialPortParity::even);
    // Discard loads the controls from the device once more. The extra item must be replaced, not
    // added again: 12 + 1 stays 13.
    details->discardClicked();
    EXPECT_EQ(serial->baudRatePopup()->count(), 13) << "one extra item, not one per reload";
    // With the extra item in the list, index 5 is 19200. Once that is stored, the next reload has
    // no use for the extra item and the count falls back to 12.
    serial->baudRatePopup()->setCurrentIndex(5);
    serial->updateDevice();
    EXPECT_EQ(portOf(shown)->portBaudRate, 19200);
    details->discardClicked();
    EXPECT_EQ(serial->baudRatePopup()->count(), 12);
}

TEST_F(OptionPanesTest, SerialLeavesAnotherLinkAlone) {
    auto shown = device(DeviceType::serialPort, "not a port");
    DeviceDetailsViewController details(env.manager);
    SerialPortOptionsViewController serial;
    // The pane is driven without a host here, so the test makes the calls itself and in this
    // order: the device, the set-up, then the update.
    serial.setDevice(shown);
    serial.setupControls();
    serial.updateControls();
    // Not even the fixed rates are filled in. An empty pop-up must not count as a change either,
    // or the pane would report one for a link it does not handle.
    EXPECT_EQ(serial.baudRatePopup()->count(), 0);
    EXPECT_FALSE(serial.isDeviceOptionChanged());
}

// Trigger.

TEST_F(OptionPanesTest, TriggerShowsAHexCommand) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    // The first flag is append CR and the second is hex, as the two check boxes below show. The
    // command appears as its hex digits, not decoded.
    shown->triggerCommand = std::make_shared<TriggerCommand>("1B5A", false, true);
    auto details = host(shown);
    auto* trigger = pane<TriggerOptionsViewControllers>(*details);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->triggerCommand()->text(), "1B5A");
    EXPECT_TRUE(trigger->triggerIsHex()->isChecked());
    EXPECT_FALSE(trigger->triggerAppendCR()->isChecked());
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    // The text stays "1B5A". Reading the same characters in another way is already a change.
    trigger->triggerIsHex()->click();
    EXPECT_TRUE(trigger->isDeviceOptionChanged());
    EXPECT_TRUE(details->applyButton()->isDefault());
}

TEST_F(OptionPanesTest, TriggerCommandTypedOnTheSharedDefaultCountsAndTheDefaultStays) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    // A second device holding the same default object, to catch an Apply that writes into the
    // shared command instead of replacing it.
    auto other = device(static_cast<DeviceType>(12), "Other stand-in");
    // Compares pointers, not contents: a new device points at the one object that custom()
    // returns.
    ASSERT_EQ(shown->triggerCommand, TriggerCommand::custom());
    auto details = host(shown);
    auto* trigger = pane<TriggerOptionsViewControllers>(*details);
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    trigger->triggerCommand()->setText("T");
    EXPECT_TRUE(trigger->isDeviceOptionChanged());
    trigger->updateDevice();
    // The device must now have a command object of its own. Had "T" been written through the
    // shared pointer, custom() and the other device would show it too.
    EXPECT_NE(shown->triggerCommand, TriggerCommand::custom());
    EXPECT_EQ(shown->triggerCommand->command, "T");
    EXPECT_EQ(TriggerCommand::custom()->command, "");
    EXPECT_EQ(other->triggerCommand, TriggerCommand::custom());
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    trigger->triggerCommand()->setText("");
    trigger->updateDevice();
    EXPECT_EQ(shown->triggerCommand->command, "");
    // Clearing the text empties the device's own command. It does not put the device back on the
    // shared default, although both now hold an empty command.
    EXPECT_NE(shown->triggerCommand, TriggerCommand::custom());
}

// Default posting.

TEST_F(OptionPanesTest, DefaultPostingShowsANewDevice) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    ASSERT_NE(posting, nullptr);
    // The pop-up's "None" stands for an empty optional, not for a flag byte of zero; the next test
    // checks this on the device.
    EXPECT_EQ(posting->startFlagPopup()->currentText(), "None");
    EXPECT_EQ(posting->endFlagPopup()->currentText(), "CR");
    EXPECT_EQ(posting->postFormatPopup()->currentText(), "HEX");
    EXPECT_EQ(posting->postFormatPopup()->itemText(1), "HEX (lowercase)");
    EXPECT_FALSE(posting->isDeviceOptionChanged());
}

TEST_F(OptionPanesTest, DefaultPostingSetsAStartFlagAndTakesItBack) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    // Index 1 is STX, stored as 0x02, and index 0 is "None".
    posting->startFlagPopup()->setCurrentIndex(1);
    EXPECT_EQ(posting->startFlagPopup()->currentText(), "STX");
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    posting->updateDevice();
    EXPECT_EQ(shown->startFlag, std::optional<uint8_t>(0x02));
    posting->startFlagPopup()->setCurrentIndex(0);
    EXPECT_EQ(posting->startFlagPopup()->currentText(), "None");
    posting->updateDevice();
    // Taking the flag back has to empty the optional. A stored 0 would be a start flag in its own
    // right.
    EXPECT_EQ(shown->startFlag, std::nullopt);
}

TEST_F(OptionPanesTest, DefaultPostingShowsHexForAFormatOutsideItsList) {
    auto shown = device(DeviceType::unknown, "plain");
    // The pop-up has no item for dec, so it shows HEX, which differs from what is stored.
    shown->scanDataPostFormat = ScanDataFormat::dec;
    shown->endFlag = 0x04;
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    EXPECT_EQ(posting->postFormatPopup()->currentText(), "HEX");
    // The format causes this pending change before the user touches anything. The end flag 0x04 is
    // not offered either, but by the next test it does not count as a change.
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    // Applying as shown replaces dec with hex, unlike the flags, where a value that is not offered
    // survives an Apply.
    posting->updateDevice();
    EXPECT_EQ(shown->scanDataPostFormat, ScanDataFormat::hex);
}

TEST_F(OptionPanesTest, DefaultPostingShowsAnEndFlagItDoesNotOfferAndLeavesItUntilOneIsPicked) {
    auto shown = device(DeviceType::unknown, "plain");
    shown->endFlag = 0x04;
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    // The stored byte gets an item of its own, marked as not offered, so that the pop-up does not
    // claim one of the usual flags is set.
    EXPECT_EQ(posting->endFlagPopup()->currentText(), "0x04 (stored, not offered)");
    EXPECT_FALSE(posting->isDeviceOptionChanged());
    // Changes the other flag, so that updateDevice() has something to write while the end flag is
    // still on its marked item.
    posting->startFlagPopup()->setCurrentIndex(1);
    posting->updateDevice();
    EXPECT_EQ(shown->endFlag, 0x04);
    // Shows the same device again: the 3 offered flags and 1 marked item must still make 4.
    posting->updateControls();
    EXPECT_EQ(posting->endFlagPopup()->count(), 4) << "one marked item, not one per showing";

    // Chosen by title, so the test does not depend on where the marked item stands in the list.
    ui_testing::choose(posting->endFlagPopup(), "LF");
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    posting->updateDevice();
    EXPECT_EQ(shown->endFlag, 0x0A);
    posting->updateControls();
    // LF is an offered flag, so no marked item is needed and the 3 usual ones remain.
    EXPECT_EQ(posting->endFlagPopup()->count(), 3);
    EXPECT_EQ(posting->endFlagPopup()->currentText(), "LF");
}

TEST_F(OptionPanesTest, DefaultPostingShowsAStartFlagItDoesNotOfferAndLeavesItUntilOneIsPicked) {
    auto shown = device(DeviceType::unknown, "plain");
    shown->startFlag = 0x7E;
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    // The count without the marked item. Taking it from the pop-up keeps the test valid when start
    // flags are added to the list.
    const int offered = posting->startFlagPopup()->count() - 1;
    EXPECT_EQ(posting->startFlagPopup()->currentText(), "0x7E (stored, not offered)");
    EXPECT_FALSE(posting->isDeviceOptionChanged());
    ui_testing::choose(posting->endFlagPopup(), "LF");
    posting->updateDevice();
    EXPECT_EQ(shown->startFlag, 0x7E) << "an Apply of another option keeps the stored start flag";
    posting->updateControls();
    EXPECT_EQ(posting->startFlagPopup()->count(), offered + 1) << "one marked item, not one per showing";

    // The way out of a marked start flag may also be no flag at all: the optional is emptied and
    // the marked item disappears at the next showing.
    ui_testing::choose(posting->startFlagPopup(), "None");
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    posting->updateDevice();
    EXPECT_EQ(shown->startFlag, std::nullopt);
    posting->updateControls();
    EXPECT_EQ(posting->startFlagPopup()->count(), offered);
    EXPECT_EQ(posting->startFlagPopup()->currentText(), "None");
}

// Scan data modifications.

struct ApplyToCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    // Label of the first box. Without a value the whole row of boxes is hidden and the label is
    // not checked.
    std::optional<std::string> idDataName;
    std::vector<DeviceOptionsViewController::DataType> types;
    // Which boxes are expected to be visible.
    bool csn, tid, userdata, ndef;
    // Expected height of the pane: 137 without the row of boxes and 162 with it, so the row takes
    // 25 however many boxes it shows.
    int height;
};

class OptionPanesApplyToTest : public OptionPanesTest, public ::testing::WithParamInterface<ApplyToCase> {};

TEST_P(OptionPanesApplyToTest, ShowsTheBoxesOfTheDevicesParts) {
    const auto& c = GetParam();
    ScanDataModificationsViewController scanData;
    scanData.setApplyTargets(c.idDataName, c.types);
    EXPECT_EQ(scanData.viewHeight(), c.height);
    // Asks isHidden() because the pane itself is never shown: isVisible() would be false for every
    // box, whatever the pane had decided.
    EXPECT_EQ(!scanData.applyToCsn()->isHidden(), c.csn);
    EXPECT_EQ(!scanData.applyToTid()->isHidden(), c.tid);
    EXPECT_EQ(!scanData.applyToUserdata()->isHidden(), c.userdata);
    EXPECT_EQ(!scanData.applyToNdef()->isHidden(), c.ndef);
    if (c.idDataName) {
        EXPECT_EQ(scanData.applyToCsn()->text().toStdString(), *c.idDataName);
    }
}

using DT = DeviceOptionsViewController::DataType;
// The second and third case differ in which box is left out, NDEF or TID, but show three boxes
// each and expect the same height.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionPanesApplyToTest,
    ::testing::Values(ApplyToCase{"NoSecondaryDataHidesTheRow", std::nullopt, {}, false, false, false, false, 137},
                      ApplyToCase{"UhfShowsEpcTidAndUserdata", "EPC", {DT::tid, DT::userdata}, true, true, true, false,
                                  162},
                      ApplyToCase{"Kn2ShowsCsnUserdataAndNdef", "CSN", {DT::userdata, DT::ndef}, true, false, true, true,
                                  162}),
    [](const ::testing::TestParamInfo<ApplyToCase>& info) { return std::string(info.param.name); });

TEST_F(OptionPanesTest, ScanDataShowsANewDeviceUnchanged) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    EXPECT_TRUE(scanData->applyToCsn()->isChecked());
    // The count can be edited only while its check box is on, and a new device starts with it off.
    EXPECT_FALSE(scanData->fixedCharactersField()->isEnabled());
    EXPECT_FALSE(scanData->isDeviceOptionChanged());
}

TEST_F(OptionPanesTest, ScanDataKeepsTheFixedCountWhileUnchecked) {
    auto shown = device(DeviceType::unknown, "plain");
    shown->fixedSymbolsEnabled = true;
    shown->fixedSymbolsCount = 12;
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    EXPECT_TRUE(scanData->fixedCharactersField()->isEnabled());
    scanData->fixedCharactersEnabled()->click();
    EXPECT_FALSE(scanData->fixedCharactersField()->isEnabled());
    EXPECT_TRUE(details->applyButton()->isDefault());
    // A disabled field still takes a value from code. The field now holds 20 while the device
    // holds 12.
    scanData->fixedCharactersField()->setValue(20);
    scanData->updateDevice();
    EXPECT_FALSE(shown->fixedSymbolsEnabled);
    // updateDevice() writes the switch but passes over the count while the box is unchecked, so
    // the 20 is not stored.
    EXPECT_EQ(shown->fixedSymbolsCount, 12);
    EXPECT_TRUE(scanData->isDeviceOptionChanged()) << "the count is compared also while unchecked";
}

// Counts stored outside what the fields hold (older versions, other tools).
struct StoredCountCase {
    const char* name;
    // The device's count under test, as a pointer to member, so that one test body serves all
    // three counts.
    int64_t Device::*field;
    // Getter of the spin box that edits this count; it must match the field above.
    StoredValueSpinBox* (ScanDataModificationsViewController::*control)() const;
    int64_t stored;
    // The stored value moved to the nearest limit of the spin box, for example 12000 to 9999 or -3
    // to 0.
    int shown;
};

class ScanDataStoredCountTest : public OptionPanesTest, public ::testing::WithParamInterface<StoredCountCase> {};

TEST_P(ScanDataStoredCountTest, ShowsItOutOfRangeAndLeavesItUntilTheUserChangesTheField) {
    const auto& c = GetParam();
    auto shown = device(DeviceType::unknown, "plain");
    // Needed by the fixed count case: with the switch off updateDevice() would pass over that
    // count, and the 7 set below would never arrive.
    shown->fixedSymbolsEnabled = true;
    (*shown).*c.field = c.stored;
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    auto* field = (scanData->*c.control)();
    EXPECT_EQ(field->value(), c.shown);
    EXPECT_TRUE(field->isShowingOutOfRange());
    EXPECT_FALSE(field->toolTip().isEmpty());
    // The field shows 9999 for a stored 12000, and yet this is no change. Comparing plain numbers
    // would offer an Apply that overwrites the count unasked.
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_FALSE(details->applyButton()->isDefault());

    // A change elsewhere in the same pane makes updateDevice() run over all its fields, which is
    // where the shown limit could slip into the device.
    scanData->scanPrefixField()->setText("id:");
    scanData->updateDevice();
    EXPECT_EQ((*shown).*c.field, c.stored) << "Apply of another option leaves it";

    // 7 lies within the range of all three fields. Setting it ends the out-of-range state, and
    // from then on the field's own value counts.
    field->setValue(7);
    EXPECT_FALSE(field->isShowingOutOfRange());
    EXPECT_TRUE(scanData->isDeviceOptionChanged());
    scanData->updateDevice();
    EXPECT_EQ((*shown).*c.field, 7);
}

// The fields hold 0 to 9999. The cases cover a value far above, one below and one just past the
// upper limit.
INSTANTIATE_TEST_SUITE_P(
    Counts, ScanDataStoredCountTest,
    ::testing::Values(StoredCountCase{"FixedCountAbove", &Device::fixedSymbolsCount,
                                      &ScanDataModificationsViewController::fixedCharactersField, 12000, 9999},
                      StoredCountCase{"ClipAtStartBelow", &Device::clipAtStart,
                                      &ScanDataModificationsViewController::clipAtStartField, -3, 0},
                      StoredCountCase{"ClipAtEndAbove", &Device::clipAtEnd,
                                      &ScanDataModificationsViewController::clipAtEndField, 10000, 9999}),
    [](const ::testing::TestParamInfo<StoredCountCase>& info) { return std::string(info.param.name); });

TEST_F(OptionPanesTest, ScanDataTypingTheShownLimitOverAStoredCountIsAChange) {
    auto shown = device(DeviceType::unknown, "plain");
    shown->clipAtEnd = 10000;
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    auto* field = scanData->clipAtEndField();
    // Selects the text so that the typed digits replace it. The field reads 9999 before and after,
    // so the number alone cannot tell that the user entered it; the typing itself has to count.
    field->selectAll();
    QTest::keyClicks(field, "9999");
    EXPECT_FALSE(field->isShowingOutOfRange());
    EXPECT_TRUE(scanData->isDeviceOptionChanged());
    scanData->updateDevice();
    EXPECT_EQ(shown->clipAtEnd, 9999);
}

TEST_F(OptionPanesTest, ScanDataStoresPrefixAndPostfixAsTypedAndSwitchesClipping) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    // Leading and trailing spaces are part of the text to post and must not be trimmed.
    scanData->scanPrefixField()->setText("  id: ");
    scanData->scanPostfixField()->setText(" ;");
    // Clipping is off on a new device, so it is switched on along with the count.
    scanData->clipEnabled()->click();
    scanData->clipAtStartField()->setValue(2);
    EXPECT_TRUE(scanData->isDeviceOptionChanged());
    scanData->updateDevice();
    EXPECT_EQ(shown->scanPrefix, "  id: ");
    EXPECT_EQ(shown->scanPostfix, " ;");
    EXPECT_TRUE(shown->clipEnabled) << "entered clip counts act only with clipping on";
    EXPECT_EQ(shown->clipAtStart, 2);
    EXPECT_FALSE(scanData->isDeviceOptionChanged());
    Scan scan;
    scan.setData("ABCDEF");
    // Runs a scan through the stored options: "ABCDEF" loses 2 characters at the start and becomes
    // "CDEF", then the prefix and postfix go around it with their spaces. The added text itself is
    // not clipped.
    shown->update(scan);
    EXPECT_EQ(scan.data(), std::optional<std::string>("  id: CDEF ;"));
}

}  // namespace
}  // namespace option_panes_tests
}  // namespace tovo

namespace tovo {
namespace option_panes_tests {
namespace {

using ui_testing::choose;
using ui_testing::PostedScans;

// End to end: a device connected as the device list connects a found
// device, its options set in the main window.
class ConnectedDeviceWindowTest : public ui_testing::WindowFixture {
protected:
    // Disconnects before the base fixture is taken down and waits for the answer, because the
    // callback writes to a local variable of this function.
    void TearDown() override {
        if (shown) {
            bool closed = false;
            shown->disconnect([&](platform::Result<void>) { closed = true; });
            platform::testing::runMainQueueUntil([&] { return closed; });
        }
        WindowFixture::TearDown();
    }

    // The connected device's transport; none, with a failure added, when
    // the link did not open or the device did not connect.
    std::shared_ptr<Transport> connect(const std::shared_ptr<DeviceInfo>& info) {
        // Empty until the callback has run. After that *made tells whether the link opened and
        // **made is the transport, so the test for a value has to come first.
        std::optional<DeviceInfo::TransportResult> made;
        info->makeTransport([&](DeviceInfo::TransportResult result) { made = std::move(result); });
        if (!platform::testing::runMainQueueUntil([&] { return made.has_value(); }) || !*made) {
            ADD_FAILURE() << "the link did not open";
            return nullptr;
        }
        // Kept in the member before connecting, so TearDown() also disconnects a device whose
        // connect failed.
        shown = DeviceFactory::createDevice(info, **made, false);
        std::optional<platform::Result<void>> connected;
        shown->connect([&](platform::Result<void> result) { connected = std::move(result); });
        advance(0.5);  // the pause before a device sets itself up
        if (!platform::testing::runMainQueueUntil([&] { return connected.has_value(); }) || !*connected) {
            ADD_FAILURE() << "the device did not connect";
            return nullptr;
        }
        // Listed only once connected. The tests call show() and clickRow(1) after this and expect
        // to find the device there.
        env.list->devices.push_back(shown);
        return **made;
    }

    template <class T>
    T* pane() const {
        // Looks through the panes of the device now picked in the window, so a row must have been
        // clicked first. Null when no pane has the type.
        for (auto* candidate : controller->deviceViewController()->optionPanes()) {
            if (auto* typed = dynamic_cast<T*>(candidate)) {
                return typed;
            }
        }
        return nullptr;
    }

    // Null until connect() has a link. The tests compare it with the device the window shows.
    std::shared_ptr<Device> shown;
};

// A generic scanner on a pseudo-terminal.
class OptionPanesEndToEndTest : public ConnectedDeviceWindowTest {
protected:
    std::shared_ptr<SerialPortTransport> connectScanner() {
        // The peer's end of the pseudo-terminal serves as both the identifier and the path. A null
        // from connect() passes through the cast, so the caller needs only one check.
        return std::dynamic_pointer_cast<SerialPortTransport>(connect(SerialDeviceInfo::create(
            DeviceType::serialPort, peer.slavePath(), "Generic Serial", "", peer.slavePath())));
    }

    peers::SerialScannerPeer peer;
};

TEST_F(OptionPanesEndToEndTest, ApplyInTheWindowSetsTheOpenPortCutsScansAtTheNewEndFlagAndStoresBoth) {
    auto posted = std::make_shared<PostedScans>();
    // Observes from before the connect, so a scan posted too early would show up in the checks
    // too.
    env.manager->addEventObserver(posted);
    auto transport = connectScanner();
    ASSERT_TRUE(transport);
    ASSERT_EQ(shown->state(), ConnectionState::connected);

    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    ASSERT_EQ(details->device(), shown);
    auto* serial = pane<SerialPortOptionsViewController>();
    auto* posting = pane<DefaultPostingViewController>();
    ASSERT_TRUE(serial && posting);
    EXPECT_EQ(serial->baudRatePopup()->currentText(), "9600");
    EXPECT_EQ(posting->endFlagPopup()->currentText(), "CR");
    choose(serial->baudRatePopup(), "19200");
    choose(posting->endFlagPopup(), "LF");
    ASSERT_TRUE(details->applyButton()->isDefault());
    // A real click on Apply in the window, unlike the direct updateDevice() calls above, so the
    // options also get stored.
    QTest::mouseClick(details->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets().empty());
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_TRUE(details->discardButton()->isHidden());

    // Reads the speed back from the descriptor that is open, which shows that Apply reached the
    // running port and not just the stored rate.
    termios settings{};
    ASSERT_EQ(::tcgetattr(transport->serialPort()->fileDescriptor(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B19200));
    EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B19200));

    auto queue = env.manager->scanQueue();
    // Ends in LF and has no CR, so it is the newly chosen flag that completes the scan. The flag
    // is cut off and "4711" is posted.
    peer.write(platform::Data::fromString("4711\n"));
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return queue->pendingCount() == 1; }));
    EXPECT_TRUE(posted->texts.empty()) << "the queue hands scans on at its next tick";
    advance(0.1);
    EXPECT_EQ(posted->texts, std::vector<std::string>{"4711"});
    EXPECT_EQ(queue->pendingCount(), 0u);

    const auto stored = env.manager->getRecentDeviceOptions();
    ASSERT_EQ(stored.size(), 1u);
    // One entry for the one device. The end flag sits in the entry itself, while the baud rate
    // belongs to the link and sits in its transportOptions.
    EXPECT_EQ(stored[0].at("uniqueName").asString(), std::optional<std::string>(shown->identifyingName()));
    EXPECT_EQ(stored[0].at("endFlag").asInt(), std::optional<int64_t>(0x0A));
    const auto* link = stored[0].at("transportOptions").dictionary();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->at("portBaudRate").asInt(), std::optional<int64_t>(19200));
}

// A Wi-Fi module cuts its packets by its packet marks: the pane edits them.
class WifiModulePaneTest : public ConnectedDeviceWindowTest {
protected:
    // Returns void because the ASSERT macros need it. They leave only this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void connectModule() {
        ASSERT_TRUE(connect(DunlinDeviceInfo::create(DeviceType::dunlinN6, "Dunlin-1234", "Dunlin-1234", "",
                                                     "127.0.0.1", module.port(), "4.41 N6")));
        dunlin = std::dynamic_pointer_cast<DunlinDevice>(shown);
        ASSERT_TRUE(dunlin);
        // The module must have the connection on its side too before a test lets it send.
        ASSERT_TRUE(module.waitForClient());
    }
    // Looks the pane up at each call, so a caller does not hold on to one from before an Apply.
    DefaultPostingViewController* posting() const { return pane<DefaultPostingViewController>(); }

    peers::WifiModulePeer module;
    // The same object as shown, under its driver type, for access to the packet marks.
    std::shared_ptr<DunlinDevice> dunlin;
};

TEST_F(WifiModulePaneTest, TheEndFlagChosenIsTheMarkTheModuleIsCutByAndStaysAfterApply) {
    auto posted = std::make_shared<PostedScans>();
    env.manager->addEventObserver(posted);
    ASSERT_NO_FATAL_FAILURE(connectModule());
    show();
    clickRow(1);
    auto* details = controller->deviceViewController();
    ASSERT_TRUE(details);
    auto* pane = posting();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->startFlagPopup()->currentText(), "Empty");
    EXPECT_EQ(pane->endFlagPopup()->currentText(), "<CR>");
    // This device offers 5 end marks of its own, named in angle brackets, in place of the 3 plain
    // flags.
    EXPECT_EQ(pane->endFlagPopup()->count(), 5);
    // Packets are posted as the module's text.
    EXPECT_EQ(pane->postFormatPopup()->currentText(), "ASCII");
    EXPECT_EQ(pane->postFormatPopup()->count(), 1);
    EXPECT_FALSE(details->isDeviceOptionChanged());

    choose(pane->endFlagPopup(), "<LF>");
    EXPECT_TRUE(details->isDeviceOptionChanged());
    QTest::mouseClick(details->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(alerts.empty());
    // Fetched anew instead of using the pointer from above, so the check also holds if Apply has
    // built the panes again.
    EXPECT_EQ(posting()->endFlagPopup()->currentText(), "<LF>");
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_EQ(dunlin->packetSuffix, DunlinDevice::PacketSuffix::linefeed);
    const auto stored = env.manager->getRecentDeviceOptions();
    ASSERT_EQ(stored.size(), 1u);
    // The choice is stored twice: as the mark's text and as the byte 0x0A in the general end flag.
    EXPECT_EQ(stored[0].at("packetSuffix").asString(), std::optional<std::string>("\n"));
    EXPECT_EQ(stored[0].at("endFlag").asInt(), std::optional<int64_t>(0x0A));

    // Two packets in one write, so the module's data must be cut at each mark: "4711" and "0815"
    // become separate scans.
    module.sendToHost(platform::Data::fromString("4711\n0815\n"));
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return env.manager->scanQueue()->pendingCount() == 2; }));
    // The clock moves twice for two scans; one such step sufficed for the single scan of the
    // serial test.
    advance(0.1);
    advance(0.1);
    EXPECT_EQ(posted->texts, (std::vector<std::string>{"4711", "0815"}));
}

TEST_F(WifiModulePaneTest, StoredMarksShowAsTheyAreAndAStoredFormatIsNoPendingChange) {
    ASSERT_NO_FATAL_FAILURE(connectModule());
    // Set on the driver before the window is shown, so the pane meets them as stored values and
    // not as the user's choice.
    dunlin->setOptions({{"packetPrefix", platform::Value("\x02")},
                       {"packetSuffix", platform::Value("\r\n")},
                       {"scanDataPostFormat", platform::Value(int64_t{2})}});
    show();
    clickRow(1);
    ASSERT_TRUE(controller->deviceViewController());
    auto* pane = posting();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->startFlagPopup()->currentText(), "<STX>");
    EXPECT_EQ(pane->endFlagPopup()->currentText(), "<CR><LF>");
    EXPECT_EQ(pane->postFormatPopup()->currentText(), "ASCII");
    // The pane has ASCII as its only format, so the stored one cannot be picked here and must not
    // count as a change. A plain device with a format outside its list does report one.
    EXPECT_FALSE(controller->deviceViewController()->isDeviceOptionChanged());
    choose(pane->startFlagPopup(), "Empty");
    pane->updateDevice();
    EXPECT_EQ(dunlin->packetPrefix, DunlinDevice::PacketPrefix::empty);
    // Only the start mark was changed. The two-character end mark must come through the update
    // whole, not cut down to a single byte.
    EXPECT_EQ(dunlin->packetSuffix, DunlinDevice::PacketSuffix::crlf);
}

}  // namespace
}  // namespace option_panes_tests
}  // namespace tovo
