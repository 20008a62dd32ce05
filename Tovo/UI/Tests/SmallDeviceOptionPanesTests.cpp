/*
 * Checks the table-driven option panes of the smaller readers and measuring devices, whose
 * controls are found by string name instead of by accessor. Most tests prepare a driver, host it,
 * work a control and then compare the driver's fields after updateDevice(). Parameterised suites
 * cover what the types have in common: the stacking in the host and the handling of stored formats
 * that a list lacks. The rest covers rules of single devices, such as the KN1's questions about
 * what to post and the UltraQR6's power limit. The driver in shown and the host in details are
 * shared state, which open() or the test body has to fill before use.
 */
#include "Tovo/UI/Tests/OptionTableTestSupport.hpp"

#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/UI/DeviceViewControllers/KQVViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/SmallDeviceOptionPanes.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace tovo {
namespace small_device_option_panes_tests {
namespace {

// Holds one driver and its host for each test. The parameterised suites below derive from it.
class SmallDeviceOptionPanesTest : public ui_testing::OptionTableFixture {
protected:
    // D must be named by the caller, which also lets a lambda convert to the prepare argument.
    // prepare runs before the host is built, so the pane loads the prepared values and they do not
    // count as a change. The returned pane is looked up in details and must not be used after that
    // host is replaced.
    template <class D>
    OptionTableViewController* open(const std::string& name, const std::function<void(D&)>& prepare = {}) {
        auto made = reader<D>(name);
        // The default argument is an empty function, and calling one would throw.
        if (prepare) {
            prepare(*made);
        }
        shown = made;
        details = host(shown);
        details->show();
        settle();
        return tablePane(*details);
    }

