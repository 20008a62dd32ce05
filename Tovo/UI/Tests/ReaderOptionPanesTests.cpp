/*
 * Checks the option panes that a device details host shows for four kinds of barcode and RFID
 * reader: what they load, what they write back, and when they warn. Tests put state on a device,
 * open it in a host, work the pane's real widgets, then compare the device, the host's buttons,
 * the recorded alerts and the message sheets. Checks that several panes share run from case
 * tables, while behaviour of one pane has its own test. Device state has to be set before the host
 * is built, because loading is what brings it into the controls, and simulated time has to pass
 * before alerts or sheets are looked for.
 */
#include "Tovo/UI/Tests/ReaderPanesFixture.hpp"

#include "Tovo/UI/TimeInSeconds.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace tovo {
namespace reader_option_panes_tests {
namespace {

using DT = DeviceOptionsViewController::DataType;

using ReaderOptionPanesTest = ui_testing::ReaderPanesFixture;

// A table of cases, each printed and named by its name.
template <class Case>
    requires requires(const Case& c) { std::string(c.name); }
// The constraint keeps this operator to types whose name can build a std::string, so it does not
// compete for other streamed types. GoogleTest finds it through the namespace of the case structs
// and prints a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// GoogleTest takes the result as part of the test's name, so it must be unique within a suite and
// hold only letters, digits and underscores. That is why a row storing 0.6 is named "Stores0_6".
template <class Case>
std::string readerCaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Joins the shared fixture with GetParam(), so a table-driven test has the same helpers as a plain
// TEST_F. Each suite below is an alias with its own case struct.
template <class Case>
class ReaderOptionPanesCaseTest : public ReaderOptionPanesTest, public ::testing::WithParamInterface<Case> {};

// The host's stack and the pictures of the four panes.

struct ReaderPaneKindCase {
    const char* name;
    // Chooses the device that reader() makes, and must also be what paneIdentifier() gives back
    // for the type below.
    const char* identifier;
    DeviceType type;
    int height;
    const char* idDataName;
    // Compared as a whole vector, so the order counts as well as the members.
    std::vector<DT> types;
};

using ReaderOptionPanesKindTest = ReaderOptionPanesCaseTest<ReaderPaneKindCase>;

// Goes round the full mapping: identifier to device, device to type, type back to identifier, and
// then the host's first pane. The type checks are ASSERTs because the later expectations mean
// nothing for the wrong device.
TEST_P(ReaderOptionPanesKindTest, TheHostStacksThePaneForTheTypeAndHandsOnItsParts) {
    const auto& c = GetParam();
    auto shown = reader(c.identifier);
    ASSERT_EQ(shown->deviceType(), c.type);
    ASSERT_EQ(DeviceDetailsViewController::paneIdentifier(c.type), std::optional<std::string>(c.identifier));
    details = host(shown);
    details->resize(560, 900);
    details->show();
    // Lets layout and deferred work finish, so that a warning raised by merely opening the pane
    // would be recorded before the checks below, and the picture shows the final layout.
    settle();
    auto panes = details->optionPanes();
    // Must stop the test here, since front() on an empty container is undefined.
    ASSERT_FALSE(panes.empty());
    auto* own = panes.front();
    EXPECT_EQ(own->viewHeight(), c.height);
    EXPECT_EQ(own->idDataName(), std::optional<std::string>(c.idDataName));
    EXPECT_EQ(own->supportedDataTypes(), c.types);
    EXPECT_FALSE(details->isDeviceOptionChanged()) << "a new device shows as it is";
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
    // The result of save() is not checked: the picture is there to be looked at and does not
    // decide whether the test passes.
    own->grab().save(QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/pane-" + c.identifier + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    Panes, ReaderOptionPanesKindTest,
    ::testing::Values(ReaderPaneKindCase{"WQ5Ultra", "WQ5-Ultra", DeviceType::pexorUltraWQ5, 278, "EPC",
                                         {DT::tid, DT::userdata}},
                      ReaderPaneKindCase{"Tsl1128", "TSL1128", DeviceType::karvo1128UHF, 234, "EPC",
                                         {DT::tid, DT::userdata}},
                      ReaderPaneKindCase{"CipherLab1800", "Cipher1800", DeviceType::karvo18xxUHF, 140, "CSN",
                                         {DT::userdata, DT::ndef}},
                      ReaderPaneKindCase{"WQ5Nfc", "WQ5-NFC", DeviceType::pexorNfcWQ5, 278, "CSN",
                                         {DT::userdata, DT::ndef}}),
    readerCaseName<ReaderPaneKindCase>);

// Takes three panes through their whole cycle with a TSL device that none of them handles. They
// must neither crash, report a change nor write to it. The TSL pane is kept out of the loop
// because this device is its own kind; it is tried with no device at all instead.
TEST_F(ReaderOptionPanesTest, APaneLeavesADeviceOfAnotherClassAlone) {
    auto other = tsl();
    WQ5UltraViewController ultraPane;
    WQ5NfcViewController nfcPane;
    CipherLab1800ViewController cipherPane;
    Tsl1128ViewController tslPane;
    // The list type is spelled out because the three addresses have different pointer types, from
    // which no common element type would be deduced.
    for (DeviceOptionsViewController* pane :
         std::initializer_list<DeviceOptionsViewController*>{&ultraPane, &nfcPane, &cipherPane}) {
        pane->setDevice(other);
        pane->setupControls();
        pane->updateControls();
        pane->updateDevice();
        EXPECT_FALSE(pane->isDeviceOptionChanged());
    }
    // Shows that updateDevice() wrote nothing: a pane that took this device for its own could have
    // replaced the format with its pop-up's choice.
    EXPECT_EQ(other->epcOutputFormat, ScanDataFormat::hex);
    tslPane.setupControls();
    EXPECT_EQ(tslPane.epcPostButton()->count(), 6) << "the pop-ups fill without a device";
    EXPECT_FALSE(tslPane.isDeviceOptionChanged());
}

// Values the controls store, clamped whatever the layout allows, and what
// their labels read.

enum class ReaderControl { power, scanning, interval, autoOff };

struct ReaderValueCase {
    const char* name;
    const char* identifier;
    const char* deviceName;
    ReaderControl control;
    int value;  // the slider's value, or the picker's seconds
    // A double for whole numbers too, because the test reads each option back through asDouble().
    double stored;
    const char* label;  // empty: the control has no label
};

using ReaderOptionPanesValueTest = ReaderOptionPanesCaseTest<ReaderValueCase>;

// The widgets behind one control: either a slider with its label or a picker, the rest staying
// null. All null means the pane has no such control. The pointers are borrowed from the pane and
// must not outlive it.
struct ReaderPaneParts {
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
    QTimeEdit* picker = nullptr;
};

// Finds the widgets by the pane's run-time class, so one test body can serve all four. For the TSL
// pane it returns the power slider whatever control is asked for, and for the CipherLab pane
// whatever is not auto-off, so a new row for those panes should name a control they have.
ReaderPaneParts partsOf(DeviceOptionsViewController* pane, ReaderControl control) {
    if (auto* ultraPane = dynamic_cast<WQ5UltraViewController*>(pane)) {
        switch (control) {
        case ReaderControl::power: return {ultraPane->powerSlider(), ultraPane->powerLabel(), nullptr};
        case ReaderControl::scanning: return {ultraPane->scanningSlider(), ultraPane->scanningLabel(), nullptr};
        case ReaderControl::interval: return {ultraPane->intervalSlider(), ultraPane->intervalLabel(), nullptr};
        case ReaderControl::autoOff: return {nullptr, nullptr, ultraPane->autoOffPicker()};
        }
    }
    if (auto* nfcPane = dynamic_cast<WQ5NfcViewController*>(pane)) {
        switch (control) {
        case ReaderControl::scanning: return {nfcPane->scanningSlider(), nfcPane->scanningLabel(), nullptr};
        case ReaderControl::interval: return {nfcPane->intervalSlider(), nfcPane->intervalLabel(), nullptr};
        case ReaderControl::autoOff: return {nullptr, nullptr, nfcPane->autoOffPicker()};
        // An empty result makes the slider assertion in the test fail, rather than letting a wrong
        // row pass.
        case ReaderControl::power: return {};
        }
    }
    if (auto* tslPane = dynamic_cast<Tsl1128ViewController*>(pane)) {
        return {tslPane->powerSlider(), tslPane->powerLabel(), nullptr};
    }
    if (auto* cipherPane = dynamic_cast<CipherLab1800ViewController*>(pane)) {
        if (control == ReaderControl::autoOff) {
            return {nullptr, nullptr, cipherPane->autoOffPicker()};
        }
        return {cipherPane->powerSlider(), cipherPane->powerLabel(), nullptr};
    }
    return {};
}

// Gives the key under which the device's options() holds the value of a control. A new enumerator
// needs a case here and in partsOf().
const char* optionKey(ReaderControl control) {
    switch (control) {
    case ReaderControl::power: return "outputPower";
    case ReaderControl::scanning: return "scanningTime";
    case ReaderControl::interval: return "intervalTime";
    case ReaderControl::autoOff: return "autoOff";
    }
    return "";
}

// Sets a control beyond what the reader takes and checks that the limit is applied on the way to
// the device, not in the widget. Power 25 on a WQ5 Ultra reads "25 dBm" on the label but is stored
// as 19.
TEST_P(ReaderOptionPanesValueTest, StoresTheControlsValueWithinTheReadersRange) {
    const auto& c = GetParam();
    auto shown = reader(c.identifier, c.deviceName);
    details = host(shown);
    auto* own = details->optionPanes().front();
    const auto parts = partsOf(own, c.control);
    // Auto-off is the one control with a picker. It has no label to compare, so its rows leave the
    // label empty.
    if (parts.picker) {
        TimeInSeconds::setSecondsOfDay(*parts.picker, c.value);
    } else {
        ASSERT_NE(parts.slider, nullptr);
        // A layout may let the slider go further than the reader does.
        parts.slider->setRange(-100, 100);
        // QSlider clamps to its own range, so without the wider range above, 25 might arrive
        // already cut and the pane's own limit would go untested. The label follows the slider and
        // shows the value before clamping.
        parts.slider->setValue(c.value);
        EXPECT_EQ(parts.label->text().toStdString(), c.label);
    }
    own->updateDevice();
    // The doubles are compared exactly. Slider value 6 has to become the double nearest to 0.6,
    // which 6 / 10.0 gives; 6 * 0.1 comes out slightly larger and would fail.
    EXPECT_EQ(shown->options().at(optionKey(c.control)).asDouble(), std::optional<double>(c.stored));
}

constexpr auto rPower = ReaderControl::power;
constexpr auto rScanning = ReaderControl::scanning;
constexpr auto rInterval = ReaderControl::interval;
constexpr auto rAutoOff = ReaderControl::autoOff;

// Rows lie inside and outside the limits. A WQ5 Ultra stores 25 as 19 and -3 as 0, while TSL power
// 5 rises to 10 and 35 falls to 29. The CipherLab limit depends on the device name: 10 is stored
// as 3 for an 1861 but as 10 for an 1862. Auto-off is in seconds: 20 hours, 72000, is cut to
// 64800, or 18 hours, and 5 hours, 18000, to 15240. Midnight is 0, which the CipherLab keeps and
// the WQ5 Ultra raises to 1.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderOptionPanesValueTest,
    ::testing::Values(
        ReaderValueCase{"WQ5UltraPower25Stores19", "WQ5-Ultra", "WQ-1", rPower, 25, 19, "25 dBm"},
        ReaderValueCase{"WQ5UltraPowerMinus3Stores0", "WQ5-Ultra", "WQ-1", rPower, -3, 0, "-3 dBm"},
        ReaderValueCase{"WQ5UltraPower10Stores10", "WQ5-Ultra", "WQ-1", rPower, 10, 10, "10 dBm"},
        ReaderValueCase{"WQ5UltraScanning6Stores0_6", "WQ5-Ultra", "WQ-1", rScanning, 6, 0.6, "0.6 ms"},
        ReaderValueCase{"WQ5UltraInterval12Stores1_2", "WQ5-Ultra", "WQ-1", rInterval, 12, 1.2, "1.2 ms"},
        ReaderValueCase{"WQ5UltraAutoOffMidnightStores1", "WQ5-Ultra", "WQ-1", rAutoOff, 0, 1, ""},
        ReaderValueCase{"WQ5UltraAutoOff20HoursStores64800", "WQ5-Ultra", "WQ-1", rAutoOff, 72000, 64800, ""},
        ReaderValueCase{"WQ5NfcAutoOff20HoursStores64800", "WQ5-NFC", "PNF-1", rAutoOff, 72000, 64800, ""},
        ReaderValueCase{"WQ5NfcScanning6Stores0_6", "WQ5-NFC", "PNF-1", rScanning, 6, 0.6, "0.6 ms"},
        ReaderValueCase{"TslPower5Stores10", "TSL1128", "1128", rPower, 5, 10, "5 dBm"},
        ReaderValueCase{"TslPower35Stores29", "TSL1128", "1128", rPower, 35, 29, "35 dBm"},
        ReaderValueCase{"CipherLab1861Power10Stores3", "Cipher1800", "CipherLab 1861", rPower, 10, 3, "10 dBm"},
        ReaderValueCase{"CipherLab1862Power10Stores10", "Cipher1800", "CipherLab 1862", rPower, 10, 10, "10 dBm"},
        ReaderValueCase{"CipherLab1862Power25Stores19", "Cipher1800", "CipherLab 1862", rPower, 25, 19, "25 dBm"},
        ReaderValueCase{"CipherLabAutoOff5HoursStores15240", "Cipher1800", "CipherLab 1862", rAutoOff, 18000, 15240,
                        ""},
        ReaderValueCase{"CipherLabAutoOffMidnightStores0", "Cipher1800", "CipherLab 1862", rAutoOff, 0, 0, ""}),
    readerCaseName<ReaderValueCase>);

// Loading shows stored posts without the posting check.

struct ReaderLoadingCase {
    const char* name;
    const char* identifier;
    ScanDataFormat posted;  // every post of the device
};

using ReaderOptionPanesLoadingTest = ReaderOptionPanesCaseTest<ReaderLoadingCase>;

// Loads the pane by three routes, namely opening, discarding and a direct updateControls(), and
// expects no question, sheet or saved value from any of them. Filling a pop-up from code can raise
// the same change signals as a user's choice, so the pane has to tell the two apart.
TEST_P(ReaderOptionPanesLoadingTest, LoadingAsksNothingAndSavesNothing) {
    const auto& c = GetParam();
    // With the warning off the silence would prove nothing, as the check would have no reason to
    // speak.
    env.manager->showWarningForOneDataType = true;
    auto shown = reader(c.identifier);
    // The formats are set through the interface that these devices share, so no cast to each
    // device class is needed. The pointer is borrowed; shown keeps the device alive.
    auto* reading = dynamic_cast<ReadingTidAndUserdataProtocol*>(shown.get());
    ASSERT_NE(reading, nullptr);
    reading->epcOutputFormat = c.posted;
    reading->tidOutputFormat = c.posted;
    reading->userdataOutputFormat = c.posted;
    details = host(shown);
    details->show();
    // Time must pass before the checks, or an alert or sheet raised with a delay would be missed.
    advance(0.1);
    details->discardClicked();
    // Also loaded by itself, outside the host's guard.
    details->optionPanes().front()->updateControls();
    advance(0.1);
    // The text after << is evaluated only when the expectation fails, that is, when there is an
    // alert, so front() is not reached on an empty list.
    EXPECT_TRUE(alerts.empty()) << alerts.front().message();
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_TRUE(stored().empty());
    // A length matters only for data that is posted, so its field should be enabled exactly when
    // the loaded format is not off.
    const bool on = c.posted != ScanDataFormat::off;
    // The lookup is by pane class, so this block and the next are skipped for the TSL and
    // CipherLab rows.
    if (auto* ultraPane = pane<WQ5UltraViewController>(*details)) {
        EXPECT_EQ(ultraPane->tidLengthField()->isEnabled(), on) << "the lengths follow the loaded formats";
        EXPECT_EQ(ultraPane->userdataLengthField()->isEnabled(), on);
    }
    if (auto* nfcPane = pane<WQ5NfcViewController>(*details)) {
        EXPECT_EQ(nfcPane->userdataLengthField()->isEnabled(), on);
    }
}

// The rows take both states that would make the check speak if a user caused them: several posts
// on at once, which asks to set some to OFF, and no post on, which shows the sheet.
INSTANTIATE_TEST_SUITE_P(
    Loads, ReaderOptionPanesLoadingTest,
    ::testing::Values(ReaderLoadingCase{"WQ5UltraPostingAll", "WQ5-Ultra", ScanDataFormat::hex},
                      ReaderLoadingCase{"WQ5UltraPostingNothing", "WQ5-Ultra", ScanDataFormat::off},
                      ReaderLoadingCase{"TslPostingAll", "TSL1128", ScanDataFormat::ascii},
                      ReaderLoadingCase{"CipherLabPostingBoth", "Cipher1800", ScanDataFormat::hex},
                      ReaderLoadingCase{"CipherLabPostingNothing", "Cipher1800", ScanDataFormat::off},
                      ReaderLoadingCase{"WQ5NfcPostingBoth", "WQ5-NFC", ScanDataFormat::hex},
                      ReaderLoadingCase{"WQ5NfcPostingNothing", "WQ5-NFC", ScanDataFormat::off}),
    readerCaseName<ReaderLoadingCase>);

// The posting check as the user changes a post.

struct ReaderPostingCase {
    const char* name;
    const char* identifier;
    // What the device holds before the pane opens. The CSN panes keep their CSN format in epc.
    ScanDataFormat epc, tid, userdata;
    // 0 EPC or CSN, 1 TID, 2 user data.
    int changed;
    // The item's text as the pop-up shows it, not the name of the format.
    const char* to;
    const char* message;  // empty: no alert
    const char* details;
    const char* allOff;  // empty: no message sheet
};

using ReaderOptionPanesPostingTest = ReaderOptionPanesCaseTest<ReaderPostingCase>;

// Maps the table's index to a pop-up of whichever pane is open. For the Ultra and TSL panes the
// index must be 0 to 2, since operator[] on the array checks nothing. The two CSN panes have no
// TID post and give null for 1, which the test turns into a failure.
QComboBox* postOf(DeviceOptionsViewController* pane, int which) {
    if (auto* ultraPane = dynamic_cast<WQ5UltraViewController*>(pane)) {
        return std::array{ultraPane->epcPostButton(), ultraPane->tidPostButton(), ultraPane->userdataPostButton()}
            [static_cast<size_t>(which)];
    }
    if (auto* tslPane = dynamic_cast<Tsl1128ViewController*>(pane)) {
        return std::array{tslPane->epcPostButton(), tslPane->tidPostButton(), tslPane->userdataPostButton()}
            [static_cast<size_t>(which)];
    }
    if (auto* cipherPane = dynamic_cast<CipherLab1800ViewController*>(pane)) {
        return which == 0 ? cipherPane->csnPostButton() : which == 2 ? cipherPane->userdataPostButton() : nullptr;
    }
    if (auto* nfcPane = dynamic_cast<WQ5NfcViewController*>(pane)) {
        return which == 0 ? nfcPane->csnPostButton() : which == 2 ? nfcPane->userdataPostButton() : nullptr;
    }
    return nullptr;
}

// Loads the three stored formats, changes one post as a user would, and expects an alert, a sheet
// or neither according to the row. An alert means that another post is still on; the sheet means
// that the change left none on.
TEST_P(ReaderOptionPanesPostingTest, ChecksThePostsWithTheWarningOn) {
    const auto& c = GetParam();
    env.manager->showWarningForOneDataType = true;
    auto shown = reader(c.identifier, "CipherLab 1862");
    auto* reading = dynamic_cast<ReadingTidAndUserdataProtocol*>(shown.get());
    // Set before the host exists, so these formats arrive by loading, which does not run the
    // check. Only the choice made further down can cause an alert.
    reading->epcOutputFormat = c.epc;
    reading->tidOutputFormat = c.tid;
    reading->userdataOutputFormat = c.userdata;
    details = host(shown);
    details->show();
    settle();
    auto* changed = postOf(details->optionPanes().front(), c.changed);
    ASSERT_NE(changed, nullptr);
    choose(changed, c.to);
    settle();
    // Looks at the first character, so an empty text stands for "expect none". The same test is
    // used for the sheet below.
    if (*c.message) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message(), c.message);
        EXPECT_EQ(alerts[0].details(), c.details);
    } else {
        EXPECT_TRUE(alerts.empty()) << alerts.front().message();
    }
    if (*c.allOff) {
        EXPECT_EQ(sheets(details.get()), std::vector<std::string>{c.allOff});
        // Just past the 3 seconds the sheet stays up; the extra hundredth avoids checking on the
        // very moment it closes.
        advance(3.01);
        EXPECT_TRUE(sheets(details.get()).empty()) << "shown for 3 s";
        // Index 0 is the OFF entry that the row chose. The sheet only informs, so the choice has
        // to stand after it is gone.
        EXPECT_EQ(changed->currentIndex(), 0) << "nothing is changed back";
    } else {
        EXPECT_TRUE(sheets(details.get()).empty());
    }
}

