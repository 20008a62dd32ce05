#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"

#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"

#include <QPushButton>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tovo {
namespace option_panes_tests {
namespace {

class OptionPanesTest : public ui_testing::OptionsFixture {};

std::shared_ptr<SerialPortTransport> portOf(const std::shared_ptr<Device>& device) {
    return std::dynamic_pointer_cast<SerialPortTransport>(device->transport());
}

// Serial port.

TEST_F(OptionPanesTest, SerialShowsTheLineSettingsWithTheModemLinesFree) {
    auto shown = serialDevice("/dev/null");
    portOf(shown)->modemLineRTS = true;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->baudRatePopup()->currentText(), "9600");
    EXPECT_EQ(serial->baudRatePopup()->count(), 12);
    EXPECT_EQ(serial->dataBitsPopup()->currentText(), "8");
    EXPECT_EQ(serial->parityPopup()->currentText(), "No");
    EXPECT_EQ(serial->stopBitsPopup()->currentText(), "1");
    for (auto* box : {serial->xonxoffButton(), serial->rtsctsButton(), serial->dtrdsrButton()}) {
        EXPECT_FALSE(box->isChecked());
    }
    EXPECT_TRUE(serial->rtsButton()->isEnabled());
    EXPECT_TRUE(serial->rtsButton()->isChecked());
    EXPECT_TRUE(serial->dtrButton()->isEnabled());
    EXPECT_FALSE(serial->dtrButton()->isChecked());
    EXPECT_FALSE(serial->isDeviceOptionChanged());
}

TEST_F(OptionPanesTest, SerialHardwareFlowControlTakesTheModemLinesAndRefreshesTheHost) {
    auto shown = serialDevice("/dev/null");
    portOf(shown)->modemLineRTS = true;
    portOf(shown)->modemLineDTR = true;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    serial->rtsctsButton()->click();
    EXPECT_FALSE(serial->rtsButton()->isEnabled());
    EXPECT_FALSE(serial->rtsButton()->isChecked());
    EXPECT_FALSE(serial->dtrButton()->isEnabled());
    EXPECT_FALSE(serial->dtrButton()->isChecked());
    EXPECT_TRUE(details->applyButton()->isDefault());
    EXPECT_FALSE(details->discardButton()->isHidden());
    serial->updateDevice();
    EXPECT_EQ(portOf(shown)->portFlowControl.load().rawValue, SerialPortFlowControl::rtscts);
    EXPECT_FALSE(portOf(shown)->modemLineRTS);
    EXPECT_FALSE(portOf(shown)->modemLineDTR);

    serial->rtsctsButton()->click();
    EXPECT_TRUE(serial->rtsButton()->isEnabled());
    EXPECT_FALSE(serial->rtsButton()->isChecked());
    serial->updateDevice();
    EXPECT_TRUE(portOf(shown)->portFlowControl.load().isEmpty());
    EXPECT_FALSE(portOf(shown)->modemLineRTS);
}

TEST_F(OptionPanesTest, SerialKeepsABaudRateOutsideTheList) {
    auto shown = serialDevice("/dev/null");
    portOf(shown)->portBaudRate = 300;
    auto details = host(shown);
    auto* serial = pane<SerialPortOptionsViewController>(*details);
    EXPECT_EQ(serial->baudRatePopup()->currentText(), "300");
    EXPECT_FALSE(serial->isDeviceOptionChanged());
    serial->parityPopup()->setCurrentIndex(2);
    serial->updateDevice();
    EXPECT_EQ(portOf(shown)->portBaudRate, 300) << "an Apply of another option keeps the link";
    EXPECT_EQ(portOf(shown)->portParity, SerialPortParity::even);
    details->discardClicked();
    EXPECT_EQ(serial->baudRatePopup()->count(), 13) << "one extra item, not one per reload";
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
    serial.setDevice(shown);
    serial.setupControls();
    serial.updateControls();
    EXPECT_EQ(serial.baudRatePopup()->count(), 0);
    EXPECT_FALSE(serial.isDeviceOptionChanged());
}

// Trigger.

TEST_F(OptionPanesTest, TriggerShowsAHexCommand) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    shown->triggerCommand = std::make_shared<TriggerCommand>("1B5A", false, true);
    auto details = host(shown);
    auto* trigger = pane<TriggerOptionsViewControllers>(*details);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->triggerCommand()->text(), "1B5A");
    EXPECT_TRUE(trigger->triggerIsHex()->isChecked());
    EXPECT_FALSE(trigger->triggerAppendCR()->isChecked());
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    trigger->triggerIsHex()->click();
    EXPECT_TRUE(trigger->isDeviceOptionChanged());
    EXPECT_TRUE(details->applyButton()->isDefault());
}