    // Kept as the base type, so tests cast it back with dynamic_cast to a reference, which throws
    // if the driver is not the expected one. It is declared before details so that the host is
    // destroyed first.
    std::shared_ptr<Device> shown;
    std::unique_ptr<DeviceDetailsViewController> details;
};

// The host stacks each type's pane with the table's height and data name,
// and the scan-data pane follows the pane's parts.
struct SmallPaneHostCase {
    const char* name;
    const char* identifier;
    // A plain function pointer, so the lambdas in the table cannot capture anything and receive
    // the fixture as an argument instead.
    std::shared_ptr<Device> (*make)(SmallDeviceOptionPanesTest&);
    int height;
    const char* idDataName;  // empty: none
    // Whether the apply-to row of the scan-data pane is expected to be visible.
    bool applyToRow;
};

// Makes GoogleTest print the case name in failure messages instead of the raw bytes of the struct.
// The operators for the other case types below serve the same purpose.
std::ostream& operator<<(std::ostream& out, const SmallPaneHostCase& c) {
    return out << c.name;
}

class SmallDeviceOptionPanesHostTest : public SmallDeviceOptionPanesTest,
                                       public ::testing::WithParamInterface<SmallPaneHostCase> {
public:
    // The downcast holds because the test body passes its own *this. Handing in a different
    // fixture class would make it invalid.
    template <class D>
    static std::shared_ptr<Device> made(SmallDeviceOptionPanesTest& test, const std::string& name) {
        return static_cast<SmallDeviceOptionPanesHostTest&>(test).reader<D>(name);
    }
};

TEST_P(SmallDeviceOptionPanesHostTest, StacksThePaneOfTheType) {
    const auto& c = GetParam();
    shown = c.make(*this);
    // Checks the mapping from device type to pane identifier by itself, so a wrong mapping shows
    // up before any pane is looked for.
    EXPECT_EQ(DeviceDetailsViewController::paneIdentifier(shown->deviceType()), std::optional<std::string>(c.identifier));
    details = host(shown);
    details->show();
    settle();
    auto* own = tablePane(*details);
    ASSERT_NE(own, nullptr);
    // The device's own pane has to be the first in the stack.
    EXPECT_EQ(details->optionPanes().front(), own);
    EXPECT_EQ(own->viewHeight(), c.height);
    // Compares the real widget height as well as the reported one, which shows that the host gave
    // the pane the room it asked for.
    EXPECT_EQ(own->height(), c.height);
    // An empty string in the case stands for no data name at all: the first character is then the
    // terminator, and nullopt is expected.
    EXPECT_EQ(own->idDataName(), *c.idDataName ? std::optional<std::string>(c.idDataName) : std::nullopt);
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    ASSERT_NE(scanData, nullptr);
    EXPECT_EQ(scanData->stackApplyTo()->isHidden(), !c.applyToRow);
    EXPECT_FALSE(details->isDeviceOptionChanged()) << "a new device shows as stored";
    EXPECT_TRUE(alerts.empty());
    screenshot(*own, c.identifier);
}

using PaneTest = SmallDeviceOptionPanesTest;
using HostTest = SmallDeviceOptionPanesHostTest;
// The KN1 is the one type here with a visible apply-to row. The UltraQR6 also gives a data name,
// EPC, yet its row stays hidden, so the name alone does not decide it.
INSTANTIATE_TEST_SUITE_P(
    Panes, SmallDeviceOptionPanesHostTest,
    ::testing::Values(
        SmallPaneHostCase{"Kn1", "KN1", [](PaneTest& t) { return HostTest::made<KarvoKN1Device>(t, "KN1-1"); }, 110, "CSN",
                          true},
        SmallPaneHostCase{"UltraQr6", "UltraQR6",
                          [](PaneTest& t) { return HostTest::made<GlacioUltraQR6Device>(t, "QR6-1"); }, 92, "EPC", false},
        SmallPaneHostCase{"Kt1", "KT1", [](PaneTest& t) { return HostTest::made<KarvoKT1Device>(t, "KT1-1"); }, 55, "",
                          false},
        SmallPaneHostCase{"Disto", "Disto", [](PaneTest& t) { return HostTest::made<DistoDevice>(t, "DISTO-1"); }, 136, "",
                          false},
        SmallPaneHostCase{"PosiTector", "PosiTector",
                          [](PaneTest& t) { return HostTest::made<PosiTector6000Device>(t, "PT6000"); }, 50, "", false},
        SmallPaneHostCase{"ScaleHead", "EziWeigh", [](PaneTest& t) { return HostTest::made<S3ScaleHeadDevice>(t, "S3"); },
                          50, "", false}),
    [](const ::testing::TestParamInfo<SmallPaneHostCase>& info) { return std::string(info.param.name); });

// A stored format that the pane's list lacks shows the list's first item,
// and Apply writes that item.
struct SmallPaneFormatCase {
    // One stored format that the pop-up cannot show, with the title that appears in its place and
    // the format that is written back.
    const char* name;
    std::shared_ptr<Device> (*make)(SmallDeviceOptionPanesTest&, ScanDataFormat);
    // Reads back the field under test. KQV and KN1 keep theirs in the concrete driver and need a
    // cast, while the other cases use the format of the base Device.
    ScanDataFormat (*field)(const Device&);
    const char* popup;
    ScanDataFormat stored;
    const char* shownTitle;
    ScanDataFormat applied;
};

std::ostream& operator<<(std::ostream& out, const SmallPaneFormatCase& c) {
    return out << c.name;
}

class SmallDeviceOptionPanesFormatTest : public SmallDeviceOptionPanesTest,
                                         public ::testing::WithParamInterface<SmallPaneFormatCase> {
public:
    // Unlike open(), this calls prepare without testing it, so each case must pass a real
    // function. The downcast relies on the test body passing its own *this.
    template <class D>
    static std::shared_ptr<Device> made(SmallDeviceOptionPanesTest& test, const std::string& name,
                                        const std::function<void(D&)>& prepare) {
        auto device = static_cast<SmallDeviceOptionPanesFormatTest&>(test).reader<D>(name);
        prepare(*device);
        return device;
    }
};

TEST_P(SmallDeviceOptionPanesFormatTest, AFormatOutsideTheListShowsTheFirstItemAndApplyWritesIt) {
    const auto& c = GetParam();
    shown = c.make(*this, c.stored);
    // Neither show() nor settle() follows, so the pane must have its values as soon as host()
    // returns.
    details = host(shown);
    auto* own = tablePane(*details);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->popUp(c.popup)->currentText().toStdString(), c.shownTitle);
    // The pane differs from its driver before any control is touched, because the title shown is
    // not the stored format.
    EXPECT_TRUE(own->isDeviceOptionChanged());
    own->updateDevice();
    EXPECT_EQ(c.field(*shown), c.applied);
    EXPECT_FALSE(own->isDeviceOptionChanged());
}

using FormatTest = SmallDeviceOptionPanesFormatTest;
using F = ScanDataFormat;
// The fallback depends on which item a list starts with: OFF for KQV and KN1, HEX for KT1 and
// UltraQR6. A KT1 that stores off therefore shows HEX, and applying the pane writes hex, which
// turns posting on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmallDeviceOptionPanesFormatTest,
    ::testing::Values(
        SmallPaneFormatCase{"KqvEpcNdefShowsOff",
                            [](PaneTest& t, F f) {
                                // The inner lambda may capture the format because it is passed as
                                // a std::function. The outer one has to stay free of captures to
                                // convert to the function pointer in the case.
                                return FormatTest::made<KarvoKQVDevice>(
                                    t, "KQV-1", [f](KarvoKQVDevice& d) { d.epcOutputFormat = f; });
                            },
                            [](const Device& d) { return dynamic_cast<const KarvoKQVDevice&>(d).epcOutputFormat; },
                            "epcPostButton", F::ndef, "OFF", F::off},
        SmallPaneFormatCase{"Kn1CsnNdefShowsOff",
                            [](PaneTest& t, F f) {
                                return FormatTest::made<KarvoKN1Device>(
                                    t, "KN1-1", [f](KarvoKN1Device& d) { d.csnOutputFormat = f; });
                            },
                            [](const Device& d) { return dynamic_cast<const KarvoKN1Device&>(d).csnOutputFormat; },
                            "csnPostButton", F::ndef, "OFF", F::off},
        SmallPaneFormatCase{"Kt1OffShowsHex",
                            [](PaneTest& t, F f) {
                                return FormatTest::made<KarvoKT1Device>(
                                    t, "KT1-1", [f](KarvoKT1Device& d) { d.scanDataPostFormat = f; });
                            },
                            [](const Device& d) { return d.scanDataPostFormat; }, "epcPostButton", F::off, "HEX",
                            F::hex},
        SmallPaneFormatCase{"UltraQr6DecShowsHex",
                            [](PaneTest& t, F f) {
                                return FormatTest::made<GlacioUltraQR6Device>(
                                    t, "QR6-1", [f](GlacioUltraQR6Device& d) { d.scanDataPostFormat = f; });
                            },
                            [](const Device& d) { return d.scanDataPostFormat; }, "epcPostButton", F::dec, "HEX",
                            F::hex},
        SmallPaneFormatCase{"UltraQr6OffShowsHex",
                            [](PaneTest& t, F f) {
                                return FormatTest::made<GlacioUltraQR6Device>(
                                    t, "QR6-1", [f](GlacioUltraQR6Device& d) { d.scanDataPostFormat = f; });
                            },
                            [](const Device& d) { return d.scanDataPostFormat; }, "epcPostButton", F::off, "HEX",
                            F::hex}),
    [](const ::testing::TestParamInfo<SmallPaneFormatCase>& info) { return std::string(info.param.name); });