using SDF = ScanDataFormat;
// The texts are built from the posts concerned. Turning on user data beside EPC and TID names
// both, while TID beside EPC alone names just EPC. On the CipherLab, choosing NDEF makes the
// message say "NDEF data" where HEX says "Userdata data". The all-off rows start with a single
// post on and switch it off, and the sheet names only posts that the pane has.
INSTANTIATE_TEST_SUITE_P(
    Posts, ReaderOptionPanesPostingTest,
    ::testing::Values(
        ReaderPostingCase{"WQ5UltraUserdataBesideEpcAndTid", "WQ5-Ultra", SDF::hex, SDF::hex, SDF::off, 2, "HEX",
                          "EPC and TID post must be OFF to post Userdata data", "Set EPC and TID post to OFF?", ""},
        ReaderPostingCase{"WQ5UltraAllOff", "WQ5-Ultra", SDF::off, SDF::off, SDF::hex, 2, "OFF", "", "",
                          "Select at least one value to post.\n\nUserdata, EPC and TID are OFF"},
        ReaderPostingCase{"TslTidBesideEpc", "TSL1128", SDF::hex, SDF::off, SDF::off, 1, "ASCII",
                          "EPC post must be OFF to post TID data", "Set EPC post to OFF?", ""},
        ReaderPostingCase{"CipherLabNdefBesideCsn", "Cipher1800", SDF::hex, SDF::off, SDF::off, 2, "NDEF",
                          "CSN post must be OFF to post NDEF data", "Set CSN post to OFF?", ""},
        ReaderPostingCase{"CipherLabHexUserdataBesideCsn", "Cipher1800", SDF::hex, SDF::off, SDF::off, 2, "HEX",
                          "CSN post must be OFF to post Userdata data", "Set CSN post to OFF?", ""},
        ReaderPostingCase{"CipherLabAllOff", "Cipher1800", SDF::hex, SDF::off, SDF::off, 0, "OFF", "", "",
                          "Select at least one value to post.\n\nCSN and Userdata are OFF"},
        ReaderPostingCase{"WQ5NfcCsnBesideUserdata", "WQ5-NFC", SDF::off, SDF::off, SDF::hex, 0, "DEC",
                          "Userdata post must be OFF to post CSN data", "Set Userdata post to OFF?", ""}),
    readerCaseName<ReaderPostingCase>);

