/*
 * Exercises the posting check of a device options pane: what the user is asked when one kind of
 * posted data is switched on beside another, or when the last one is switched off. The fixture
 * registers a small test pane under the scene name KN2, and open() puts a device with chosen
 * formats into a host. The tests then move a pop-up, let the main queue settle, and read the
 * alerts, message sheets, stored records and the state of Apply. The warning flag is set on the
 * manager before open(), so it is already in force while the pane loads.
 */
#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include <QPushButton>

#include <gtest/gtest.h>

namespace tovo {
namespace device_options_view_controller_tests {
namespace {

using ui_testing::PostingTestPane;

class DeviceOptionsViewControllerTest : public ui_testing::OptionsFixture {
protected:
    void SetUp() override {
        // The scene is registered on top of a finished base set-up and removed before the base is
        // torn down, so the test pane stands in for KN2 only during one test.
        OptionsFixture::SetUp();
        TovoStoryboard::registerScene("KN2", [] { return makeOptionPane<PostingTestPane>(); });
    }
    void TearDown() override {
        TovoStoryboard::unregisterScene("KN2");
        OptionsFixture::TearDown();
    }
    // A KN2-type device whose host carries the posting test pane.
    void open(int csn, int userdata, int tid = 0, bool withTid = false) {
        // The three numbers are pop-up positions as well as stored values: csn goes to
        // scanDataPostFormat, userdata to endFlag and tid to startFlag, with 0 meaning OFF.
        // open(1, 0) thus gives a device that posts its CSN alone.
        shown = device(DeviceType::karvoKN2, "KN2 reader");
        shown->scanDataPostFormat = static_cast<ScanDataFormat>(csn);
        shown->endFlag = static_cast<uint8_t>(userdata);
        shown->startFlag = static_cast<uint8_t>(tid);
        details = host(shown);
        details->show();
        testPane = pane<PostingTestPane>(*details);
        // A failed ASSERT here leaves open() only, not the test that called it.
        ASSERT_NE(testPane, nullptr);
        testPane->withTid = withTid;
        settle();
    }