// KN1.

struct Kn1LengthCase {
    // One userdata format by its pop-up title, and whether the length field should then accept
    // input.
    const char* name;
    const char* userdata;
    bool lengthEnabled;
};

std::ostream& operator<<(std::ostream& out, const Kn1LengthCase& c) {
    return out << c.name;
}

class SmallDeviceOptionPanesKn1LengthTest : public SmallDeviceOptionPanesTest,
                                            public ::testing::WithParamInterface<Kn1LengthCase> {};

// The check comes straight after the choice, with no settle(), so the field has to follow the
// pop-up at once.
TEST_P(SmallDeviceOptionPanesKn1LengthTest, TheUserdataLengthFollowsTheUserdataFormat) {
    const auto& c = GetParam();
    auto* kn1 = open<KarvoKN1Device>("KN1-1");
    choose(kn1->popUp("userdataPostButton"), c.userdata);
    EXPECT_EQ(kn1->spinBox("userdataLengthField")->isEnabled(), c.lengthEnabled);
}

// The length is enabled for HEX, ASCII and DEC BYTEWISE, and disabled for OFF and NDEF.
INSTANTIATE_TEST_SUITE_P(Cases, SmallDeviceOptionPanesKn1LengthTest,
                         ::testing::Values(Kn1LengthCase{"Ndef", "NDEF", false}, Kn1LengthCase{"Off", "OFF", false},
                                           Kn1LengthCase{"Hex", "HEX", true}, Kn1LengthCase{"Ascii", "ASCII", true},
                                           Kn1LengthCase{"DecBytewise", "DEC BYTEWISE", true}),
                         [](const ::testing::TestParamInfo<Kn1LengthCase>& info) {
                             return std::string(info.param.name);
                         });

