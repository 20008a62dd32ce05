/*
 * Checks how DeviceDetailsViewController stacks option panes for a device, notices changes and
 * applies options. A test makes a device, passes it to host(), which builds and fills the
 * controller, then drives the controls and reads back the device, the manager and the recorded
 * alerts. Queued work runs when a test calls settle() or advance(), so checks placed before those
 * calls see the state in between. Two parameterised suites cover the pane identifier of a device
 * type and the apply path in developer mode.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/UI/DeviceInfoView.hpp"
#include "Tovo/UI/DeviceViewControllers/DefaultPostingViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SerialPortOptionsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/TriggerOptionsViewControllers.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>


namespace tovo {
namespace device_details_view_controller_tests {
namespace {

using ui_testing::PostingTestPane;

class DeviceDetailsViewControllerTest : public ui_testing::OptionsFixture {
protected:
    // Names each pane by its class, in the controller's order, so one comparison checks both
    // choice and order. The first cast that succeeds decides; a pane of a further class, such as a
    // reader's own, gives "other".
    static std::vector<std::string> paneKinds(DeviceDetailsViewController& details) {
        std::vector<std::string> kinds;
        for (auto* pane : details.optionPanes()) {
            if (qobject_cast<DefaultPostingViewController*>(pane)) {
                kinds.push_back("default");
            } else if (qobject_cast<TriggerOptionsViewControllers*>(pane)) {
                kinds.push_back("trigger");
            } else if (qobject_cast<SerialPortOptionsViewController*>(pane)) {
                kinds.push_back("serial");
            } else if (qobject_cast<ScanDataModificationsViewController*>(pane)) {
                kinds.push_back("scan data");
            } else {
                kinds.push_back("other");
            }
        }
        return kinds;
    }
    static void screenshot(QWidget& widget, const std::string& name) {
        widget.grab().save(QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/" + name));
    }
    // Keeps three states apart: no entry for the type gives nullopt, a stored entry gives its true
    // or false. A plain bool could not show that Cancel left no entry behind.
    std::optional<bool> useGlobalFlag(DeviceType type) const {
        const auto flags = env.manager->defaultsUseGlobalOptions();
        const auto found = flags.find(type);
        return found == flags.end() ? std::nullopt : std::optional<bool>(found->second);
    }
};

struct IdentifierCase {
    int64_t raw;
    const char* identifier;  // empty: the default pane
};

// paneIdentifier() is static and needs neither a manager nor a host, so this suite does without
// the fixture.
class DeviceDetailsViewControllerIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(DeviceDetailsViewControllerIdentifierTest, NamesTheTypesOwnPane) {
    const auto found = DeviceDetailsViewController::paneIdentifier(static_cast<DeviceType>(GetParam().raw));
    // The first character decides: an empty string means that no identifier is expected, so the
    // field must not be null. Type 9 expects WQ5-NFC, type 12 expects nullopt.
    if (*GetParam().identifier) {
        EXPECT_EQ(found, std::optional<std::string>(GetParam().identifier));
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, DeviceDetailsViewControllerIdentifierTest,
    ::testing::Values(IdentifierCase{0, ""}, IdentifierCase{1, ""}, IdentifierCase{2, ""}, IdentifierCase{3, ""},
                      IdentifierCase{4, ""}, IdentifierCase{5, "PexorGQ3"}, IdentifierCase{6, "PexorGQ3"},
                      IdentifierCase{7, "PexorT71"}, IdentifierCase{8, "PexorT71"}, IdentifierCase{9, "WQ5-NFC"},
                      IdentifierCase{10, "WQ5-Ultra"}, IdentifierCase{11, "WQ5-Ultra"}, IdentifierCase{12, ""},
                      IdentifierCase{13, ""}, IdentifierCase{14, "KT1"}, IdentifierCase{15, "KT2"},
                      IdentifierCase{16, "KN1"}, IdentifierCase{17, "KN2"}, IdentifierCase{18, ""},
                      IdentifierCase{19, "SmartZ90"}, IdentifierCase{20, "Cipher1800"}, IdentifierCase{21, "KQV"},
                      IdentifierCase{22, "KQV"}, IdentifierCase{23, "TSL1128"}, IdentifierCase{24, "WQ5-Ultra"},
                      IdentifierCase{25, "Disto"}, IdentifierCase{26, ""}, IdentifierCase{27, ""},
                      IdentifierCase{28, "PosiTector"}, IdentifierCase{29, "EziWeigh"},
                      IdentifierCase{30, "UltraQR6"}, IdentifierCase{31, ""}, IdentifierCase{32, ""},
                      IdentifierCase{33, "PexorT71"}, IdentifierCase{34, "PexorT71"}, IdentifierCase{35, ""},
                      IdentifierCase{36, ""}),
    [](const ::testing::TestParamInfo<IdentifierCase>& info) {
        std::string identifier = info.param.identifier;
        // GoogleTest accepts only letters, digits and underscores in these names, so type 9
        // becomes Type9HasWQ5NFC and type 0 becomes Type0TakesTheDefault. The number keeps names
        // unique where types share an identifier, as 5 and 6 do.
        std::erase(identifier, '-');
        return "Type" + std::to_string(info.param.raw) +
               (identifier.empty() ? std::string("TakesTheDefault") : "Has" + identifier);
    });

TEST_F(DeviceDetailsViewControllerTest, ASerialDeviceStacksFactsPanesAndButtons) {
    auto shown = serialDevice("/dev/null", false);
    shown->serialNumber = "SN-42";
    auto details = host(shown);
    EXPECT_EQ(paneKinds(*details), (std::vector<std::string>{"default", "serial", "scan data"}));
    // The part above the panes takes 3 * 18 + 44 = 98, each pane adds its height and a gap of 8,
    // and 54 comes on top: 98 + 88 + 138 + 145 + 54 = 523.
    EXPECT_EQ(details->totalHeight(), 3 * 18 + 44 + (80 + 8) + (130 + 8) + (137 + 8) + 54);
    EXPECT_EQ(details->viewHeight(), details->totalHeight());
    ASSERT_NE(details->infoView(), nullptr);
    EXPECT_EQ(details->infoView()->deviceNameLabel()->text(), "/dev/null");
    EXPECT_EQ(details->infoView()->text(DeviceInfoView::Field::serial), std::optional<std::string>("SN-42"));
    details->show();
    settle();
    // The expected tops are 98 + 8 = 106, then 106 + 80 + 8 = 194, then 194 + 130 + 8 = 332.
    int lastBottom = 3 * 18 + 44;
    for (auto* pane : details->optionPanes()) {
        EXPECT_EQ(pane->geometry().top(), lastBottom + 8);
        EXPECT_EQ(pane->height(), pane->viewHeight());
        // Top plus height is the first row below the pane; QRect::bottom() is one less and would
        // shift the next expectation.
        lastBottom = pane->geometry().top() + pane->height();
    }
    EXPECT_FALSE(details->isDeviceOptionChanged());
    EXPECT_TRUE(details->discardButton()->isHidden());
    screenshot(*details, "DeviceDetails-serial.png");
}

TEST_F(DeviceDetailsViewControllerTest, AStandInOfType12GetsTheDefaultAndSharedPanes) {
    // Type 12 has no identifier in the table above, so it gets the default pane. device() turns
    // trigger support on unless told otherwise, which adds the trigger pane that the serial device
    // lacks.
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    shown->firmwareVersion = "2.1";
    auto details = host(shown);
    ASSERT_NE(details->infoView(), nullptr);
    EXPECT_EQ(details->infoView()->deviceNameLabel()->text(), "Wex stand-in");
    EXPECT_EQ(details->infoView()->text(DeviceInfoView::Field::firmware), std::optional<std::string>("2.1"));
    EXPECT_EQ(paneKinds(*details), (std::vector<std::string>{"default", "trigger", "scan data"}));
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    ASSERT_NE(scanData, nullptr);
    // The host is not shown yet, so isVisible() would be false for all its children; isHidden()
    // tells which ones were hidden themselves.
    EXPECT_TRUE(scanData->applyToCsn()->isHidden());
    EXPECT_TRUE(scanData->stackApplyTo()->isHidden());
    EXPECT_EQ(scanData->viewHeight(), 137);
    EXPECT_EQ(details->totalHeight(), 3 * 18 + 44 + (80 + 8) + (100 + 8) + (137 + 8) + 54);
    details->show();
    settle();
    screenshot(*details, "DeviceDetails-type12.png");
}

TEST_F(DeviceDetailsViewControllerTest, AMissingDriverPaneIsSkippedSilently) {
    // With its scene gone, the type's own pane cannot be made. The expected list has no "default"
    // either: the controller goes on without a driver pane and does not fall back.
    TovoStoryboard::unregisterScene("KT1");
    auto shown = device(DeviceType::karvoKT1, "KT1 reader");
    auto details = host(shown);
    EXPECT_EQ(paneKinds(*details), (std::vector<std::string>{"trigger", "scan data"}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(DeviceDetailsViewControllerTest, ScanDataIsConfiguredFromTheFirstPane) {
    TovoStoryboard::registerScene("KN2", [] { return makeOptionPane<PostingTestPane>(); });
    auto shown = device(DeviceType::karvoKN2, "KN2 reader");
    auto details = host(shown);
    // The registry is reached by static calls and does not belong to the fixture, so the entry is
    // taken out here. The pane that host() made from it stays in use.
    TovoStoryboard::unregisterScene("KN2");
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    ASSERT_NE(scanData, nullptr);
    EXPECT_FALSE(scanData->stackApplyTo()->isHidden());
    EXPECT_FALSE(scanData->applyToCsn()->isHidden());
    // PostingTestPane calls its ID CSN and lists user data and NDEF but not TID, so TID is the one
    // box hidden. The visible stack makes the pane 162 high instead of 137.
    EXPECT_EQ(scanData->applyToCsn()->text(), "CSN");
    EXPECT_TRUE(scanData->applyToTid()->isHidden());
    EXPECT_FALSE(scanData->applyToUserdata()->isHidden());
    EXPECT_FALSE(scanData->applyToNdef()->isHidden());
    EXPECT_EQ(scanData->viewHeight(), 162);
}

TEST_F(DeviceDetailsViewControllerTest, WithoutADeviceTheStackIsEmpty) {
    auto details = host(nullptr);
    EXPECT_TRUE(details->optionPanes().empty());
    EXPECT_EQ(details->infoView(), nullptr);
    EXPECT_EQ(details->totalHeight(), 0);
    EXPECT_FALSE(details->isDeviceOptionChanged());
    bool completed = false;
    // No settle() stands between the call and the check: without a device the completion has to
    // run before applyOptions() returns.
    details->applyOptions([&] { completed = true; });
    EXPECT_TRUE(completed);
}

TEST_F(DeviceDetailsViewControllerTest, ChangeDetectionWeighsTheGlobalBoxAgainstTheStoredFlag) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto details = host(shown);
    // An unticked box against a missing entry counts as unchanged, just as it does against a
    // stored false at the end.
    EXPECT_FALSE(details->isDeviceOptionChanged());
    details->useGlobalOption()->setChecked(true);
    EXPECT_TRUE(details->isDeviceOptionChanged()) << "ticked without an entry";
    // Changing only the stored flag flips the answer, so the comparison is made afresh at each
    // call.
    env.manager->setUseGlobalOptions(true, shown->deviceType());
    EXPECT_FALSE(details->isDeviceOptionChanged()) << "ticked and flagged";
    details->useGlobalOption()->setChecked(false);
    EXPECT_TRUE(details->isDeviceOptionChanged()) << "unticked against a true entry";
    env.manager->setUseGlobalOptions(false, shown->deviceType());
    EXPECT_FALSE(details->isDeviceOptionChanged());
}

TEST_F(DeviceDetailsViewControllerTest, TickingWithoutAStoredSetOffersOkAndCancel) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto details = host(shown);
    // No set is stored for the type, so there is nothing to preserve and two buttons are enough; a
    // stored set brings three.
    details->useGlobalOption()->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Do you want to use current options as new the device type options?");
    EXPECT_EQ(alerts[0].details(),
              "When this option is ON, you can change and apply the device type global setting, which will be used "
              "by all devices of this type");
    EXPECT_EQ(alerts[0].buttons().size(), 2u);
    EXPECT_TRUE(details->isDeviceOptionChanged()) << "while the alert is open";
    press(alerts[0], "Cancel");
    EXPECT_FALSE(details->useGlobalOption()->isChecked());
    // Cancel leaves no entry at all, which differs from an entry of false.
    EXPECT_EQ(useGlobalFlag(shown->deviceType()), std::nullopt);

    details->useGlobalOption()->click();
    ASSERT_EQ(alerts.size(), 2u);
    alerts[1].finish(0, false);  // OK
    EXPECT_EQ(useGlobalFlag(shown->deviceType()), std::optional<bool>(true));
    EXPECT_TRUE(env.manager->defaultsGlobalOptions().contains(shown->deviceType()));
    EXPECT_FALSE(details->isDeviceOptionChanged());
}

TEST_F(DeviceDetailsViewControllerTest, AStoredSetCanBeKeptOrReplaced) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto other = device(static_cast<DeviceType>(12), "Other stand-in");
    other->endFlag = 0x0A;
    // Saving other while the flag is on leaves a set with end flag 0x0A for the type. The flag
    // then goes off, so the box starts unticked with a set already stored.
    env.manager->setUseGlobalOptions(true, other->deviceType());
    env.manager->saveOptions(other);
    env.manager->setUseGlobalOptions(false, other->deviceType());
    auto details = host(shown);

    details->useGlobalOption()->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(titles(alerts[0]),
              (std::vector<std::string>{"Preserve Saved Global", "Use Current as New Global", "Cancel"}));
    press(alerts[0], "Preserve Saved Global");
    EXPECT_EQ(useGlobalFlag(shown->deviceType()), std::optional<bool>(true));
    EXPECT_EQ(shown->endFlag, 0x0A);
    EXPECT_EQ(pane<DefaultPostingViewController>(*details)->endFlagPopup()->currentText(), "LF");
    EXPECT_EQ(shown->applies, 0) << "the shared set reaches the hardware on the next Apply";

    details->useGlobalOption()->click();  // off: asks nothing
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(useGlobalFlag(shown->deviceType()), std::optional<bool>(false));
    EXPECT_EQ(shown->endFlag, 0x0A) << "the device's earlier options are not restored";

    // Set on the device and not in the pop-up, to a value other than the stored 0x0A, so the last
    // check can tell a replaced set from a kept one.
    shown->endFlag = 0x03;
    details->useGlobalOption()->click();
    ASSERT_EQ(alerts.size(), 2u);
    press(alerts[1], "Use Current as New Global");
    EXPECT_EQ(env.manager->defaultsGlobalOptions().at(shown->deviceType()).at("endFlag").asInt(), std::optional<int64_t>(0x03));
}

TEST_F(DeviceDetailsViewControllerTest, ApplyWritesThePanesAndShowsItsSheetUntilTheDeviceAnswers) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto details = host(shown);
    // sheets() counts visible sheets only, and a sheet cannot be visible while its window is
    // hidden.
    details->show();
    pane<DefaultPostingViewController>(*details)->endFlagPopup()->setCurrentIndex(2);
    shown->setDirty(true);
    // The device keeps the completion in pending, which lets the test look at the time between
    // request and answer.
    shown->holdApply = true;
    bool completed = false;
    details->applyOptions([&] { completed = true; });
    // Checked before settle(): the panes are written and the device is asked within the call
    // itself.
    EXPECT_EQ(shown->endFlag, 0x0A) << "written before the device is asked";
    EXPECT_EQ(shown->applies, 1);
    settle();
    EXPECT_EQ(sheets(details.get()), std::vector<std::string>{"Applying new options..."});
    EXPECT_FALSE(completed);
    shown->pending({});
    settle();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(shown->isDirty());
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_FALSE(details->applyButton()->isDefault());
    EXPECT_TRUE(details->discardButton()->isHidden());
}

TEST_F(DeviceDetailsViewControllerTest, ApplyWithoutChangesStillWritesAndApplies) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    auto details = host(shown);
    // Nothing was edited, yet one apply must reach the device: saving does not depend on
    // isDeviceOptionChanged().
    details->save();
    settle();
    EXPECT_EQ(shown->applies, 1);
    EXPECT_TRUE(sheets(details.get()).empty());
}

TEST_F(DeviceDetailsViewControllerTest, AFailedApplyReportsItAndKeepsTheDeviceDirty) {
    auto shown = device(static_cast<DeviceType>(12), "Wex stand-in");
    shown->failure = platform::Error("test", 7, "Device not connected");
    auto details = host(shown);
    details->show();
    shown->setDirty(true);
    bool completed = false;
    details->applyOptions([&] { completed = true; });
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Failed to apply options");
    EXPECT_EQ(alerts[0].details(), shown->failure->localizedDescription());
    // The presenter only records the alert, so it stays open until finish() is called below, and
    // the completion waits for that.
    EXPECT_FALSE(completed) << "runs after OK";
    EXPECT_TRUE(shown->isDirty());
    EXPECT_TRUE(sheets(details.get()).empty());
    alerts[0].finish(0, false);
    EXPECT_TRUE(completed);
}

// hardwareUntouched is the expected outcome; it is true only where developer mode and the debug
// name come together.
struct DeveloperCase {
    const char* name;
    bool developerMode;
    const char* deviceName;
    bool hardwareUntouched;
};

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class DeviceDetailsViewControllerDeveloperTest : public DeviceDetailsViewControllerTest,
                                                 public ::testing::WithParamInterface<DeveloperCase> {};

TEST_P(DeviceDetailsViewControllerDeveloperTest, ADebugDeviceInDeveloperModeStoresWithoutTheHardware) {
    const auto& c = GetParam();
    env.defaults->set(DeviceDetailsViewController::developerModeKey, platform::Value(c.developerMode));
    auto shown = device(static_cast<DeviceType>(12), c.deviceName);
    auto details = host(shown);
    shown->setDirty(true);
    bool completed = false;
    details->applyOptions([&] { completed = true; });
    if (!c.hardwareUntouched) {
        settle();
        EXPECT_EQ(shown->applies, 1);
        EXPECT_TRUE(completed);
        return;
    }
    // The manual clock brackets the delay: at 0.29 s nothing is stored or completed, at 0.29 +
    // 0.02 = 0.31 s both have happened.
    advance(0.29);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(stored().empty());
    advance(0.02);
    EXPECT_TRUE(completed);
    EXPECT_EQ(shown->applies, 0);
    EXPECT_FALSE(shown->isDirty());
    EXPECT_EQ(stored().size(), 1u);
}

// The second and third case each take away one condition of the first, and both must then reach
// the hardware.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceDetailsViewControllerDeveloperTest,
                         ::testing::Values(DeveloperCase{"DebugDeviceInDeveloperMode", true, "Scanner-DBG", true},
                                           DeveloperCase{"DebugDeviceOutsideDeveloperMode", false, "Scanner-DBG", false},
                                           DeveloperCase{"PlainDeviceInDeveloperMode", true, "Scanner", false}),
                         [](const ::testing::TestParamInfo<DeveloperCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace device_details_view_controller_tests
}  // namespace tovo