// WQ5 Ultra.

TEST_F(ReaderOptionPanesTest, WQ5UltraShowsAStoredNdefAsOffAndApplyStoresOff) {
    auto shown = ultra();
    shown->epcOutputFormat = ScanDataFormat::ndef;
    auto* own = open<WQ5UltraViewController>(shown);
    EXPECT_EQ(own->epcPostButton()->currentText(), "OFF");
    EXPECT_EQ(own->epcPostButton()->count(), 6);
    EXPECT_EQ(own->tidPostButton()->itemText(2), "HEX (lowercase)");
    EXPECT_TRUE(own->isDeviceOptionChanged());
    // The host makes Apply its default button while changes wait, so the tests read this as the
    // host's view of "changed".
    EXPECT_TRUE(details->applyButton()->isDefault());
    apply();
    EXPECT_EQ(shown->epcOutputFormat, ScanDataFormat::off);
    EXPECT_FALSE(details->isDeviceOptionChanged());
}

// Each length field follows its own post: it starts from the loaded format and switches as soon as
// the pop-up changes, before anything is stored. The disabled TID field still holds its 16, and
// the new length reaches the device only with updateDevice().
TEST_F(ReaderOptionPanesTest, WQ5UltraLengthsFollowTheirPosts) {
    auto shown = ultra();
    shown->userdataOutputFormat = ScanDataFormat::hex;
    auto* own = open<WQ5UltraViewController>(shown);
    EXPECT_EQ(own->userdataLength(), 64);
    EXPECT_EQ(own->tidLength(), 16);
    EXPECT_TRUE(own->userdataLengthField()->isEnabled());
    EXPECT_FALSE(own->tidLengthField()->isEnabled());
    choose(own->userdataPostButton(), "OFF");
    EXPECT_FALSE(own->userdataLengthField()->isEnabled());
    choose(own->userdataPostButton(), "HEX");
    EXPECT_TRUE(own->userdataLengthField()->isEnabled());
    choose(own->tidPostButton(), "DEC BYTEWISE");
    EXPECT_TRUE(own->tidLengthField()->isEnabled());
    own->tidLengthField()->setValue(24);
    EXPECT_TRUE(details->applyButton()->isDefault());
    own->updateDevice();
    EXPECT_EQ(shown->tidOutputFormat, ScanDataFormat::decBytewise);
    EXPECT_EQ(shown->tidLength, 24);
}