// A pair of stored formats that would concern the one-data-type warning if a user had just chosen
// it.
struct Kn1LoadingCase {
    const char* name;
    ScanDataFormat csn, userdata;
};

std::ostream& operator<<(std::ostream& out, const Kn1LoadingCase& c) {
    return out << c.name;
}

class SmallDeviceOptionPanesKn1LoadingTest : public SmallDeviceOptionPanesTest,
                                             public ::testing::WithParamInterface<Kn1LoadingCase> {};

// Questions belong to a user's choice and not to loading. Opening a pane on any of these pairs
// must raise no alert and no sheet, store nothing and leave the pane unchanged.
TEST_P(SmallDeviceOptionPanesKn1LoadingTest, LoadsWithoutAlertMessageOrSave) {
    const auto& c = GetParam();
    // The warning is switched on so that an empty alert list says something about loading and is
    // not just the result of a disabled warning.
    env.manager->showWarningForOneDataType = true;
    auto* kn1 = open<KarvoKN1Device>("KN1-1", [&](KarvoKN1Device& d) {
        d.csnOutputFormat = c.csn;
        d.userdataOutputFormat = c.userdata;
    });
    // Moves the clock on, so that work delayed by up to that time has its chance to run before the
    // checks.
    advance(0.1);
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(alerts.empty()) << alerts.front().message();
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(kn1->spinBox("userdataLengthField")->isEnabled(),
              c.userdata != ScanDataFormat::off && c.userdata != ScanDataFormat::ndef);
    EXPECT_FALSE(details->isDeviceOptionChanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallDeviceOptionPanesKn1LoadingTest,
                         ::testing::Values(Kn1LoadingCase{"CsnAndUserdataPosted", F::hex, F::ascii},
                                           Kn1LoadingCase{"OnlyUserdataPosted", F::off, F::hex},
                                           Kn1LoadingCase{"OnlyNdefPosted", F::off, F::ndef}),
                         [](const ::testing::TestParamInfo<Kn1LoadingCase>& info) {
                             return std::string(info.param.name);
                         });

// A new KN1 posts its CSN, so choosing NDEF beside it raises the question. Accepting it turns the
// CSN off in the pop-up, the driver and the store in one go, without save() being called.
TEST_F(SmallDeviceOptionPanesTest, Kn1UserdataBesideTheCsnAsksAndSetToOffSavesAtOnce) {
    env.manager->showWarningForOneDataType = true;
    auto* kn1 = open<KarvoKN1Device>("KN1-1");
    choose(kn1->popUp("userdataPostButton"), "NDEF");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "CSN post must be OFF to post NDEF data");
    EXPECT_EQ(alerts[0].details(), "Set CSN post to OFF?");
    press(alerts[0], "Set to Off");
    EXPECT_EQ(kn1->popUp("csnPostButton")->currentText(), "OFF");
    auto& kn1Device = dynamic_cast<KarvoKN1Device&>(*shown);
    EXPECT_EQ(kn1Device.csnOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(kn1Device.userdataOutputFormat, ScanDataFormat::ndef);
    // One record proves that both formats were saved together: 0 for the CSN that is off and 6 for
    // NDEF.
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("csnOutputFormat").asInt(), std::optional<int64_t>(0));
    EXPECT_EQ(stored()[0].at("userdataOutputFormat").asInt(), std::optional<int64_t>(6));

    // The CSN is already off, so this choice leaves nothing to post. The message then comes as a
    // sheet on the host and not as another alert, which is why the alert count stays at 1.
    choose(kn1->popUp("userdataPostButton"), "OFF");
    settle();
    EXPECT_EQ(sheets(details.get()),
              std::vector<std::string>{"Select at least one value to post.\n\nUserdata and CSN are OFF"});
    EXPECT_EQ(alerts.size(), 1u);
}

