/*
 * Checks the flat row numbering that DeviceListRows lays over two groups of devices. Row 0 is the
 * Connected heading, its items follow, then come the Found heading and its items, so n connected
 * devices put the Found heading at row n + 1. The tests fill the groups, then ask for the content
 * of a row or for the row of an identifier.
 */
#include "Tovo/UI/DeviceListRows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace device_list_rows_tests {
namespace {

DeviceIdentifier serialId(const std::string& path) {
    return DeviceIdentifier::serial(path);
}

// What a row resolves to, written as the test reads it.
std::string rowText(const DeviceListRows& rows, long row) {
    // A row outside the list gives no result; a result without an item is a heading.
    auto resolved = rows.resolve(row);
    if (!resolved) {
        return "none";
    }
    return description(resolved->group) + (resolved->item ? " " + resolved->item->text() : " group");
}

struct RowCase {
    std::string name;
    size_t connected;
    size_t found;
    // Signed, so that the table can hold -1, a row before the start.
    long row;
    std::string expected;
};

class DeviceListRowsMappingTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(DeviceListRowsMappingTest, ResolvesTheRow) {
    const auto& c = GetParam();
    DeviceListRows rows;
    std::vector<DeviceIdentifier> connected;
    for (size_t i = 0; i < c.connected; ++i) {
        connected.push_back(serialId("c" + std::to_string(i)));
    }
    std::vector<DeviceIdentifier> found;
    for (size_t i = 0; i < c.found; ++i) {
        found.push_back(serialId("f" + std::to_string(i)));
    }
    // With 2 connected and 3 found, row 0 is a heading, 1 and 2 are connected, 3 is a heading and
    // 4 to 6 are found: 2 + 2 + 3 = 7 rows.
    rows.setItems(connected, DeviceListLabel::connectedDevices);
    rows.setItems(found, DeviceListLabel::foundDevices);
    EXPECT_EQ(rows.rowCount(), static_cast<long>(2 + c.connected + c.found));
    EXPECT_EQ(rowText(rows, c.row), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceListRowsMappingTest,
    ::testing::Values(RowCase{"EmptyListRow0IsTheConnectedGroup", 0, 0, 0, "Connected group"},
                      RowCase{"EmptyListRow1IsTheFoundGroup", 0, 0, 1, "Found group"},
                      RowCase{"EmptyListRow2IsNothing", 0, 0, 2, "none"},
                      RowCase{"TwoAndThreeRow1IsTheFirstConnected", 2, 3, 1, "Connected c0"},
                      RowCase{"TwoAndThreeRow2IsTheSecondConnected", 2, 3, 2, "Connected c1"},
                      RowCase{"TwoAndThreeRow3IsTheFoundGroup", 2, 3, 3, "Found group"},
                      RowCase{"TwoAndThreeRow4IsTheFirstFound", 2, 3, 4, "Found f0"},
                      RowCase{"TwoAndThreeRow6IsTheLastFound", 2, 3, 6, "Found f2"},
                      RowCase{"TwoAndThreeRow7IsPastTheEnd", 2, 3, 7, "none"},
                      RowCase{"NegativeRowIsNothing", 2, 3, -1, "none"},
                      RowCase{"OneAndTwoRow3IsTheFirstFound", 1, 2, 3, "Found f0"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST(DeviceListRowsTest, RowForGivesTheFirstOccurrenceAndNothingForAnUnknownIdentifier) {
    DeviceListRows rows;
    rows.setItems({serialId("c0"), serialId("c1")}, DeviceListLabel::connectedDevices);
    // c1 stands in both groups, at rows 2 and 5; the search gives the lower one.
    rows.setItems({serialId("f0"), serialId("c1")}, DeviceListLabel::foundDevices);
    EXPECT_EQ(rows.row(serialId("c1")), 2);
    EXPECT_EQ(rows.row(serialId("f0")), 4);
    EXPECT_EQ(rows.row(serialId("nowhere")), std::nullopt);
    // Same text on another link is another device.
    EXPECT_EQ(rows.row(DeviceIdentifier::rfcomm("c0")), std::nullopt);
}

TEST(DeviceListRowsTest, AppendAndRemoveKeepTheOtherGroupInPlace) {
    DeviceListRows rows;
    // The Found group is filled first, with f0 at row 2. Adding c0 to the other group moves f0 to
    // 3, and removing c0 brings it back to 2.
    rows.append(serialId("f0"), DeviceListLabel::foundDevices);
    rows.append(serialId("c0"), DeviceListLabel::connectedDevices);
    EXPECT_EQ(rowText(rows, 1), "Connected c0");
    EXPECT_EQ(rowText(rows, 3), "Found f0");
    EXPECT_TRUE(rows.remove(serialId("c0"), DeviceListLabel::connectedDevices));
    // The item is already gone, which remove() reports by its result.
    EXPECT_FALSE(rows.remove(serialId("c0"), DeviceListLabel::connectedDevices));
    EXPECT_EQ(rowText(rows, 2), "Found f0");
    EXPECT_EQ(rows.description(), "[Connected: [], Found: [S:f0]]");
}

}  // namespace
}  // namespace device_list_rows_tests
}  // namespace tovo