// Accepting the alert does more than change the pop-ups: it writes the posts to the device and to
// the store at once, without Apply.
TEST_F(ReaderOptionPanesTest, WQ5UltraSetToOffTurnsEpcAndTidOffAndSavesWithoutApplying) {
    env.manager->showWarningForOneDataType = true;
    auto shown = ultra();
    shown->tidOutputFormat = ScanDataFormat::hex;
    auto* own = open<WQ5UltraViewController>(shown);
    ASSERT_TRUE(own->tidLengthField()->isEnabled());
    choose(own->userdataPostButton(), "HEX");
    // Has to be an ASSERT, as the lines below index the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(titles(alerts[0]), (std::vector<std::string>{"Set to Off", "Cancel"}));
    press(alerts[0], "Set to Off");
    EXPECT_EQ(own->epcPostButton()->currentText(), "OFF");
    EXPECT_EQ(own->tidPostButton()->currentText(), "OFF");
    EXPECT_FALSE(own->tidLengthField()->isEnabled());
    EXPECT_TRUE(own->userdataLengthField()->isEnabled());
    EXPECT_EQ(shown->epcOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(shown->userdataOutputFormat, ScanDataFormat::hex);
    // The store holds formats as integers, so the enumerators are cast for the comparison.
    EXPECT_EQ(storedInt("epcOutputFormat"), static_cast<int64_t>(ScanDataFormat::off));
    EXPECT_EQ(storedInt("tidOutputFormat"), static_cast<int64_t>(ScanDataFormat::off));
    // The device already matches the pane, so nothing is left to apply.
    EXPECT_FALSE(details->applyButton()->isDefault());
}

// Checks the conversions on loading. The slider counts tenths, so 1.5 ms sits at 15, and 3725
// seconds is 1 hour, 2 minutes and 5 seconds. Converting must not look like a change by itself;
// moving the slider one step, from 15 to 16, must.
TEST_F(ReaderOptionPanesTest, WQ5UltraShowsStoredTimesAndPower) {
    auto shown = ultra();
    shown->setScanningTime(1.5);
    shown->setOutputPower(7);
    shown->setAutoOff(3725);
    auto* own = open<WQ5UltraViewController>(shown);
    EXPECT_EQ(own->scanningSlider()->value(), 15);
    EXPECT_EQ(own->scanningLabel()->text(), "1.5 ms");
    EXPECT_EQ(own->intervalLabel()->text(), "0.6 ms");
    EXPECT_EQ(own->powerLabel()->text(), "7 dBm");
    EXPECT_EQ(own->autoOffPicker()->time(), QTime(1, 2, 5));
    EXPECT_TRUE(own->beepOnScanButton()->isChecked());
    EXPECT_FALSE(own->isDeviceOptionChanged());
    own->scanningSlider()->setValue(16);
    EXPECT_TRUE(own->isDeviceOptionChanged());
    EXPECT_TRUE(details->applyButton()->isDefault());
}

// A reader takes its times as one byte of tenths of a millisecond: each of
// them shows as stored and survives an Apply of another option.
struct StoredTimeCase {
    const char* name;
    bool nfcPane;
    double time;
    // The time in tenths, so 12.3 ms is expected at 123.
    int slider;
};

// Holds the check as a template because the two panes and their devices are different classes with
// members of the same names. The pane class is named by the caller, and the device class is
// deduced from the pointer passed in.
class WQ5StoredTimeTest : public ReaderOptionPanesCaseTest<StoredTimeCase> {
protected:
    template <class Pane, class Reader>
    void check(const std::shared_ptr<Reader>& shown) {
        const auto& c = GetParam();
        shown->setScanningTime(c.time);
        shown->setIntervalTime(c.time);
        auto* own = open<Pane>(shown);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->scanningSlider()->value(), c.slider);
        EXPECT_EQ(own->intervalSlider()->value(), c.slider);
        EXPECT_EQ(own->scanningLabel()->text().toStdString(), QString::asprintf("%.1f ms", c.time).toStdString());
        EXPECT_FALSE(details->isDeviceOptionChanged());
        // Apply needs a change to act on. Switching the beep provides one that has nothing to do
        // with times, so any difference in them afterwards comes from the trip through the
        // sliders.
        own->beepOnScanButton()->click();
        ASSERT_TRUE(details->isDeviceOptionChanged());
        apply();
        // Exact on purpose: 12.3 must come back as the same double. Slider value 123 divided by
        // 10.0 gives just that, so a drift in either conversion shows up here.
        EXPECT_EQ(shown->scanningTime(), c.time);
        EXPECT_EQ(shown->intervalTime(), c.time);
        EXPECT_FALSE(shown->beepOnScan);
    }
};