    std::shared_ptr<ui_testing::OptionsTestDevice> shown;
    std::unique_ptr<DeviceDetailsViewController> details;
    // Points into the pane carried by details, so it is usable only as long as that host lives.
    PostingTestPane* testPane = nullptr;
};

struct PostingCase {
    const char* name;
    bool warningFlag;
    bool withTid;
    int csn, userdata, tid;
    // The pop-up the user changes (0 CSN or EPC, 1 Userdata, 2 TID) and to which item.
    int changed, to;
    const char* message;  // empty: no alert
    const char* details;
    const char* allOffText;  // empty: no message sheet
};

std::ostream& operator<<(std::ostream& out, const PostingCase& c) {
    return out << c.name;
}

class DeviceOptionsViewControllerPostingTest : public DeviceOptionsViewControllerTest,
                                               public ::testing::WithParamInterface<PostingCase> {};

TEST_P(DeviceOptionsViewControllerPostingTest, ChecksThePostsAsTheUserChangesOne) {
    const auto& c = GetParam();
    env.manager->showWarningForOneDataType = c.warningFlag;
    open(c.csn, c.userdata, c.tid, c.withTid);
    QComboBox* popups[] = {testPane->csn, testPane->userdata, testPane->tid};
    // The check has to follow from the index change itself, because setCurrentIndex does not emit
    // activated. It also signals nothing for an unchanged index, so a case must move its pop-up to
    // a new item.
    popups[c.changed]->setCurrentIndex(c.to);
    settle();
    if (*c.message) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message(), c.message);
        EXPECT_EQ(alerts[0].details(), c.details);
        EXPECT_EQ(titles(alerts[0]).front(), "Set to Off");
        EXPECT_EQ(alerts[0].buttons().size(), 2u);
    } else {
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(alerts.empty()) << alerts.front().message();
    }
    if (*c.allOffText) {
        EXPECT_EQ(sheets(details.get()), std::vector<std::string>{c.allOffText});
        // The two steps lie on either side of the limit: 2.99 s must still show the sheet, and
        // 0.02 s more, 3.01 s in total, must have removed it.
        advance(2.99);
        EXPECT_EQ(sheets(details.get()).size(), 1u) << "shown for 3.0 s";
        advance(0.02);
        EXPECT_TRUE(sheets(details.get()).empty());
        EXPECT_EQ(popups[c.changed]->currentIndex(), 0) << "nothing is changed back";
    } else {
        EXPECT_TRUE(sheets(details.get()).empty());
    }
}

// After the name come the flag, withTid, the three starting formats, the pop-up moved and its new
// item. The TID case starts at 1, 1, 0 and moves pop-up 2 to item 1, so the alert must name both
// EPC and Userdata. The last case starts with all three on and turns EPC off; two posts remain on,
// yet nothing is asked, since the question belongs to switching a post on. The all-off message
// does not depend on the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOptionsViewControllerPostingTest,
    ::testing::Values(
        PostingCase{"AllTwoPostsOffAsksForOneWithTheFlagOn", true, false, 1, 0, 0, 0, 0, "", "",
                    "Select at least one value to post.\n\nCSN and Userdata are OFF"},
        PostingCase{"AllTwoPostsOffAsksForOneWithTheFlagOff", false, false, 1, 0, 0, 0, 0, "", "",
                    "Select at least one value to post.\n\nCSN and Userdata are OFF"},
        PostingCase{"AllThreePostsOffNamesEpcTidAndUserdata", false, true, 1, 0, 0, 0, 0, "", "",
                    "Select at least one value to post.\n\nEPC, TID and Userdata are OFF"},
        PostingCase{"UserdataOnBesideCsnAsksToTurnCsnOff", true, false, 1, 0, 0, 1, 1,
                    "CSN post must be OFF to post Userdata data", "Set CSN post to OFF?", ""},
        PostingCase{"NdefUserdataBesideCsnNamesNdef", true, false, 1, 0, 0, 1, 3,
                    "CSN post must be OFF to post NDEF data", "Set CSN post to OFF?", ""},
        PostingCase{"TidOnBesideEpcAndUserdataNamesBoth", true, true, 1, 1, 0, 2, 1,
                    "EPC and Userdata post must be OFF to post TID data", "Set EPC and Userdata post to OFF?", ""},
        PostingCase{"UserdataOnBesideCsnWithTheFlagOffAsksNothing", false, false, 1, 0, 0, 1, 1, "", "", ""},
        PostingCase{"TurningOneOfThreeOffAsksNothing", true, true, 1, 1, 1, 0, 0, "", "", ""}),
    [](const ::testing::TestParamInfo<PostingCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceOptionsViewControllerTest, SetToOffSavesAtOnceWithoutTouchingTheHardware) {
    env.manager->showWarningForOneDataType = true;
    open(1, 0);
    testPane->userdata->setCurrentIndex(1);
    ASSERT_EQ(alerts.size(), 1u);
    press(alerts[0], "Set to Off");
    EXPECT_EQ(testPane->csn->currentIndex(), 0);
    EXPECT_EQ(testPane->turnedOff, 1);
    EXPECT_EQ(shown->scanDataPostFormat, ScanDataFormat::off);
    EXPECT_EQ(shown->endFlag, 1);
    // One record has to hold both halves of the change, CSN off and Userdata on. Saving only the
    // pop-up that was turned off would lose the choice that raised the alert.
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].at("scanDataPostFormat").asInt(), std::optional<int64_t>(0));
    EXPECT_EQ(stored()[0].at("endFlag").asInt(), std::optional<int64_t>(1));
    EXPECT_EQ(shown->applies, 0);
    EXPECT_FALSE(details->applyButton()->isDefault()) << "nothing left to apply";
}