// Sets the format, the length and the byte order in the controls, and one updateDevice() carries
// all three to the driver. The closing change check shows that none was altered on the way.
TEST_F(SmallDeviceOptionPanesTest, Kn1ApplyWritesTheLengthAndTheByteOrder) {
    auto* kn1 = open<KarvoKN1Device>("KN1-1");
    EXPECT_EQ(kn1->popUp("nfcFormatButton")->currentText(), "Pexor® NFC Format");
    choose(kn1->popUp("userdataPostButton"), "HEX");
    kn1->spinBox("userdataLengthField")->setValue(32);
    choose(kn1->popUp("nfcFormatButton"), "Little-endian");
    EXPECT_TRUE(details->applyButton()->isDefault()) << "the byte-order pop-up refreshes the host";
    kn1->updateDevice();
    auto& kn1Device = dynamic_cast<KarvoKN1Device&>(*shown);
    EXPECT_EQ(kn1Device.userdataOutputFormat, ScanDataFormat::hex);
    EXPECT_EQ(kn1Device.userdataLength, 32);
    EXPECT_EQ(kn1Device.nfcDataFormat, NFCDataFormat::littleEndian);
    EXPECT_FALSE(kn1->isDeviceOptionChanged());
}

// UltraQR6.

struct UltraQr6PowerCase {
    // A slider position with its label, the power that ends up in the driver, and whether the pane
    // still counts as changed after writing.
    const char* name;
    int slider;
    const char* label;
    int64_t stored;
    bool stillChanged;
};

std::ostream& operator<<(std::ostream& out, const UltraQr6PowerCase& c) {
    return out << c.name;
}

class SmallDeviceOptionPanesUltraQr6PowerTest : public SmallDeviceOptionPanesTest,
                                                public ::testing::WithParamInterface<UltraQr6PowerCase> {};

// The label follows the slider as it is, while the stored power stops at 19. With the slider at 25
// the label reads 25 dBm, the driver gets 19, and since 25 and 19 differ the Apply button stays
// the default. At 19 or 0 both sides agree and the change is gone.
TEST_P(SmallDeviceOptionPanesUltraQr6PowerTest, LabelsThePowerAndStoresItWithin0To19) {
    const auto& c = GetParam();
    // Starts from 10, which none of the cases uses, so each one really moves the slider and sets
    // off its change handling.
    auto* qr6 = open<GlacioUltraQR6Device>("QR6-1", [](GlacioUltraQR6Device& d) { d.setOutputPower(10); });
    EXPECT_EQ(qr6->sliderLabel("powerSlider")->text(), "10 dBm");
    qr6->slider("powerSlider")->setValue(c.slider);
    EXPECT_EQ(qr6->sliderLabel("powerSlider")->text().toStdString(), c.label);
    EXPECT_TRUE(details->applyButton()->isDefault());
    qr6->updateDevice();
    EXPECT_EQ(dynamic_cast<GlacioUltraQR6Device&>(*shown).outputPower(), c.stored);
    // updateDevice() was called on the pane and not through the host, so the host is asked here to
    // judge its buttons anew.
    details->updateApplyButtons();
    EXPECT_EQ(details->applyButton()->isDefault(), c.stillChanged);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallDeviceOptionPanesUltraQr6PowerTest,
                         ::testing::Values(UltraQr6PowerCase{"NineteenIsKept", 19, "19 dBm", 19, false},
                                           UltraQr6PowerCase{"TwentyFiveIsStoredAs19", 25, "25 dBm", 19, true},
                                           UltraQr6PowerCase{"ZeroIsKept", 0, "0 dBm", 0, false}),
                         [](const ::testing::TestParamInfo<UltraQr6PowerCase>& info) {
                             return std::string(info.param.name);
                         });

// One click has to leave constant reading on, so this also relies on the box being clear in a new
// driver.
TEST_F(SmallDeviceOptionPanesTest, UltraQr6ApplyWritesTheFormatAndConstantReading) {
    auto* qr6 = open<GlacioUltraQR6Device>("QR6-1");
    choose(qr6->popUp("epcPostButton"), "ASCII");
    qr6->checkBox("constantReadButton")->click();
    qr6->updateDevice();
    auto& reader = dynamic_cast<GlacioUltraQR6Device&>(*shown);
    EXPECT_EQ(reader.scanDataPostFormat, ScanDataFormat::ascii);
    EXPECT_TRUE(reader.constantReadMode);
}