TEST_P(WQ5StoredTimeTest, ShowsNoChangeAndApplyOfAnotherOptionKeepsIt) {
    // The flag chooses the template instance at run time. An ASSERT failing inside check() returns
    // only from check(), so nothing that relies on its success may follow these calls.
    if (GetParam().nfcPane) {
        check<WQ5NfcViewController>(nfc());
    } else {
        check<WQ5UltraViewController>(ultra());
    }
}

// Covers both ends of the byte, 0.0 at 0 and 25.5 at 255, with fractional times between them.
INSTANTIATE_TEST_SUITE_P(Times, WQ5StoredTimeTest,
                         ::testing::Values(StoredTimeCase{"UltraTwelvePointThree", false, 12.3, 123},
                                           StoredTimeCase{"UltraLargestByte", false, 25.5, 255},
                                           StoredTimeCase{"UltraZero", false, 0.0, 0},
                                           StoredTimeCase{"NfcTwelvePointThree", true, 12.3, 123},
                                           StoredTimeCase{"NfcLargestByte", true, 25.5, 255},
                                           StoredTimeCase{"NfcFivePointOne", true, 5.1, 51}),
                         readerCaseName<StoredTimeCase>);

// The picker has to report its change up to the host, since the buttons belong to the host and not
// to the pane.
TEST_F(ReaderOptionPanesTest, AnAutoOffPickedRefreshesTheHostsButtons) {
    auto* own = open<CipherLab1800ViewController>(reader(CipherLab1800ViewController::sceneIdentifier));
    ASSERT_FALSE(details->applyButton()->isDefault());
    own->autoOffPicker()->setTime(QTime(0, 10, 0));
    EXPECT_TRUE(details->applyButton()->isDefault());
    // isHidden() tells about the button itself, whether or not its parents are visible.
    EXPECT_FALSE(details->discardButton()->isHidden());
}

