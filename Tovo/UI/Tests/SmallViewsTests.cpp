/*
 * Checks small Tovo widgets and helpers against fixed values: the battery image picked for a
 * level, seconds written to and read from a QTimeEdit, the height and texts of the device info
 * view, and the alert icon per appearance. The battery and time checks are parameterised, so a new
 * boundary is one more row in a table. The tests call testApplication() before they build a
 * widget, because Qt needs its application object first.
 */
#include "Tovo/UI/ConnectedItemView.hpp"
#include "Tovo/UI/DeviceInfoView.hpp"
#include "Tovo/UI/TimeInSeconds.hpp"
#include "Tovo/UI/TovoAlert.hpp"
#include "Tovo/UI/TovoImages.hpp"

#include "Kx/UI/Tests/QtTestMain.hpp"

#include <QLabel>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovo {
namespace small_views_tests {
namespace {

struct BatteryCase {
    std::string name;
    int64_t level;
    // Index of the expected battery image; nullopt means that no image is chosen and the field's
    // pixmap must be null.
    std::optional<size_t> image;
};

class ConnectedItemViewBatteryTest : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(ConnectedItemViewBatteryTest, ShowsTheImageOfTheLevel) {
    testApplication();
    ConnectedItemView view("Reader", GetParam().level);
    EXPECT_EQ(view.batteryImage(), GetParam().image);
    EXPECT_EQ(view.batteryField()->pixmap().isNull(), !GetParam().image.has_value());
    EXPECT_EQ(view.labelField()->text(), "Reader");
}

// The rows sit on both sides of a step: 9 gives image 0 and 10 gives image 1, 34 still gives 1 and
// 35 gives 2. Levels off the scale, here 110 and -1, give no image instead of the nearest one.
INSTANTIATE_TEST_SUITE_P(
    Levels, ConnectedItemViewBatteryTest,
    ::testing::Values(BatteryCase{"Full100ShowsImage4", 100, 4}, BatteryCase{"Level9ShowsImage0", 9, 0},
                      BatteryCase{"Level10ShowsImage1", 10, 1}, BatteryCase{"Level34ShowsImage1", 34, 1},
                      BatteryCase{"Level35ShowsImage2", 35, 2}, BatteryCase{"Level110ShowsNone", 110, std::nullopt},
                      BatteryCase{"NoBatteryShowsNone", -1, std::nullopt}),
    [](const ::testing::TestParamInfo<BatteryCase>& info) { return info.param.name; });

struct TimeCase {
    std::string name;
    int64_t seconds;
    std::string shown;
};

class TimeInSecondsTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeInSecondsTest, WritesTheTimeOfDayAndReadsTheSecondsBack) {
    testApplication();
    QTimeEdit picker;
    picker.setDisplayFormat("HH:mm:ss");
    TimeInSeconds::setTimeInSeconds(picker, GetParam().seconds);
    EXPECT_EQ(picker.text().toStdString(), GetParam().shown);
    EXPECT_EQ(TimeInSeconds::timeInSeconds(picker), GetParam().seconds);
}

// 3725 is 3600 + 2 * 60 + 5, hence 01:02:05. Zero is a real time of day and must read back as 0.
INSTANTIATE_TEST_SUITE_P(Seconds, TimeInSecondsTest,
                         ::testing::Values(TimeCase{"OneHourTwoMinutesFiveSeconds", 3725, "01:02:05"},
                                           TimeCase{"FiftyNineSeconds", 59, "00:00:59"},
                                           TimeCase{"Zero", 0, "00:00:00"}),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

TEST(DeviceInfoViewTest, TheHostsThreeFactsNeed98PointsAndUnknownFieldsAreIgnored) {
    testApplication();
    DeviceInfoView view({DeviceInfoView::Field::serial, DeviceInfoView::Field::firmware, DeviceInfoView::Field::btaddr});
    // The height is 44 for the heading plus 18 per field: 44 + 3 * 18 = 98.
    EXPECT_EQ(DeviceInfoView::neededHeight(3), 98);
    EXPECT_EQ(view.height(), 98);
    view.set(std::string("SN-1"), DeviceInfoView::Field::serial);
    EXPECT_EQ(view.text(DeviceInfoView::Field::serial), "SN-1");
    // Clearing a listed field leaves an empty text, while a field the view was not built with
    // answers nullopt, even after a set.
    view.set(std::nullopt, DeviceInfoView::Field::serial);
    EXPECT_EQ(view.text(DeviceInfoView::Field::serial), "");
    view.set(std::string("50%"), DeviceInfoView::Field::batteryLevel);
    EXPECT_EQ(view.text(DeviceInfoView::Field::batteryLevel), std::nullopt);
    auto titles = view.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](QLabel* l) { return l->text() == "Bluetooth address:"; }));
}

TEST(DeviceInfoViewTest, AnEmptyFieldListGivesTheHeadingOnly) {
    testApplication();
    DeviceInfoView view({});
    EXPECT_EQ(view.findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(DeviceInfoView::neededHeight(0), 44);
    EXPECT_EQ(view.height(), 44);
    EXPECT_EQ(DeviceInfoView::neededHeight(1), 62);
}

TEST(TovoAlertTest, TheIconIsTheWhiteMarkInTheDarkAppearanceAndTheColouredOneOtherwise) {
    testApplication();
    TovoAlert alert("Message", "Details");
    ASSERT_TRUE(alert.iconSource());
    EXPECT_EQ(alert.iconSource()("dark"), TovoImages::bundleImage("carrowin_white"));
    EXPECT_EQ(alert.iconSource()("light"), TovoImages::bundleImage("carrowin"));
    // Without this the two checks above could pass with one and the same picture under both names.
    EXPECT_NE(TovoImages::bundleImage("carrowin"), TovoImages::bundleImage("carrowin_white"));
    EXPECT_TRUE(TovoImages::bundleImage("no such image").isNull());
    EXPECT_EQ(TovoImages::batteryImages().size(), 5u);
}

}  // namespace
}  // namespace small_views_tests
}  // namespace tovo