TEST_F(DeviceOptionsViewControllerTest, SetToOffWithTheDeviceGoneWritesNothing) {
    env.manager->showWarningForOneDataType = true;
    open(1, 0);
    testPane->userdata->setCurrentIndex(1);
    ASSERT_EQ(alerts.size(), 1u);
    // The list's reference and the test's own are both dropped while the alert is still open, so
    // its button is pressed after the device has gone. The pane still changes its pop-up and
    // counts the call, but no record may be written.
    env.list->devices.clear();
    shown.reset();
    press(alerts[0], "Set to Off");
    EXPECT_EQ(testPane->csn->currentIndex(), 0);
    EXPECT_EQ(testPane->turnedOff, 1);
    EXPECT_TRUE(stored().empty());
}

TEST_F(DeviceOptionsViewControllerTest, CancelKeepsBothPosts) {
    env.manager->showWarningForOneDataType = true;
    open(1, 0);
    testPane->userdata->setCurrentIndex(1);
    ASSERT_EQ(alerts.size(), 1u);
    press(alerts[0], "Cancel");
    // Cancel does not undo the choice that raised the alert: both posts stay on although the flag
    // asks for one, and saving is left to Apply.
    EXPECT_EQ(testPane->csn->currentIndex(), 1);
    EXPECT_EQ(testPane->userdata->currentIndex(), 1);
    EXPECT_TRUE(stored().empty());
}

struct LoadingCase {
    const char* name;
    int csn, userdata;
};

class DeviceOptionsViewControllerLoadingTest : public DeviceOptionsViewControllerTest,
                                               public ::testing::WithParamInterface<LoadingCase> {};

// Filling the pop-ups from a device moves their indexes just as a user would, so the pane must
// tell loading from choosing. The case with both posts on would otherwise raise an alert under
// this flag.
TEST_P(DeviceOptionsViewControllerLoadingTest, LoadingRunsNoPostingCheck) {
    env.manager->showWarningForOneDataType = true;
    open(GetParam().csn, GetParam().userdata);
    advance(0.1);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sheets(details.get()).empty());
    EXPECT_TRUE(stored().empty());
    // The length field must follow the loaded format even though the check is held back.
    EXPECT_EQ(testPane->userdataLength->isEnabled(), GetParam().userdata > 0);
    EXPECT_FALSE(details->isDeviceOptionChanged());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOptionsViewControllerLoadingTest,
                         ::testing::Values(LoadingCase{"OnlyTheSecondPartPosted", 0, 2},
                                           LoadingCase{"BothPartsPostedWithTheFlagOn", 1, 1},
                                           LoadingCase{"OnlyTheFirstPartPosted", 1, 0}),
                         [](const ::testing::TestParamInfo<LoadingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DeviceOptionsViewControllerTest, AControlWithoutActionRefreshesTheHostAndALineEditDoesNot) {
    open(1, 0);
    ASSERT_FALSE(details->applyButton()->isDefault());
    // setText does not emit textEdited, so editingFinished is the only edit signal sent here, and
    // it must leave Apply alone.
    testPane->note->setText("typed");
    emit testPane->note->editingFinished();
    EXPECT_FALSE(details->applyButton()->isDefault()) << "line edits are not wired";
    EXPECT_TRUE(details->discardButton()->isHidden());
    testPane->unwiredBox->click();
    EXPECT_TRUE(details->applyButton()->isDefault());
    EXPECT_FALSE(details->discardButton()->isHidden());
}

TEST_F(DeviceOptionsViewControllerTest, TypingInAPaneRefreshesTheHost) {
    open(1, 0);
    testPane->note->setText("typed");
    // Emitted by hand because Qt sends textEdited for typing, not for setText. This is the signal
    // that lights Apply for a line edit.
    emit testPane->note->textEdited("typed");
    EXPECT_TRUE(details->applyButton()->isDefault());
}

}  // namespace
}  // namespace device_options_view_controller_tests
}  // namespace tovo