// TSL 1128.

TEST_F(ReaderOptionPanesTest, TslANewDeviceShowsCommaAndSpaceDisabled) {
    auto* own = open<Tsl1128ViewController>(tsl());
    EXPECT_EQ(own->mergeTagsSeparatorPopup()->count(), 8);
    EXPECT_EQ(own->mergeTagsSeparatorPopup()->currentText(), "Comma and space");
    EXPECT_FALSE(own->mergeTagsSeparatorPopup()->isEnabled());
    EXPECT_EQ(own->powerLabel()->text(), "20 dBm");
}

// Unticking merge only locks the pop-up. Its value is still written to the device and still
// compared, so a separator is not lost while merging is off.
TEST_F(ReaderOptionPanesTest, TslUntickedMergeDisablesTheSeparatorWhichIsStoredStill) {
    auto shown = tsl();
    shown->shouldMergeTagsData = true;
    shown->mergeTagsSeparator = StringSeparator::tab;
    auto* own = open<Tsl1128ViewController>(shown);
    EXPECT_EQ(own->mergeTagsSeparatorPopup()->currentText(), "TAB");
    EXPECT_TRUE(own->mergeTagsSeparatorPopup()->isEnabled());
    own->shouldMergeTagsDataButton()->click();
    EXPECT_FALSE(own->mergeTagsSeparatorPopup()->isEnabled());
    EXPECT_TRUE(details->applyButton()->isDefault());
    // Setting the index from code works on a disabled pop-up, because disabling blocks only the
    // user's input. Index 4 is the CR entry, as the stored value below shows.
    own->mergeTagsSeparatorPopup()->setCurrentIndex(4);
    own->updateDevice();
    EXPECT_FALSE(shown->shouldMergeTagsData);
    EXPECT_EQ(shown->mergeTagsSeparator, StringSeparator::cr);
    EXPECT_FALSE(own->isDeviceOptionChanged());
    own->mergeTagsSeparatorPopup()->setCurrentIndex(5);
    EXPECT_TRUE(own->isDeviceOptionChanged()) << "compared also while merging is off";
}

