/*
 * Checks the KT2 options pane and its contactless-cards sheet against a reader on a scripted link.
 * Bytes the reader writes go to a simulated KT2 peer whose answers are fed back, unless a test
 * holds them to look at the state in between. The pane tests cover loading, conflicts between the
 * two posts, and applying; the sheet tests cover the delayed read, the write and closing. The
 * reader is put into the connected state directly, without a connect sequence, so the link's
 * record starts out empty. Timers move when a test advances the clock.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/UI/DeviceViewControllers/ContactlessCardsViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/KT2ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/ScanDataModificationsViewController.hpp"

#include <QPushButton>

#include <QFontMetrics>
#include <QLayout>
#include <QStyle>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tovo {
namespace kt2_view_controller_tests {
namespace {

using Parameter = KarvoKT2Device::ConfigParameter;
using ui_testing::choose;

// A KT2 reader on a scripted link; the KT2 peer answers it, unless the test
// holds the answers back.
class KT2ViewControllerTest : public ui_testing::OptionsFixture {
protected:
    void SetUp() override {
        OptionsFixture::SetUp();
        // The peer took its master key from this same keychain, so it has to be the shared one
        // before reader and peer exchange anything.
        platform::Keychain::setShared(keychain);
        // While holding is set a write is kept and answered with nothing, which to the reader
        // looks like a peer that has not replied yet. Otherwise the peer's chunks go straight back
        // as the answer.
        transport->setResponder([this](const platform::Data& written) {
            if (holding) {
                held.push_back(written);
                return std::vector<platform::Data>{};
            }
            return peer.receive(written);
        });
        reader->setState(ConnectionState::connected);
        env.list->devices.push_back(reader);
    }
    void TearDown() override {
        OptionsFixture::TearDown();
        // Unset after the base has torn down, so the keychain is there for as long as the panes
        // and the manager are.
        platform::Keychain::setShared(nullptr);
    }

    // The link writes on its own thread: settled is when that is idle too.
    void settle() { platform::testing::settle(); }
    // Settles on both sides of the step: before it, so that pending work has set its timers and
    // they count from the right moment; after it, so that what those timers started has finished.
    void advance(double seconds) {
        settle();
        clock.advance(seconds);
        settle();
    }
    // The peer answers what it was asked while the answers were held.
    void release() {
        // Cleared first, because an answer can make the reader send its next request, which must
        // be answered at once and not join the queue being emptied.
        holding = false;
        while (!held.empty()) {
            for (auto& chunk : peer.receive(held.front())) {
                transport->push(std::move(chunk));
            }
            // Removed after its answers are pushed, since the peer is still given the front
            // element above. Settling before the next turn keeps requests and answers in order.
            held.pop_front();
            settle();
        }
    }
    KT2ViewController* kt2Pane(DeviceDetailsViewController& details) { return pane<KT2ViewController>(details); }
    // Opens the sheet from the pane, as its button does.
    ContactlessCardsViewController* openSheet(KT2ViewController& shown) {
        shown.contactlessCardsButton()->click();
        return shown.contactlessCardsSheet();
    }
    // Walks the parameters by raw value, so the result is in that order no matter in which order
    // boxes were ticked, and expected lists must be written the same way.
    std::vector<Parameter> ticked(const ContactlessCardsViewController& sheet) const {
        std::vector<Parameter> result;
        for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
            if (auto* box = sheet.checkBox(static_cast<Parameter>(raw)); box && box->isChecked()) {
                result.push_back(static_cast<Parameter>(raw));
            }
        }
        return result;
    }
    static void screenshot(QWidget& widget, const std::string& name) {
        widget.grab().save(QString::fromStdString(std::string(TOVO_UI_SCREENSHOT_DIR) + "/" + name));
    }

    // Initialised from top to bottom: the peer needs the keychain and the reader needs the
    // transport.
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer{kt2::KT2SecureSession::masterKey(*keychain), false};
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoKT2Device> reader = Device::make<KarvoKT2Device>("KT2-1", std::nullopt, transport);
    bool holding = false;
    // Requests the peer has not seen yet, oldest first; release() works them off.
    std::deque<platform::Data> held;
};

// The pane.

TEST_F(KT2ViewControllerTest, ANewReaderShowsItsDefaultsUnchangedWithTheLengthOff) {
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->viewHeight(), 202);
    EXPECT_EQ(shown->nfcFormatButton()->currentText(), "Pexor® NFC Format");
    EXPECT_EQ(shown->csnPostButton()->currentText(), "HEX");
    EXPECT_EQ(shown->pacsTypesButton()->currentText(), "CSN");
    EXPECT_EQ(shown->userdataPostButton()->currentText(), "OFF");
    EXPECT_EQ(shown->userdataLength(), 96);
    // The length of 96 is shown but cannot be edited, because it applies to userdata and that post
    // is OFF.
    EXPECT_FALSE(shown->userdataLengthField()->isEnabled());
    EXPECT_EQ(shown->userdataPostButton()->itemText(3), "NDEF");
    EXPECT_EQ(shown->csnPostButton()->count(), 6);
    EXPECT_FALSE(shown->isDeviceOptionChanged());
    // With nothing changed there is nothing to discard, so the button is not offered.
    EXPECT_TRUE(details->discardButton()->isHidden());
    auto* scanData = pane<ScanDataModificationsViewController>(*details);
    ASSERT_NE(scanData, nullptr);
    // The shared scan-data pane adapts to the reader: the KT2 gets the CSN and NDEF boxes but not
    // the one for TID.
    EXPECT_EQ(scanData->applyToCsn()->text(), "CSN");
    EXPECT_TRUE(scanData->applyToTid()->isHidden());
    EXPECT_FALSE(scanData->applyToNdef()->isHidden());
    screenshot(*shown, "pane-KT2.png");
}

// One value stored in the reader before the pane is built, and what the pane must make of it. The
// pop-up is given as a pointer to its accessor, so a single test body serves all the pop-ups.
struct KT2ShownCase {
    const char* name;
    std::function<void(KarvoKT2Device&)> store;
    QComboBox* (KT2ViewController::*popup)() const;
    const char* title;
    bool changed;
};

class KT2ViewControllerShownTest : public KT2ViewControllerTest, public ::testing::WithParamInterface<KT2ShownCase> {};

TEST_P(KT2ViewControllerShownTest, ShowsTheStoredValue) {
    // Has to come before host(), as the pane reads the device when it is set up.
    GetParam().store(*reader);
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    EXPECT_EQ(((*shown).*GetParam().popup)()->currentText().toStdString(), GetParam().title);
    EXPECT_EQ(shown->isDeviceOptionChanged(), GetParam().changed);
}

// In the first four cases the pop-up offers the stored value, so pane and reader agree. In the
// last one NDEF is not among the CSN formats: the pop-up falls back to OFF, which differs from the
// stored NDEF, and the pane counts as changed without a click. The names become part of the test
// names and so may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KT2ViewControllerShownTest,
    ::testing::Values(
        KT2ShownCase{"NfcFormatRaw1IsLittleEndian", [](KarvoKT2Device& d) { d.nfcDataFormat = NFCDataFormat::littleEndian; },
                     &KT2ViewController::nfcFormatButton, "Little-endian", false},
        KT2ShownCase{"CredentialType4IsTheIClassCsn",
                     [](KarvoKT2Device& d) { d.credentialType = kt2::CredentialType::hid37Bit40BitIClassCsn; },
                     &KT2ViewController::pacsTypesButton, "HID 37-bit/40-bit/iClass CSN", false},
        KT2ShownCase{"CredentialType3IsTheWiegandNumber",
                     [](KarvoKT2Device& d) { d.credentialType = kt2::CredentialType::h10301Bit26; },
                     &KT2ViewController::pacsTypesButton, "H10301 26-bit Wiegand Card Number", false},
        KT2ShownCase{"UserdataNdefIsOffered", [](KarvoKT2Device& d) { d.userdataOutputFormat = ScanDataFormat::ndef; },
                     &KT2ViewController::userdataPostButton, "NDEF", false},
        KT2ShownCase{"ACsnFormatOutsideTheListShowsOffAsAChange",
                     [](KarvoKT2Device& d) { d.credentialOutputFormat = ScanDataFormat::ndef; },
                     &KT2ViewController::csnPostButton, "OFF", true}),
    [](const ::testing::TestParamInfo<KT2ShownCase>& info) { return std::string(info.param.name); });

// Two stored formats, one choice made by the user, and the state expected after the conflict is
// settled with Set to Off. The expected titles serve for both the pop-ups and the reader's own
// formats.
struct KT2ConflictCase {
    const char* name;
    ScanDataFormat storedCsn;
    ScanDataFormat storedUserdata;
    bool userdataChanged;  // else the CSN pop-up
    const char* choice;
    const char* message;
    const char* details;
    const char* csnAfter;
    const char* userdataAfter;
    bool lengthEnabledAfter;
};

class KT2ViewControllerConflictTest : public KT2ViewControllerTest,
                                      public ::testing::WithParamInterface<KT2ConflictCase> {};

TEST_P(KT2ViewControllerConflictTest, SetToOffTurnsTheOtherPostOffAndStoresWithoutApplying) {
    const auto& c = GetParam();
    // The conflict alert depends on this setting of the manager.
    env.manager->showWarningForOneDataType = true;
    reader->credentialOutputFormat = c.storedCsn;
    reader->userdataOutputFormat = c.storedUserdata;
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    // Loading the stored formats must not ask anything; the alert belongs to a choice made by the
    // user.
    ASSERT_TRUE(alerts.empty());
    choose(c.userdataChanged ? shown->userdataPostButton() : shown->csnPostButton(), c.choice);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), c.message);
    EXPECT_EQ(alerts[0].details(), c.details);
    EXPECT_EQ(titles(alerts[0]), (std::vector<std::string>{"Set to Off", "Cancel"}));
    press(alerts[0], "Set to Off");
    EXPECT_EQ(shown->csnPostButton()->currentText().toStdString(), c.csnAfter);
    EXPECT_EQ(shown->userdataPostButton()->currentText().toStdString(), c.userdataAfter);
    EXPECT_EQ(shown->userdataLengthField()->isEnabled(), c.lengthEnabledAfter);
    EXPECT_EQ(description(reader->credentialOutputFormat), c.csnAfter);
    EXPECT_EQ(description(reader->userdataOutputFormat), c.userdataAfter);
    // Set to Off stores both formats at once, without Apply being clicked.
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("csnOutputFormat").asInt(), static_cast<int64_t>(reader->credentialOutputFormat));
    EXPECT_TRUE(transport->written().empty()) << "the reader is not contacted";
    // Still the one alert: turning the other pop-up to OFF from code must not raise the question a
    // second time.
    EXPECT_EQ(alerts.size(), 1u);
}

// The two cases mirror each other. Choosing userdata HEX while CSN posts HEX turns CSN off and
// leaves the length editable. Choosing CSN HEX while userdata posts NDEF turns userdata off, and
// its length field is disabled with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KT2ViewControllerConflictTest,
    ::testing::Values(KT2ConflictCase{"UserdataHexWhileCsnPostsTurnsOnlyCsnOff", ScanDataFormat::hex,
                                      ScanDataFormat::off, true, "HEX",
                                      "CSN post must be OFF to post Userdata data", "Set CSN post to OFF?", "OFF",
                                      "HEX", true},
                      KT2ConflictCase{"CsnHexWhileUserdataPostsNdefTurnsUserdataOffWithItsLength",
                                      ScanDataFormat::off, ScanDataFormat::ndef, false, "HEX",
                                      "Userdata post must be OFF to post CSN data", "Set Userdata post to OFF?", "HEX",
                                      "OFF", false}),
    [](const ::testing::TestParamInfo<KT2ConflictCase>& info) { return std::string(info.param.name); });

TEST_F(KT2ViewControllerTest, LoadingTwoPostsOrNoneAsksNothingAndStoresNothing) {
    env.manager->showWarningForOneDataType = true;
    // A new reader already posts CSN as HEX, so this makes two active posts, the state that would
    // raise the alert if the user had chosen it.
    reader->userdataOutputFormat = ScanDataFormat::hex;
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    EXPECT_TRUE(shown->userdataLengthField()->isEnabled()) << "the length still follows the loaded format";
    reader->credentialOutputFormat = ScanDataFormat::off;
    reader->userdataOutputFormat = ScanDataFormat::off;
    // Loads again with both posts off, the other state that draws a message when the user brings
    // it about.
    shown->updateControls();
    EXPECT_FALSE(shown->userdataLengthField()->isEnabled());
    // Long enough for a delayed message to show itself; the same three seconds clear the one in
    // the next test.
    advance(3.0);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(shown).empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(KT2ViewControllerTest, UserdataOffWhileCsnIsOffSaysSoAndChangesNothingBack) {
    reader->credentialOutputFormat = ScanDataFormat::off;
    reader->userdataOutputFormat = ScanDataFormat::hex;
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    // Turns off the last active post. Unlike the two-posts conflict this brings a passing message
    // on the pane, not an alert with a choice.
    choose(shown->userdataPostButton(), "OFF");
    settle();
    EXPECT_EQ(sheets(shown), std::vector<std::string>{"Select at least one value to post.\n\nUserdata and CSN are OFF"});
    // The message informs and does not veto: the pop-up stays on OFF, and once the time is up the
    // message is gone.
    EXPECT_EQ(shown->userdataPostButton()->currentText(), "OFF");
    advance(3.0);
    EXPECT_TRUE(sheets(shown).empty());
}

TEST_F(KT2ViewControllerTest, ApplyWritesEveryControlAndLeavesNoChange) {
    auto details = host(reader);
    auto* shown = kt2Pane(*details);
    choose(shown->nfcFormatButton(), "Little-endian");
    choose(shown->csnPostButton(), "DEC BYTEWISE");
    choose(shown->pacsTypesButton(), "Corporate 1000 - 48-bit Card Number");
    choose(shown->userdataPostButton(), "ASCII");
    // Comes after the ASCII choice, since the length field is disabled for as long as the userdata
    // post is OFF.
    shown->userdataLengthField()->setValue(40);
    EXPECT_TRUE(shown->isDeviceOptionChanged());
    EXPECT_TRUE(details->applyButton()->isDefault());
    // Takes the host's save path directly, in place of a click on Apply.
    details->save();
    settle();
    EXPECT_EQ(reader->nfcDataFormat, NFCDataFormat::littleEndian);
    EXPECT_EQ(reader->credentialOutputFormat, ScanDataFormat::decBytewise);
    EXPECT_EQ(reader->credentialType, kt2::CredentialType::corporate1000Bit48);
    EXPECT_EQ(reader->userdataOutputFormat, ScanDataFormat::ascii);
    EXPECT_EQ(reader->userdataLength, 40);
    EXPECT_TRUE(reader->contactlessConfiguration.empty()) << "the technologies are the sheet's, not Apply's";
    // After the save the controls are compared with the new values in the reader, so both the pane
    // and the Apply button return to their unchanged state.
    EXPECT_FALSE(shown->isDeviceOptionChanged());
    EXPECT_FALSE(details->applyButton()->isDefault());
}

TEST_F(KT2ViewControllerTest, AnotherDeviceIsNeitherShownNorWritten) {
    // The device has the KT2 type but is not a KarvoKT2Device, so the pane finds no reader to work
    // with. The pop-ups are still filled with their fixed entries, while the length stays 0 and
    // nothing counts as changed.
    auto other = device(DeviceType::karvoKT2, "not a KT2");
    KT2ViewController shown;
    shown.setDevice(other);
    shown.setupControls();
    shown.updateControls();
    EXPECT_EQ(shown.csnPostButton()->count(), 6);
    EXPECT_EQ(shown.userdataLength(), 0);
    EXPECT_FALSE(shown.isDeviceOptionChanged());
    // Nothing is checked afterwards: the call just has to return without a reader to write to.
    shown.updateDevice();
}

// The contactless-cards sheet.

TEST_F(KT2ViewControllerTest, TheSheetReadsHalfASecondAfterItAppearsAndTicksWhatTheReaderReports) {
    // Gives the peer three enabled technologies through the driver itself, so that the sheet has
    // something other than empty boxes to report.
    std::optional<platform::Result<void>> written;
    reader->write({{Parameter::iso14443a, true}, {Parameter::iso15693, true}, {Parameter::felica, true}},
                  [&](platform::Result<void> result) { written = std::move(result); });
    settle();
    ASSERT_TRUE(written && *written);
    // Both marks are taken after that write, so its traffic is not mistaken for the sheet's.
    const auto before = peer.received().size();
    const auto writes = transport->written().size();
    // With the answers held the read stays unfinished, which is the one way to see its message
    // here; with a prompt peer it would be gone once advance() had settled.
    holding = true;

    auto details = host(reader);
    auto* sheet = openSheet(*kt2Pane(*details));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->device(), reader);
    // Brackets the delay from both sides: at 0.49 seconds there is neither a message nor a write,
    // and the next 0.01 completes the half second and starts the read.
    advance(0.49);
    EXPECT_TRUE(sheets(sheet).empty());
    EXPECT_EQ(transport->written().size(), writes);
    advance(0.01);
    EXPECT_EQ(sheets(sheet), std::vector<std::string>{"Reading configuration..."});
    // The boxes follow the reader's answers, not the request, so none is ticked while the answers
    // are held.
    EXPECT_TRUE(ticked(*sheet).empty());

    release();
    EXPECT_TRUE(sheets(sheet).empty());
    EXPECT_EQ(ticked(*sheet), (std::vector<Parameter>{Parameter::iso14443a, Parameter::iso15693, Parameter::felica}));
    const auto& codes = peer.received();
    // One request for each of the nine parameters, in raw order, from 36 up to 44.
    EXPECT_EQ(std::vector<int>(codes.begin() + static_cast<long>(before), codes.end()),
              (std::vector<int>{36, 37, 38, 39, 40, 41, 42, 43, 44}));
    EXPECT_TRUE(alerts.empty());
    screenshot(*sheet, "sheet-KT2-Contactless-Cards.png");
}

TEST_F(KT2ViewControllerTest, ADisconnectedReaderGivesACriticalAlertAndTheBoxesStayAsLaidOut) {
    // Set before the sheet opens, so the read fails in the driver and, as the last check shows,
    // nothing reaches the link.
    reader->setState(ConnectionState::disconnected);
    auto details = host(reader);
    auto* sheet = openSheet(*kt2Pane(*details));
    advance(ContactlessCardsViewController::readDelay);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Device not connected");
    EXPECT_EQ(alerts[0].details(), "");
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::critical);
    EXPECT_TRUE(sheets(sheet).empty()) << "the message goes as soon as the read failed";
    // A failed read leaves the boxes alone and the sheet open.
    EXPECT_TRUE(ticked(*sheet).empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(transport->written().empty());
}

TEST_F(KT2ViewControllerTest, WritingWithFeliCaUntickedSendsNineEntriesAndCloses) {
    auto details = host(reader);
    auto* sheet = openSheet(*kt2Pane(*details));
    // Lets the sheet's own read finish first; its nine codes then lie before the mark below, and
    // its answers cannot undo the ticks set afterwards.
    advance(ContactlessCardsViewController::readDelay);
    const auto before = peer.received().size();
    for (int raw = 0; raw < kt2::configParameterCount; ++raw) {
        sheet->checkBox(static_cast<Parameter>(raw))->setChecked(raw != static_cast<int>(Parameter::felica));
    }
    sheet->writeButton()->click();
    settle();
    // The driver keeps an entry for every parameter, with the unticked FeliCa stored as false and
    // not left out.
    ASSERT_EQ(reader->contactlessConfiguration.size(), 9u);
    for (const auto& [parameter, enabled] : reader->contactlessConfiguration) {
        EXPECT_EQ(enabled, parameter != Parameter::felica) << kt2::description(parameter);
    }
    const auto& codes = peer.received();
    // Nine records and then 15 and 14, the same sequence as over a real port. FeliCa is the one
    // technology off, and the sixth code is 31 where the series would give 21.
    EXPECT_EQ(std::vector<int>(codes.begin() + static_cast<long>(before), codes.end()),
              (std::vector<int>{16, 17, 18, 19, 20, 31, 22, 23, 24, 15, 14}));
    EXPECT_EQ(peer.resetCount(), 1);
    // Success closes the sheet by itself; the next test shows that a failure does not.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
}

TEST_F(KT2ViewControllerTest, AFailedWriteKeepsTheSheetOpenWithTheChoices) {
    auto details = host(reader);
    auto* sheet = openSheet(*kt2Pane(*details));
    advance(ContactlessCardsViewController::readDelay);
    sheet->checkBox(Parameter::hidProx)->setChecked(true);
    // Set after the read has gone through, so the write is the first exchange to meet a bad
    // checksum.
    peer.faults.badFcs = true;
    sheet->writeButton()->click();
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::critical);
    EXPECT_FALSE(alerts[0].message().empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheets(sheet).empty());
    // The user's choice survives the failure and can be written again, and the reader has not been
    // reset on half a configuration.
    EXPECT_EQ(ticked(*sheet), std::vector<Parameter>{Parameter::hidProx});
    EXPECT_EQ(peer.resetCount(), 0);
}

TEST_F(KT2ViewControllerTest, TheSheetIsWideEnoughForItsTitleBesideTheTitleBarsIconAndButtons) {
    auto details = host(reader);
    details->show();
    auto* sheet = openSheet(*kt2Pane(*details));
    ASSERT_TRUE(sheet);
    settle();
    // Measures with a bold font, since a title bar may draw its text that way and bold needs more
    // room.
    QFont bold = sheet->font();
    bold.setBold(true);
    // The window's icon and three buttons beside the title, the sheet's own
    // margins on both sides.
    const int squares = 4 * sheet->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sheet);
    const int margins = sheet->layout()->contentsMargins().left() + sheet->layout()->contentsMargins().right();
    EXPECT_GE(sheet->width(), QFontMetrics(bold).horizontalAdvance("Contactless Cards") + squares + margins);
    sheet->closeButton()->click();
    // Passes the half-second read delay, so the read timer has run out before the test ends.
    advance(1.0);
}

TEST_F(KT2ViewControllerTest, CloseNeverContactsTheReader) {
    auto details = host(reader);
    auto* sheet = openSheet(*kt2Pane(*details));
    sheet->checkBox(Parameter::ble)->setChecked(true);
    // Closes before the read delay is over. The second that follows would have let the read start,
    // so an empty link shows that closing drops the pending read as well as the tick.
    sheet->closeButton()->click();
    advance(1.0);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(transport->written().empty());
    EXPECT_TRUE(reader->contactlessConfiguration.empty());
}

TEST_F(KT2ViewControllerTest, WithoutAReaderTheSheetOnlyFlashesItsMessage) {
    auto other = device(DeviceType::karvoKT2, "not a KT2");
    KT2ViewController shown;
    shown.setDevice(other);
    // Opens the sheet through the method, as this pane stands alone without a host.
    shown.selectContactlessCards();
    auto* sheet = shown.contactlessCardsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->device(), nullptr);
    // Ticked before the read delay passes, to show that a read without a reader does not clear the
    // box.
    sheet->checkBox(Parameter::iso14443b)->setChecked(true);
    advance(ContactlessCardsViewController::readDelay);
    // With no reader the write neither raises an alert nor closes the sheet; the message has gone
    // by the time things settle, and the tick stays.
    sheet->writeButton()->click();
    settle();
    EXPECT_TRUE(sheets(sheet).empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(ticked(*sheet), std::vector<Parameter>{Parameter::iso14443b});
}

}  // namespace
}  // namespace kt2_view_controller_tests
}  // namespace tovo