TEST_F(OptionPanesTest, TriggerCommandTypedOnTheSharedDefaultCountsAndTheDefaultStays) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto other = device(static_cast<DeviceType>(12), "Other stand-in");
    ASSERT_EQ(shown->triggerCommand, TriggerCommand::custom());
    auto details = host(shown);
    auto* trigger = pane<TriggerOptionsViewControllers>(*details);
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    trigger->triggerCommand()->setText("T");
    EXPECT_TRUE(trigger->isDeviceOptionChanged());
    trigger->updateDevice();
    EXPECT_NE(shown->triggerCommand, TriggerCommand::custom());
    EXPECT_EQ(shown->triggerCommand->command, "T");
    EXPECT_EQ(TriggerCommand::custom()->command, "");
    EXPECT_EQ(other->triggerCommand, TriggerCommand::custom());
    EXPECT_FALSE(trigger->isDeviceOptionChanged());
    trigger->triggerCommand()->setText("");
    trigger->updateDevice();
    EXPECT_EQ(shown->triggerCommand->command, "");
    EXPECT_NE(shown->triggerCommand, TriggerCommand::custom());
}

// Default posting.

TEST_F(OptionPanesTest, DefaultPostingShowsANewDevice) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    ASSERT_NE(posting, nullptr);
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
    posting->startFlagPopup()->setCurrentIndex(1);
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    posting->updateDevice();
    EXPECT_EQ(shown->startFlag, std::optional<uint8_t>(0x02));
    posting->startFlagPopup()->setCurrentIndex(0);
    posting->updateDevice();
    EXPECT_EQ(shown->startFlag, std::nullopt);
}

TEST_F(OptionPanesTest, DefaultPostingShowsHexForAFormatOutsideItsList) {
    auto shown = device(DeviceType::unknown, "plain");
    shown->scanDataPostFormat = ScanDataFormat::dec;
    shown->endFlag = 0x04;
    auto details = host(shown);
    auto* posting = pane<DefaultPostingViewController>(*details);
    EXPECT_EQ(posting->postFormatPopup()->currentText(), "HEX");
    EXPECT_TRUE(posting->isDeviceOptionChanged());
    posting->updateDevice();
    EXPECT_EQ(shown->scanDataPostFormat, ScanDataFormat::hex);
}

// Scan data modifications.

struct ApplyToCase {
    const char* name;
    std::optional<std::string> idDataName;
    std::vector<DeviceOptionsViewController::DataType> types;
    bool csn, tid, userdata, ndef;
    int height;
};

class OptionPanesApplyToTest : public OptionPanesTest, public ::testing::WithParamInterface<ApplyToCase> {};

TEST_P(OptionPanesApplyToTest, ShowsTheBoxesOfTheDevicesParts) {
    const auto& c = GetParam();
    ScanDataModificationsViewController scanData;
    scanData.setApplyTargets(c.idDataName, c.types);
    EXPECT_EQ(scanData.viewHeight(), c.height);
    EXPECT_EQ(!scanData.applyToCsn()->isHidden(), c.csn);
    EXPECT_EQ(!scanData.applyToTid()->isHidden(), c.tid);
    EXPECT_EQ(!scanData.applyToUserdata()->isHidden(), c.userdata);
    EXPECT_EQ(!scanData.applyToNdef()->isHidden(), c.ndef);
    if (c.idDataName) {
        EXPECT_EQ(scanData.applyToCsn()->text().toStdString(), *c.idDataName);
    }
}

using DT = DeviceOptionsViewController::DataType;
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
    scanData->fixedCharactersField()->setValue(20);
    scanData->updateDevice();
    EXPECT_FALSE(shown->fixedSymbolsEnabled);
    EXPECT_EQ(shown->fixedSymbolsCount, 12);
    EXPECT_TRUE(scanData->isDeviceOptionChanged()) << "the count is compared also while unchecked";
}