// WQ5 NFC.

TEST_F(ReaderOptionPanesTest, WQ5NfcNdefDirectTurnsThePostsOffQuietlyAndApplyStoresItsSettings) {
    env.manager->showWarningForOneDataType = true;
    auto shown = nfc();
    shown->epcOutputFormat = ScanDataFormat::hex;
    shown->userdataOutputFormat = ScanDataFormat::hex;
    shown->setScanningTime(1.5);
    shown->setIntervalTime(2.0);
    auto* own = open<WQ5NfcViewController>(shown);
    ASSERT_EQ(own->isoButton()->currentText(), "ISO15693");
    ASSERT_TRUE(own->userdataLengthField()->isEnabled());
    own->ndefDirectDataButton()->click();
    // Gives a delayed sheet or alert the chance to appear. Both posts going off would bring up the
    // sheet if a user did it by hand, so its absence below has to be checked after this wait.
    settle();
    EXPECT_EQ(own->csnPostButton()->currentText(), "OFF");
    EXPECT_EQ(own->userdataPostButton()->currentText(), "OFF");
    EXPECT_FALSE(own->csnPostButton()->isEnabled());
    EXPECT_FALSE(own->userdataPostButton()->isEnabled());
    EXPECT_FALSE(own->userdataLengthField()->isEnabled());
    EXPECT_EQ(own->isoButton()->currentText(), "ISO15693 & ISO14443a");
    EXPECT_EQ(own->scanningLabel()->text(), "0.6 ms");
    EXPECT_EQ(own->intervalLabel()->text(), "0.6 ms");
    EXPECT_TRUE(sheets(details.get()).empty()) << "no Select at least one value to post.";
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(details->applyButton()->isDefault());
    apply();
    EXPECT_EQ(shown->epcOutputFormat, ScanDataFormat::off);
    EXPECT_EQ(shown->userdataOutputFormat, ScanDataFormat::off);
    // The entry for both standards is stored as 3.
    EXPECT_EQ(static_cast<int64_t>(shown->rfidStandard), 3);
    EXPECT_EQ(shown->scanningTime(), 0.6);
    EXPECT_EQ(shown->intervalTime(), 0.6);
    EXPECT_TRUE(shown->ndefDirectMode);
    EXPECT_FALSE(details->isDeviceOptionChanged());

    // Leaving direct mode unlocks the pop-ups but does not bring back the earlier HEX, which was
    // overwritten.
    own->ndefDirectDataButton()->click();
    EXPECT_TRUE(own->csnPostButton()->isEnabled());
    EXPECT_EQ(own->csnPostButton()->currentText(), "OFF") << "switching back keeps what direct mode set";
}

