/*
 * Tests the KN2 pane and the sheets it opens for credential types, PACS profiles and facility
 * codes. The sheets edit working copies: closing one lights Apply in the host, updateDevice() or
 * applyOptions() writes to the device, and Discard loads the device's values again. Many tests
 * drive a sheet by itself, while others go through showPane() to cover the path from button to
 * device. Scans reach a sheet through the manager's observers, so it needs its manager and device
 * set and must be on screen.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/UI/DeviceViewControllers/CollectionViewHeader.hpp"
#include "Tovo/UI/DeviceViewControllers/CredentialTypesViewItem.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2CredentialTypesViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditFacViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2EditPacProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2PacsProfileViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KN2ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/StoredValueSpinBox.hpp"
#include "Tovo/UI/DeviceViewControllers/PacsProfileViewItem.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tovo {
namespace kn2_view_controller_tests {
namespace {

using CredentialType = kn2::CredentialType;

class KN2ViewControllerTest : public ui_testing::OptionsFixture {
protected:
    // The device gets a bare transport and joins the manager's list. The name serves as both
    // identifier and title, so a test with two readers passes a different name for the second.
    std::shared_ptr<KarvoKN2Device> kn2(const std::string& name = "KN2-0001") {
        auto made = Device::make<KarvoKN2Device>(name, std::optional<std::string>(name), Transport::create());
        env.list->devices.push_back(made);
        return made;
    }
    // The host with the KN2 pane, on screen so that its sheets can open.
    KN2ViewController* showPane(const std::shared_ptr<KarvoKN2Device>& shown) {
        // Replaces the previous host, so a pane pointer from an earlier call must not be used
        // afterwards. A test that needs two hosts keeps the second in a local of its own.
        details = host(shown);
        details->show();
        settle();
        auto* kn2Pane = pane<KN2ViewController>(*details);
        EXPECT_NE(kn2Pane, nullptr);
        return kn2Pane;
    }
    // As a choice from the pop-up's list: the index moves, then the pop-up
    // reports the user's choice.
    static void choose(QComboBox* popup, const QString& title) {
        const int index = popup->findText(title);
        // findText gives -1 for a title the list lacks. The ASSERT then leaves choose() without
        // touching the pop-up, though the calling test goes on.
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        // Qt does not emit activated for setCurrentIndex. Sending it by hand also covers choosing
        // the item that is already current, where the index does not move.
        emit popup->activated(index);
    }
    // Panes and sheets by their scene identifiers.
    static void screenshot(QWidget& widget, const std::string& identifier, const std::string& kind = "sheet") {
        // The file name is kind, hyphen, identifier: the kind "pane" with the identifier "KN2"
        // gives pane-KN2.png.
        widget.grab().save(
            QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/" + kind + "-" + identifier + ".png"));
    }
    // bitCount and idValue are what make this a PACS scan for the sheets. The tests build a plain
    // CSN scan by setting the data alone.
    std::shared_ptr<Scan> pacsScan(int64_t bitCount, const std::string& idValue) {
        auto scan = std::make_shared<Scan>();
        scan->setData("12345");
        scan->set("bitCount", platform::Value(bitCount));
        scan->set("idValue", platform::Value(idValue));
        return scan;
    }
    void deliver(const std::shared_ptr<Scan>& scan, const std::shared_ptr<Device>& from) {
        env.manager->notifyObservers(Event::recieved(scan, from));
        settle();
    }

    std::unique_ptr<DeviceDetailsViewController> details;
};

// The pane.

TEST_F(KN2ViewControllerTest, ShowsANewDeviceUnchangedWithItsDefaults) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    ASSERT_NE(kn2Pane, nullptr);
    EXPECT_EQ(kn2Pane->height(), kn2Pane->viewHeight()) << "stacked at the height of its controls";
    EXPECT_EQ(kn2Pane->csnPostButton()->currentText(), "HEX");
    EXPECT_EQ(kn2Pane->userdataPostButton()->currentText(), "OFF");
    EXPECT_EQ(kn2Pane->userdataPostButton()->itemText(1), "NDEF");
    // With Userdata OFF the length is disabled but keeps its value, so it is there again once a
    // format that uses it is chosen.
    EXPECT_FALSE(kn2Pane->userdataLength()->isEnabled());
    EXPECT_EQ(kn2Pane->userdataLength()->value(), 96);
    EXPECT_EQ(kn2Pane->preferedFormatControl(TagType::awid).selectedSegment(), 1);
    EXPECT_EQ(kn2Pane->iClassByteOrderButton()->currentText(), "Little-endian");
    EXPECT_EQ(kn2Pane->hidProxByteOrderButton()->currentText(), "Pexor® NFC Format");
    EXPECT_EQ(kn2Pane->editFacViewController()->delimiterComboBox()->currentText(), "None");
    EXPECT_EQ(kn2Pane->credentialTypesViewController()->popupButton()->currentIndex(),
              KN2CredentialTypesViewController::all);
    // Loading the defaults into the controls and comparing them with the device must give no
    // difference; otherwise a newly opened device would offer Apply at once.
    EXPECT_FALSE(kn2Pane->isDeviceOptionChanged());
    EXPECT_TRUE(details->discardButton()->isHidden());
    screenshot(*kn2Pane, KN2ViewController::sceneIdentifier, "pane");
}

struct KN2BitCountCase {
    const char* name;
    // typed is the raw text of the field and stored is the number expected on the device after an
    // update.
    const char* typed;
    int64_t stored;
};

class KN2ViewControllerBitCountTest : public KN2ViewControllerTest,
                                      public ::testing::WithParamInterface<KN2BitCountCase> {};


TEST_F(KN2ViewControllerTest, AStoredUserDataLengthOutsideTheFieldShowsMarkedAndStaysUntilChanged) {
    auto shown = kn2();
    // 70000 is above the field's upper limit of 65535. The field can show only the limit, so it
    // has to remember that the number on screen is not the stored one.
    shown->userdataLength = 70000;
    auto* kn2Pane = showPane(shown);
    ASSERT_NE(kn2Pane, nullptr);
    EXPECT_EQ(kn2Pane->userdataLength()->value(), 65535);
    EXPECT_TRUE(kn2Pane->userdataLength()->isShowingOutOfRange());
    EXPECT_FALSE(kn2Pane->isDeviceOptionChanged());
    // An unrelated change makes the update a real one. Writing back the 65535 on screen would
    // silently shorten the stored length.
    kn2Pane->beepOnScanButton()->click();
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->userdataLength, 70000);
    // Setting a value ends the special state: from here the field's own number counts and is
    // written.
    kn2Pane->userdataLength()->setValue(128);
    EXPECT_TRUE(kn2Pane->isDeviceOptionChanged());
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->userdataLength, 128);
}

TEST_P(KN2ViewControllerBitCountTest, ApplyClampsTheTypedCountAndTheCheckComparesTheTypedOne) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    kn2Pane->csnBitCountField()->setText(GetParam().typed);
    EXPECT_TRUE(kn2Pane->isDeviceOptionChanged());
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->csnBitCount(), GetParam().stored);
    // The update limits the number it stores but leaves the text as typed. After "500" the device
    // holds 128 and the pane still counts as changed, whereas "64" matches its stored value and
    // does not.
    EXPECT_EQ(kn2Pane->isDeviceOptionChanged(), std::to_string(GetParam().stored) != GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(Counts, KN2ViewControllerBitCountTest,
                         ::testing::Values(KN2BitCountCase{"AboveTheMaximumStores128", "500", 128},
                                           KN2BitCountCase{"NegativeStores0", "-5", 0},
                                           KN2BitCountCase{"InRangeStoresItself", "64", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KN2LengthCase {
    const char* format;
    bool lengthEnabled;
};

class KN2ViewControllerLengthTest : public KN2ViewControllerTest, public ::testing::WithParamInterface<KN2LengthCase> {};

TEST_P(KN2ViewControllerLengthTest, TheUserdataFormatSwitchesTheLength) {
    auto shown = kn2();
    // Starting from HEX means the length is in use at first, so the OFF and NDEF cases have to
    // switch it off. The HEX case chooses the format already shown, which still reports activated.
    shown->userdataOutputFormat = ScanDataFormat::hex;
    auto* kn2Pane = showPane(shown);
    choose(kn2Pane->userdataPostButton(), GetParam().format);
    EXPECT_EQ(kn2Pane->userdataLength()->isEnabled(), GetParam().lengthEnabled);
}

INSTANTIATE_TEST_SUITE_P(Formats, KN2ViewControllerLengthTest,
                         ::testing::Values(KN2LengthCase{"OFF", false}, KN2LengthCase{"NDEF", false},
                                           KN2LengthCase{"HEX", true}, KN2LengthCase{"ASCII", true},
                                           KN2LengthCase{"DEC BYTEWISE", true}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.format) + (info.param.lengthEnabled
                                                                                      ? "EnablesTheLength"
                                                                                      : "DisablesTheLength");
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "DEC BYTEWISE" has to lose its blank.
                             std::erase(name, ' ');
                             return name;
                         });

TEST_F(KN2ViewControllerTest, WithoutAnUnknownEntryTheOthersShowTheDeviceFormatAndApplyWritesBoth) {
    auto shown = kn2();
    // Without an entry for unknown tags the pane falls back to the device-wide byte order.
    // Applying fills in the missing entry and also changes the device-wide value, so the two agree
    // afterwards.
    ASSERT_FALSE(shown->nfcDataFormats.contains(TagType::unknown));
    shown->nfcDataFormat = NFCDataFormat::littleEndian;
    auto* kn2Pane = showPane(shown);
    EXPECT_EQ(kn2Pane->othersByteOrderButton()->currentText(), "Little-endian");
    EXPECT_FALSE(kn2Pane->isDeviceOptionChanged());
    choose(kn2Pane->othersByteOrderButton(), "Pexor® NFC Format");
    EXPECT_TRUE(details->applyButton()->isDefault()) << "the byte order lights Apply at once";
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->nfcDataFormat, NFCDataFormat::pexorNfcFormat);
    EXPECT_EQ(shown->nfcDataFormats.at(TagType::unknown), NFCDataFormat::pexorNfcFormat);
    EXPECT_FALSE(kn2Pane->isDeviceOptionChanged());
}

TEST_F(KN2ViewControllerTest, ShowingADeviceRunsNoPostingCheckButAChoiceDoes) {
    env.manager->showWarningForOneDataType = true;
    // The first device posts both kinds and the second neither, the two states that a user's
    // choice would be questioned about. Loading them must stay silent even with the flag on.
    auto both = kn2("KN2-both");
    both->userdataOutputFormat = ScanDataFormat::hex;
    auto* kn2Pane = showPane(both);
    auto neither = kn2("KN2-neither");
    neither->csnOutputFormat = ScanDataFormat::off;
    // Held in a local so that the first host, and with it kn2Pane, stays alive.
    auto other = host(neither);
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_TRUE(sheets(other.get()).empty());
    EXPECT_TRUE(kn2Pane->userdataLength()->isEnabled()) << "the length still follows the loaded format";

    // CSN was already on as HEX. Moving from one active format to another is checked just like
    // switching on from OFF.
    choose(kn2Pane->csnPostButton(), "DEC");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Userdata post must be OFF to post CSN data");
    press(alerts[0], "Set to Off");
    EXPECT_EQ(kn2Pane->userdataPostButton()->currentText(), "OFF");
    EXPECT_FALSE(kn2Pane->userdataLength()->isEnabled());
    // The immediate save writes the new CSN format along with the Userdata change, so both are on
    // the device without Apply.
    EXPECT_EQ(both->userdataOutputFormat, ScanDataFormat::off) << "Set to Off saves at once";
    EXPECT_EQ(both->csnOutputFormat, ScanDataFormat::dec);
}

struct KN2WayOutCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the list capture nothing.
    void (*leave)(KN2EditFacViewController&);
};

class KN2ViewControllerWayOutTest : public KN2ViewControllerTest, public ::testing::WithParamInterface<KN2WayOutCase> {};

TEST_P(KN2ViewControllerWayOutTest, AFacilityFormatChangeLightsApplyWhenTheSheetCloses) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    kn2Pane->facilityCodeButton()->click();
    auto* sheet = kn2Pane->editFacViewController();
    ASSERT_TRUE(sheet->isVisible());
    // Window-modal: the sheet blocks its own host but not the other windows.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    screenshot(*sheet, KN2EditFacViewController::sceneIdentifier);
    choose(sheet->formatComboBox(), "HEX");
    // Whatever lit it so far, closing the sheet must light it.
    details->applyButton()->setDefault(false);
    // Done, Escape and the window's close button must all end in the same notification to the
    // host. A way out that skipped it would leave a changed format with Apply unlit.
    GetParam().leave(*sheet);
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(details->applyButton()->isDefault());
    EXPECT_FALSE(details->discardButton()->isHidden());
    EXPECT_EQ(shown->facilityCodeFormat, ScanDataFormat::dec) << "the sheet never writes the device";
    // Only now does the format move from the sheet's working state to the device.
    details->applyOptions({});
    settle();
    EXPECT_EQ(shown->facilityCodeFormat, ScanDataFormat::hex);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, KN2ViewControllerWayOutTest,
    ::testing::Values(KN2WayOutCase{"Done", [](KN2EditFacViewController& sheet) { sheet.doneButton()->click(); }},
                      KN2WayOutCase{"Escape",
                                    [](KN2EditFacViewController& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
                      KN2WayOutCase{"CloseButton", [](KN2EditFacViewController& sheet) { sheet.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Credential types.

struct KN2QuickSelectCase {
    const char* name;
    std::vector<CredentialType> types;
    // The position expected in the quick-select pop-up, given by the sheet's own constants.
    int item;
};

// Joins two lists so that a case can describe a full group plus extras, such as all LF types and
// one HF type.
std::vector<CredentialType> kn2TypesOf(const std::vector<CredentialType>& first, const std::vector<CredentialType>& more) {
    auto all = first;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

class KN2CredentialTypesViewControllerTest : public KN2ViewControllerTest,
                                             public ::testing::WithParamInterface<KN2QuickSelectCase> {};

TEST_P(KN2CredentialTypesViewControllerTest, TheQuickSelectShowsTheKindOfSet) {
    KN2CredentialTypesViewController sheet;
    const auto& types = GetParam().types;
    sheet.setCredentialTypes({types.begin(), types.end()});
    EXPECT_EQ(sheet.popupButton()->currentIndex(), GetParam().item);
}

using Sheet = KN2CredentialTypesViewController;
// Only four sets have a name of their own: nothing, the 27 LF types, the 11 HF types, and all 38
// together. One type more or less makes the set mixed, which is why a full group is also tried
// with a single member of the other.
INSTANTIATE_TEST_SUITE_P(
    Sets, KN2CredentialTypesViewControllerTest,
    ::testing::Values(KN2QuickSelectCase{"EmptyIsNone", {}, Sheet::none},
                      KN2QuickSelectCase{"All38AreAll", kn2TypesOf(Sheet::lfTypes(), Sheet::hfTypes()), Sheet::all},
                      KN2QuickSelectCase{"The27LfAreLfOnly", Sheet::lfTypes(), Sheet::lfOnly},
                      KN2QuickSelectCase{"The11HfAreHfOnly", Sheet::hfTypes(), Sheet::hfOnly},
                      KN2QuickSelectCase{"OneLfIsMixed", {CredentialType::em4102}, Sheet::mixed},
                      KN2QuickSelectCase{"AllLfAndOneHfIsMixed",
                                         kn2TypesOf(Sheet::lfTypes(), {CredentialType::iso14443a}), Sheet::mixed},
                      KN2QuickSelectCase{"AllHfAndOneLfIsMixed",
                                         kn2TypesOf(Sheet::hfTypes(), {CredentialType::awid}), Sheet::mixed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KN2ViewControllerTest, OneHfSwitchInAnAllLfSetMakesTheSetMixed) {
    KN2CredentialTypesViewController sheet;
    sheet.setCredentialTypes({Sheet::lfTypes().begin(), Sheet::lfTypes().end()});
    // Section 0 holds the LF types and section 1 the HF types; item() takes the section first and
    // then the position in it.
    ASSERT_EQ(sheet.numberOfItems(0), 27);
    ASSERT_EQ(sheet.numberOfItems(1), 11);
    EXPECT_EQ(sheet.header(0)->labelField()->text(), "LF Tags");
    EXPECT_EQ(sheet.header(1)->labelField()->text(), "HF Tags");
    auto* felica = sheet.item(1, 5);
    EXPECT_EQ(felica->labelField()->text(), "FeliCa");
    EXPECT_FALSE(felica->enabledSwitch()->isChecked());
    EXPECT_EQ(sheet.popupButton()->currentIndex(), Sheet::lfOnly);
    // A click on one switch has to update both the set and the pop-up, which until now named the
    // set LF only.
    felica->enabledSwitch()->click();
    EXPECT_TRUE(sheet.credentialTypes().contains(CredentialType::felica));
    EXPECT_EQ(sheet.popupButton()->currentIndex(), Sheet::mixed);
}

TEST_F(KN2ViewControllerTest, QuickChoicesReplaceTheSetAndItemZeroChangesNothing) {
    KN2CredentialTypesViewController sheet;
    const std::set<CredentialType> some{CredentialType::hidProx, CredentialType::legic};
    sheet.setCredentialTypes(some);
    // Mixed describes a set and cannot produce one, so choosing it must leave the set as it is.
    choose(sheet.popupButton(), sheet.popupButton()->itemText(Sheet::mixed));
    EXPECT_EQ(sheet.credentialTypes(), some);
    sheet.quickSelect(Sheet::hfOnly);
    EXPECT_EQ(sheet.credentialTypes(), std::set<CredentialType>(Sheet::hfTypes().begin(), Sheet::hfTypes().end()));
    // The switches must be refreshed along with the set. If they kept their old state, the next
    // click would edit something other than what the user sees.
    EXPECT_TRUE(sheet.item(1, 0)->enabledSwitch()->isChecked()) << "the list shows the new set";
    EXPECT_FALSE(sheet.item(0, 0)->enabledSwitch()->isChecked());
    sheet.quickSelect(Sheet::none);
    EXPECT_TRUE(sheet.credentialTypes().empty());
    sheet.quickSelect(Sheet::all);
    EXPECT_EQ(sheet.credentialTypes().size(), kn2::credentialTypeCount);
}

TEST_F(KN2ViewControllerTest, TheCredentialTypesSheetEditsAWorkingSetUntilApply) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    kn2Pane->credentialTypesButton()->click();
    auto* sheet = kn2Pane->credentialTypesViewController();
    ASSERT_TRUE(sheet->isVisible());
    screenshot(*sheet, KN2CredentialTypesViewController::sceneIdentifier);
    choose(sheet->popupButton(), sheet->popupButton()->itemText(Sheet::lfOnly));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(details->applyButton()->isDefault());
    // The device still has all its types although the sheet was closed with LF only; until Apply,
    // the choice lives in the sheet.
    EXPECT_EQ(shown->credentialTypes.size(), kn2::credentialTypeCount);
    // Discard has to reach the closed sheet too. A working set left behind would come back at the
    // next opening and count as a change again.
    details->discardClicked();
    EXPECT_EQ(sheet->credentialTypes().size(), kn2::credentialTypeCount) << "Discard reloads the working set";
    EXPECT_EQ(sheet->popupButton()->currentIndex(), Sheet::all);
}

// PACS profiles.

TEST_F(KN2ViewControllerTest, AListedFormatIsReplacedInPlaceAndANewOneAppendedWithABriefHighlight) {
    KN2PacsProfileViewController sheet;
    ASSERT_EQ(sheet.numberOfItems(), 10);
    // The arguments are the format in bits, the start bit and the bit count. The format is the
    // key: 26 is already listed, so its entry is replaced and the list stays at ten.
    sheet.storeProfile(PacsProfile(26, 1, 24));
    ASSERT_EQ(sheet.numberOfItems(), 10);
    EXPECT_EQ(sheet.pacsProfiles().front(), PacsProfile(26, 1, 24));
    EXPECT_EQ(sheet.item(0)->detailsField()->text(), "Start bit: 1, Bit count: 24");
    EXPECT_TRUE(sheet.item(0)->isSelected());
    // The highlight marks the stored item for a limited time and has to clear without any action
    // by the user.
    advance(KN2PacsProfileViewController::highlightSeconds);
    EXPECT_FALSE(sheet.item(0)->isSelected());

    // No default has 48 bits, so the profile goes to the end as the eleventh entry, at index 10.
    sheet.storeProfile(PacsProfile(48, 8, 32));
    ASSERT_EQ(sheet.numberOfItems(), 11);
    EXPECT_EQ(sheet.pacsProfiles().back(), PacsProfile(48, 8, 32));
    EXPECT_EQ(sheet.item(10)->labelField()->text(), "PACS 48-bit");
}

// A Discard while the sheet is open replaces its working list but not the
// items on screen: selecting or storing must not reach past either list.
TEST_F(KN2ViewControllerTest, AListReplacedUnderTheOpenSheetIsNeverIndexedPastItsEnd) {
    KN2PacsProfileViewController sheet;
    sheet.setPacsProfiles({PacsProfile(26, 2, 14)});
    sheet.show();
    // The working list now has the defaults while one item remains on screen, so the two lengths
    // differ. An index taken from one list may not exist in the other.
    sheet.setPacsProfiles(PacsProfile::defaults());
    ASSERT_EQ(sheet.numberOfItems(), 1) << "a list on screen is not reloaded";
    const PacsProfile last = PacsProfile::defaults().back();
    // This format sits at the end of the working list, far beyond the single item shown. Storing
    // it must bring the items back in step before highlighting one.
    sheet.storeProfile(last);
    EXPECT_EQ(sheet.numberOfItems(), static_cast<int>(sheet.pacsProfiles().size()));

    // The reverse case: the working list shrinks to one profile under a longer list of items.
    sheet.setPacsProfiles({PacsProfile(26, 2, 14)});
    ASSERT_GT(sheet.numberOfItems(), 1);
    // The last item no longer has a profile behind it, so selecting it must open no editor.
    sheet.didSelectItem(sheet.numberOfItems() - 1);
    EXPECT_EQ(sheet.editor(), nullptr);
    sheet.hide();
}

TEST_F(KN2ViewControllerTest, ResetRestoresTheDefaultsInTheWorkingListOnly) {
    auto shown = kn2();
    // A single profile of its own makes the device differ from the defaults, so the effect of
    // Reset can be seen.
    shown->pacsProfiles = {PacsProfile(26, 2, 14)};
    auto* kn2Pane = showPane(shown);
    kn2Pane->pacsProfilesButton()->click();
    auto* sheet = kn2Pane->pacProfilesViewController();
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_EQ(sheet->numberOfItems(), 1);
    sheet->resetButton()->click();
    EXPECT_EQ(sheet->pacsProfiles(), PacsProfile::defaults());
    EXPECT_EQ(sheet->numberOfItems(), 10);
    screenshot(*sheet, KN2PacsProfileViewController::sceneIdentifier);
    sheet->dismissController();
    // Closing the sheet leaves the device's profile in place; the defaults reach it only with the
    // update below.
    EXPECT_EQ(shown->pacsProfiles, std::vector<PacsProfile>{PacsProfile(26, 2, 14)});
    EXPECT_TRUE(kn2Pane->isDeviceOptionChanged());
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->pacsProfiles, PacsProfile::defaults());
}

TEST_F(KN2ViewControllerTest, SelectingAProfileOpensTheEditorOnItAndItsSaveReplacesIt) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    kn2Pane->pacsProfilesButton()->click();
    auto* sheet = kn2Pane->pacProfilesViewController();
    // A real mouse click covers the item's own handling as well as the sheet's selection method.
    QTest::mouseClick(sheet->item(1), Qt::LeftButton);
    auto* editor = sheet->editor();
    ASSERT_TRUE(editor);
    // The selection is dropped as soon as the editor opens, leaving the highlight free to mark a
    // stored profile.
    EXPECT_FALSE(sheet->item(1)->isSelected());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->formatLabel()->text(), "PAC profile format: 32 bits");
    EXPECT_EQ(editor->startBitField()->text(), "16");
    EXPECT_EQ(editor->bitsCountField()->text(), "16");
    screenshot(*editor, KN2EditPacProfileViewController::sceneIdentifier);
    editor->startBitField()->setText("12");
    ASSERT_TRUE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    settle();
    // Objects passed to deleteLater go away only when their DeferredDelete event is handled.
    // Sending those events here makes the check that the editor has gone independent of the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sheet->pacsProfiles()[1], PacsProfile(32, 12, 16));
    EXPECT_FALSE(sheet->editor()) << "an editor lives for one opening";
}

TEST_F(KN2ViewControllerTest, ThePaneEndsWithItsButtonsRow) {
    auto* kn2Pane = showPane(kn2());
    ASSERT_TRUE(kn2Pane);
    EXPECT_EQ(kn2Pane->height(), kn2Pane->viewHeight());
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge: a
    // button at 100 with a height of 30 has bottom() 129 and ends at 130. What lies below it may
    // be no more than the layout's margin.
    const int below = kn2Pane->height() - (kn2Pane->credentialTypesButton()->geometry().bottom() + 1);
    EXPECT_LE(below, kn2Pane->layout()->contentsMargins().bottom()) << "no empty band under the buttons";
    EXPECT_GE(below, 0);
    screenshot(*kn2Pane, "KN2", "pane");
}

// The profile editor.

struct KN2CalculatorCase {
    const char* name;
    const char* scanValue;
    const char* printed;
    // The start bit and bit count expected as field texts, or empty when the calculation must
    // fail; message is then the text of the sheet.
    std::optional<std::pair<const char*, const char*>> fields;
    const char* message;
};

class KN2EditPacProfileViewControllerTest : public KN2ViewControllerTest,
                                            public ::testing::WithParamInterface<KN2CalculatorCase> {};

TEST_F(KN2ViewControllerTest, TheProfileEditorsFieldsShareTheirLeftEdgeAndWidth) {
    KN2EditPacProfileViewController editor;
    // Positions and widths are final only after the layout has run, so the editor is shown and
    // settled first.
    editor.show();
    settle();
    const std::vector<QLineEdit*> fields{editor.scanValueField(), editor.printedValueField(), editor.startBitField(),
                                         editor.bitsCountField()};
    for (auto* field : fields) {
        // x() alone is relative to a field's parent. Mapping to the editor makes the edges
        // comparable even if the fields sit in different containers.
        EXPECT_EQ(field->mapTo(&editor, QPoint(0, 0)).x(), fields[0]->mapTo(&editor, QPoint(0, 0)).x());
        EXPECT_EQ(field->width(), fields[0]->width());
    }
}

TEST_P(KN2EditPacProfileViewControllerTest, TheCalculatorFindsThePrintedNumbersBits) {
    const auto& c = GetParam();
    KN2EditPacProfileViewController editor;
    // Gives the fields the known values 9 and 16, so a failed calculation can be shown to have
    // left them alone.
    editor.loadProfile(PacsProfile(26, 9, 16));
    editor.scanValueField()->setText(c.scanValue);
    editor.printedValueField()->setText(c.printed);
    ASSERT_TRUE(editor.calculateButton()->isEnabled());
    editor.calculateButton()->click();
    settle();
    const auto shown = sheets(&editor);
    if (c.fields) {
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(editor.startBitField()->text(), c.fields->first);
        EXPECT_EQ(editor.bitsCountField()->text(), c.fields->second);
        return;
    }
    EXPECT_EQ(shown, std::vector<std::string>{c.message});
    EXPECT_EQ(editor.startBitField()->text(), "9") << "a failure changes neither field";
    EXPECT_EQ(editor.bitsCountField()->text(), "16");
    advance(KN2EditPacProfileViewController::messageSeconds);
    EXPECT_TRUE(sheets(&editor).empty());
}

// 165 is 10100101, the last byte of 003FA5, so it starts at bit 16 and is 8 bits long. In 0505 the
// pattern 101 occurs at bits 5 and 13, and the first one counts. The twenty-digit number is above
// 9223372036854775807, the largest signed 64-bit value, and is reported as no number instead of
// being cut down. The not-found message quotes the scan value without its blanks.
INSTANTIATE_TEST_SUITE_P(
    Values, KN2EditPacProfileViewControllerTest,
    ::testing::Values(KN2CalculatorCase{"SpacedHexAnd165AreFoundAtBit16", "00 3F A5", "165", std::pair{"16", "8"}, ""},
                      KN2CalculatorCase{"TheFirstOccurrenceWins", "0505", "5", std::pair{"5", "3"}, ""},
                      KN2CalculatorCase{"AnAbsentNumberIsNamed", "00 3F A5", "9999", std::nullopt,
                                        "Binary representation of 9999 not found in 003FA5"},
                      KN2CalculatorCase{"TwentyDigitsAreNoNumber", "003FA5", "12345678901234567890", std::nullopt,
                                        "Printed value must decimal number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KN2ViewControllerTest, EditorTakesFormatAndDataFromItsOwnReadersScansOnly) {
    auto shown = kn2();
    auto other = kn2("KN2-0002");
    KN2EditPacProfileViewController editor;
    editor.setManager(env.manager);
    editor.setDevice(shown);
    editor.show();
    settle();
    EXPECT_EQ(editor.formatLabel()->text(), "Scan tag to set PACs bit format");
    // Observers hear the scans of all readers, so the editor itself has to compare the sender with
    // its device. Otherwise a card at a second reader would set the wrong format.
    deliver(pacsScan(35, "0123456789"), other);
    EXPECT_FALSE(editor.profile());
    EXPECT_TRUE(editor.scanValueField()->text().isEmpty());
    auto csnOnly = std::make_shared<Scan>();
    csnOnly->setData("04A1B2");
    // This scan comes from the right reader but carries no bit count, so there is nothing to take
    // a format from.
    deliver(csnOnly, shown);
    EXPECT_FALSE(editor.profile()) << "a CSN scan sets no format";

    deliver(pacsScan(26, "00181C80"), shown);
    ASSERT_TRUE(editor.profile());
    EXPECT_EQ(editor.profile()->format(), 26);
    EXPECT_EQ(editor.formatLabel()->text(), "PACS 26-bit");
    EXPECT_EQ(editor.scanValueField()->text(), "00181C80");

    // The second PACS scan would change the format to 37 if the hidden editor were still
    // listening.
    editor.hide();
    deliver(pacsScan(37, "1F"), shown);
    EXPECT_EQ(editor.profile()->format(), 26) << "the editor listens only while on screen";
}

TEST_F(KN2ViewControllerTest, WizardSaveBeforeAnyScanAsksForATag) {
    KN2EditPacProfileViewController editor;
    editor.startBitField()->setText("1");
    editor.bitsCountField()->setText("24");
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    // Called directly because the disabled button would swallow a click. save() has to check for a
    // missing format itself and answer with a message, even though both number fields are filled
    // in.
    editor.save();
    settle();
    EXPECT_EQ(sheets(&editor), std::vector<std::string>{"Please tag to set format"});
}

// The facility-code sheet.

TEST_F(KN2ViewControllerTest, FacilitySheetTakesItsReadersIdValueAndEmptiesWithoutOne) {
    auto shown = kn2();
    auto other = kn2("KN2-0002");
    KN2EditFacViewController sheet;
    sheet.setManager(env.manager);
    sheet.setDevice(shown);
    // Manager and device are set but the sheet is hidden, so this scan must pass it by.
    deliver(pacsScan(26, "AA"), shown);
    EXPECT_TRUE(sheet.scanValueField()->text().isEmpty()) << "not on screen: no scans";
    sheet.show();
    settle();
    deliver(pacsScan(26, "00181C80"), shown);
    EXPECT_EQ(sheet.scanValueField()->text(), "00181C80");
    deliver(pacsScan(26, "FF"), other);
    EXPECT_EQ(sheet.scanValueField()->text(), "00181C80");
    auto csnOnly = std::make_shared<Scan>();
    csnOnly->setData("04A1B2");
    // A scan of its own reader without an ID value clears the field, while the other reader's scan
    // above left it alone. The field thus does not go on showing the previous card.
    deliver(csnOnly, shown);
    EXPECT_TRUE(sheet.scanValueField()->text().isEmpty());
}

TEST_F(KN2ViewControllerTest, FacilityCalculatorReadsDecWithoutAFormatAndKeepsTheFieldsOnFailure) {
    auto shown = kn2();
    KN2EditFacViewController sheet;
    sheet.setDevice(shown);
    // Values other than the expected result, so the first calculation has to overwrite them and
    // the failed one later has something to keep.
    sheet.startBitField()->setText("7");
    sheet.bitsCountField()->setText("3");
    sheet.scanValueField()->setText("0C");
    sheet.printedValueField()->setText("12");
    // Index -1 means no item is selected. The calculator then reads the number as decimal: 0C is
    // 00001100, and 1100 starts at bit 4.
    sheet.formatComboBox()->setCurrentIndex(-1);
    ASSERT_TRUE(sheet.calculateButton()->isEnabled());
    sheet.calculateButton()->click();
    EXPECT_EQ(sheet.startBitField()->text(), "4") << "12 read as decimal is 1100";
    EXPECT_EQ(sheet.bitsCountField()->text(), "4");

    sheet.formatComboBox()->setCurrentIndex(1);
    ASSERT_EQ(sheet.selectedFormat(), ScanDataFormat::hex);
    // The same text read as hex is 0x12, or 10010, which does not occur in 00001100. The fields
    // must keep the 4 and 4 of the previous success.
    sheet.calculateButton()->click();
    settle();
    EXPECT_EQ(sheets(&sheet), std::vector<std::string>{"Binary representation of 12 not found in 0C"});
    EXPECT_EQ(sheet.startBitField()->text(), "4");
    EXPECT_EQ(sheet.bitsCountField()->text(), "4");
    // 2.9 s and 0.1 s add up to the 3 s after which the message has to be gone.
    advance(2.9);
    EXPECT_EQ(sheets(&sheet).size(), 1u);
    advance(0.1);
    EXPECT_TRUE(sheets(&sheet).empty());
}

TEST_F(KN2ViewControllerTest, FacilityCalculatorReadsGroupedHexDigitsAsTyped) {
    auto shown = kn2();
    KN2EditFacViewController sheet;
    sheet.setDevice(shown);
    sheet.scanValueField()->setText("00 3F A5");
    sheet.printedValueField()->setText("165");
    // If each blank counted as a zero nibble, A5 would start at 8 + 4 + 8 + 4 = 24 instead of 16.
    sheet.calculate();
    EXPECT_EQ(sheet.startBitField()->text(), "16") << "the grouping spaces are no zero nibbles";
    EXPECT_EQ(sheet.bitsCountField()->text(), "8");
}

struct KN2DelimiterCase {
    const char* name;
    // shown is the text in the combo box and stored is the string kept on the device.
    const char* shown;
    const char* stored;
};

class KN2EditFacViewControllerDelimiterTest : public KN2ViewControllerTest,
                                              public ::testing::WithParamInterface<KN2DelimiterCase> {};

TEST_P(KN2EditFacViewControllerDelimiterTest, ApplyStoresTheCharactersAndShowingGivesTheNameBack) {
    auto shown = kn2();
    auto* kn2Pane = showPane(shown);
    auto* sheet = kn2Pane->editFacViewController();
    sheet->delimiterComboBox()->setCurrentText(GetParam().shown);
    kn2Pane->updateDevice();
    EXPECT_EQ(shown->facilityCodeDelimiter, GetParam().stored);
    // The comparison has to translate the name as well. Comparing "Comma" directly with the stored
    // "," would report a change immediately after applying.
    EXPECT_FALSE(kn2Pane->isDeviceOptionChanged());
    // Puts a foreign text in the box first, so the reload has to turn the stored characters back
    // into their name and cannot pass by leaving the box alone.
    sheet->delimiterComboBox()->setCurrentText("Something else");
    kn2Pane->updateControls();
    EXPECT_EQ(sheet->delimiterComboBox()->currentText(), GetParam().shown);
}

// The last case matches no listed name, so its text is stored unchanged, blanks included. The
// named ones store the character itself, for example a real tab.
INSTANTIATE_TEST_SUITE_P(Delimiters, KN2EditFacViewControllerDelimiterTest,
                         ::testing::Values(KN2DelimiterCase{"NoneIsEmpty", "None", ""},
                                           KN2DelimiterCase{"SpaceIsABlank", "Space", " "},
                                           KN2DelimiterCase{"CommaIsAComma", "Comma", ","},
                                           KN2DelimiterCase{"DashIsAHyphen", "Dash", "-"},
                                           KN2DelimiterCase{"ColonIsAColon", "Colon", ":"},
                                           KN2DelimiterCase{"TabIsATab", "Tab", "\t"},
                                           KN2DelimiterCase{"NewLineIsALineFeed", "New line", "\n"},
                                           KN2DelimiterCase{"FreeTextStaysAsTyped", " / ", " / "}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PACS list item.

TEST_F(KN2ViewControllerTest, PacsItemShowsItsProfileAndHighlightsOnlyWhileSelected) {
    KN2PacsProfileViewController sheet;
    sheet.setPacsProfiles({PacsProfile(26, 1, 16)});
    auto* item = sheet.item(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->labelField()->text(), "PACS 26-bit");
    EXPECT_EQ(item->detailsField()->text(), "Start bit: 1, Bit count: 16");
    EXPECT_EQ(item->backgroundColor(), QColor(Qt::transparent));
    EXPECT_FALSE(item->autoFillBackground());
    item->setSelected(true);
    EXPECT_EQ(item->backgroundColor(), item->palette().color(QPalette::Highlight));
    // Qt fills a child widget's background from its palette only while autoFillBackground is on,
    // so the flag has to change together with the colour.
    EXPECT_TRUE(item->autoFillBackground());
    // Deselecting must undo both the colour and the fill, or the item would stay painted as if
    // selected.
    item->setSelected(false);
    EXPECT_EQ(item->backgroundColor(), QColor(Qt::transparent));
    EXPECT_FALSE(item->autoFillBackground());
}

}  // namespace
}  // namespace kn2_view_controller_tests
}  // namespace tovo