TEST_F(OptionPanesTest, ScanDataStoresPrefixAndPostfixAsTypedAndSwitchesClipping) {
    auto shown = device(DeviceType::unknown, "plain");
    auto details = host(shown);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    scanData->scanPrefixField()->setText("  id: ");
    scanData->scanPostfixField()->setText(" ;");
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
    shown->update(scan);
    EXPECT_EQ(scan.data(), std::optional<std::string>("  id: CDEF ;"));
}

}  // namespace
}  // namespace option_panes_tests
}  // namespace tovo

namespace tovo {
namespace option_panes_tests {
namespace {

// End to end: a scanner on a pseudo-terminal, its device connected and
// shown in the options host as the main window shows it.
class OptionPanesEndToEndTest : public ::testing::Test {
protected:
    // A generic scanner on a serial port, as the factory makes it.
    class SerialScanner : public Device {
    public:
        SerialScanner(std::string name, std::shared_ptr<Transport> transport) : Device(name, name, std::move(transport)) {
            setDeviceType(DeviceType::serialPort);
        }
    };

    void TearDown() override {
        if (shown) {
            bool closed = false;
            shown->disconnect([&](platform::Result<void>) { closed = true; });
            platform::testing::runMainQueueUntil([&] { return closed; });
        }
        platform::testing::drainMainQueue();
    }

    ui_testing::ManagerWithStubList env;
    peers::SerialScannerPeer peer;
    std::shared_ptr<Device> shown;
};

TEST_F(OptionPanesEndToEndTest, ApplyGivesTheOpenPortItsBaudRateAndCutsScansAtTheNewEndFlag) {
    auto transport = SerialPortTransport::create(peer.slavePath());
    ASSERT_TRUE(transport);
    shown = Device::make<SerialScanner>("Generic Serial", transport);
    env.list->devices.push_back(shown);
    std::optional<platform::Result<void>> opened;
    transport->connect([&](platform::Result<void> result) { opened = result; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value()) << opened->error().description();
    std::optional<platform::Result<void>> connected;
    shown->connect([&](platform::Result<void> result) { connected = result; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return connected.has_value(); }));
    ASSERT_TRUE(connected->has_value()) << connected->error().description();
    // As the manager's connection task marks it.
    shown->setState(ConnectionState::connected);

    auto details = TovoStoryboard::instantiateIfPresent<DeviceDetailsViewController>(
        DeviceDetailsViewController::sceneIdentifier);
    details->setDevice(shown);
    details->setupControls();
    details->updateControls();
    auto panes = details->optionPanes();
    auto* posting = dynamic_cast<DefaultPostingViewController*>(panes.front());
    SerialPortOptionsViewController* serial = nullptr;
    for (auto* pane : panes) {
        if (auto* found = dynamic_cast<SerialPortOptionsViewController*>(pane)) {
            serial = found;
        }
    }
    ASSERT_TRUE(posting && serial);
    serial->baudRatePopup()->setCurrentIndex(5);  // 19200
    posting->endFlagPopup()->setCurrentIndex(2);  // LF
    posting->postFormatPopup()->setCurrentIndex(3);  // Unchanged
    EXPECT_TRUE(details->isDeviceOptionChanged());
    bool applied = false;
    details->applyOptions([&] { applied = true; });
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return applied; }));
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_EQ(transport->portBaudRate.load(), 19200);
    EXPECT_EQ(shown->endFlag, 0x0A);
    EXPECT_EQ(static_cast<int>(shown->state()), 2);

    const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B19200));

    peer.write(platform::Data::fromString("4711\n"));
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return shown->currentTag != nullptr; }, 3.0));
    EXPECT_EQ(shown->currentTag->data(), std::optional<std::string>("4711"));

    // The options the manager stores for the device hold both.
    const auto options = shown->options();
    EXPECT_EQ(options.at("endFlag").asInt(), std::optional<int64_t>(0x0A));
    ASSERT_TRUE(options.at("transportOptions").dictionary());
    EXPECT_EQ(options.at("transportOptions").dictionary()->at("portBaudRate").asInt(), std::optional<int64_t>(19200));
}

}  // namespace
}  // namespace option_panes_tests
}  // namespace tovo