// The device says direct mode but still posts its CSN as HEX, a pair the pane does not show.
// Loading applies the rules of direct mode to the controls only, so the pane reads OFF against a
// stored HEX and reports a change, without asking anything.
TEST_F(ReaderOptionPanesTest, WQ5NfcStoredDirectModeShowsItsSettingsAsAChange) {
    auto shown = nfc();
    shown->ndefDirectMode = true;
    shown->epcOutputFormat = ScanDataFormat::hex;
    auto* own = open<WQ5NfcViewController>(shown);
    EXPECT_TRUE(own->ndefDirectDataButton()->isChecked());
    EXPECT_EQ(own->csnPostButton()->currentText(), "OFF");
    EXPECT_TRUE(own->isDeviceOptionChanged());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
}

// Segment 0 stands for full power and segment 1 for less, held on the device as one flag. The
// first half goes from pane to device, and the second opens another device with the flag off to
// check the way back.
TEST_F(ReaderOptionPanesTest, WQ5NfcPowerSegmentsStoreAndShowFullPower) {
    auto shown = nfc();
    auto* own = open<WQ5NfcViewController>(shown);
    EXPECT_EQ(own->selectedPowerSegment(), 0);
    own->powerSegment(1)->click();
    EXPECT_EQ(own->selectedPowerSegment(), 1);
    EXPECT_TRUE(details->applyButton()->isDefault());
    own->updateDevice();
    EXPECT_FALSE(shown->fullOutputPower);
    auto other = nfc();
    other->fullOutputPower = false;
    auto* second = open<WQ5NfcViewController>(other);
    EXPECT_EQ(second->selectedPowerSegment(), 1);
    EXPECT_FALSE(second->isDeviceOptionChanged());
}

// Posting alone is not enough to enable the length here: NDEF user data is posted too, yet its
// length field is disabled, unlike with HEX.
TEST_F(ReaderOptionPanesTest, WQ5NfcNdefUserdataDisablesTheLength) {
    auto* own = open<WQ5NfcViewController>(nfc());
    choose(own->userdataPostButton(), "HEX");
    EXPECT_TRUE(own->userdataLengthField()->isEnabled());
    choose(own->userdataPostButton(), "NDEF");
    EXPECT_FALSE(own->userdataLengthField()->isEnabled());
}

}  // namespace
}  // namespace reader_option_panes_tests
}  // namespace tovo