// DISTO, PosiTector, scale head.

TEST_F(SmallDeviceOptionPanesTest, DistoMetersAndAnEighthWrite2And3) {
    // Compares the enum fields as integers, which pins the numbers behind the titles: Meters is 2
    // and 1/8 is 3. Reordering either enum or its list would make this fail. The two boxes start
    // clear, so one click on each turns them on.
    auto* disto = open<DistoDevice>("DISTO-1");
    EXPECT_EQ(disto->popUp("unitButton")->currentText(), "Feet");
    EXPECT_EQ(disto->popUp("roundButton")->currentText(), "No");
    choose(disto->popUp("unitButton"), "Meters");
    EXPECT_TRUE(details->applyButton()->isDefault());
    choose(disto->popUp("roundButton"), "1/8");
    disto->checkBox("appendUnitsButton")->click();
    disto->checkBox("constantReadButton")->click();
    disto->updateDevice();
    auto& meter = dynamic_cast<DistoDevice&>(*shown);
    EXPECT_EQ(static_cast<int64_t>(meter.unitFormat), 2);
    EXPECT_EQ(static_cast<int64_t>(meter.roundDownRange), 3);
    EXPECT_TRUE(meter.displayUnits);
    EXPECT_TRUE(meter.constantReadMode);
    EXPECT_FALSE(disto->isDeviceOptionChanged());
}

// The box starts clear. The click has to mark the host as changed, and the value reaches the
// driver when the pane is written.
TEST_F(SmallDeviceOptionPanesTest, PosiTectorWritesPostOnlyNumbers) {
    auto* gauge = open<PosiTector6000Device>("PT6000");
    gauge->checkBox("postOnlyNumbersButton")->click();
    EXPECT_TRUE(details->applyButton()->isDefault());
    gauge->updateDevice();
    EXPECT_TRUE(dynamic_cast<PosiTector6000Device&>(*shown).postOnlyNumbers);
}

// The parameter is the stored setting for unstable weights, which the test expects to find again
// unchanged.
class SmallDeviceOptionPanesScaleHeadTest : public SmallDeviceOptionPanesTest,
                                            public ::testing::WithParamInterface<bool> {};

// Writing the pane must touch the setting it was asked to change and no other. Running with both
// starting values matters: with one alone, a pane that always wrote that same value would still
// pass.
TEST_P(SmallDeviceOptionPanesScaleHeadTest, WritesPostOnlyNumbersAndLeavesUnstableWeightsAlone) {
    const bool ignoring = GetParam();
    auto* scale = open<S3ScaleHeadDevice>("S3", [ignoring](S3ScaleHeadDevice& d) { d.ignoreUnstableWeights = ignoring; });
    scale->checkBox("postOnlyNumbersButton")->click();
    scale->updateDevice();
    auto& head = dynamic_cast<S3ScaleHeadDevice&>(*shown);
    EXPECT_TRUE(head.postOnlyNumbers);
    EXPECT_EQ(head.ignoreUnstableWeights, ignoring);
}

// Bool() supplies false and true, and the lambda turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(Cases, SmallDeviceOptionPanesScaleHeadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "IgnoringUnstableWeights" : "PostingUnstableWeights");
                         });

// The device comes from the generic helper and is no KT1 driver, so the KT1 table has nothing to
// work on. Even after its pop-up is moved, the pane must report no change and leave the stored
// format as it was.
TEST_F(SmallDeviceOptionPanesTest, AnotherDriverIsLeftAlone) {
    auto other = device(DeviceType::karvoKN1, "not a KN1 driver");
    other->scanDataPostFormat = ScanDataFormat::ascii;
    // Built without a host, so the device has to be set and the controls created and loaded by
    // hand, in that order, before popUp() is used.
    OptionTableViewController alone(SmallDeviceOptionPanes::kt1());
    alone.setDevice(other);
    alone.setupControls();
    alone.updateControls();
    alone.popUp("epcPostButton")->setCurrentIndex(1);
    EXPECT_FALSE(alone.isDeviceOptionChanged());
    alone.updateDevice();
    EXPECT_EQ(other->scanDataPostFormat, ScanDataFormat::ascii);
}

}  // namespace
}  // namespace small_device_option_panes_tests
}  // namespace tovo
