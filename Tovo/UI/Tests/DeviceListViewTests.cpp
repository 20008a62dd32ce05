/*
 * Tests DeviceListView from the side of its user and its owner: mouse events go to the viewport,
 * then the owner's callbacks and the resulting rows and views are checked. The fixture shows one
 * list and records select and deselect callbacks in calls, in the order they come. Row numbers
 * count the two group rows too: after fill(1, 2) row 0 is Connected, 1 is c0, 2 is Found, 3 is f0
 * and 4 is f1.
 */
#include "Tovo/UI/DefaultGroupView.hpp"
#include "Tovo/UI/DefaultItemView.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/TableListRowView.hpp"
#include "Tovo/UI/TableListViewDelegate.hpp"

#include "Kx/UI/Tests/QtTestMain.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace device_list_view_tests {
namespace {

DeviceIdentifier port(const std::string& path) {
    return DeviceIdentifier::serial(path);
}

class DeviceListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The height leaves free space under the rows, which the click at y = 390 in a later test
        // relies on.
        list.resize(300, 400);
        list.show();
        list.onSelectItemBlock = [this](const DeviceIdentifier& id, DeviceListLabel) {
            calls.push_back("select " + id.text());
        };
        list.onDeselectItemBlock = [this](const DeviceIdentifier& id, DeviceListLabel) {
            calls.push_back("deselect " + id.text());
        };
    }

    void fill(size_t connected, size_t found) {
        std::vector<DeviceIdentifier> c;
        for (size_t i = 0; i < connected; ++i) {
            c.push_back(port("c" + std::to_string(i)));
        }
        std::vector<DeviceIdentifier> f;
        for (size_t i = 0; i < found; ++i) {
            f.push_back(port("f" + std::to_string(i)));
        }
        list.setItems(c, DeviceListLabel::connectedDevices);
        list.setItems(f, DeviceListLabel::foundDevices);
    }

    // A click as the user makes it, through the list's own mouse handling.
    void click(long row, Qt::MouseButton button = Qt::LeftButton) {
        // Item views put off their layout, so it is forced here; otherwise visualRect() could give
        // places from before the last change.
        list.doItemsLayout();
        const auto rect = list.visualRect(list.delegateObject()->index(static_cast<int>(row)));
        clickAt(rect.center(), button);
    }
    void clickAt(QPoint at, Qt::MouseButton button) {
        const QPointF local(at);
        const QPointF global = list.viewport()->mapToGlobal(local);
        // On a press the button counts among those held down; on the release below none is held
        // any more. sendEvent() delivers at once, so the list has handled both when this method
        // returns.
        QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &release);
    }

    // Declared before list because members are built in this order and Qt needs the application
    // object before the first widget.
    QApplication& app = testApplication();
    DeviceListView list;
    std::vector<std::string> calls;
};

TEST_F(DeviceListViewTest, AnEmptyListShowsTheTwoGroupRowsInCapitals) {
    ASSERT_EQ(list.numberOfRows(), 2);
    auto* connected = qobject_cast<DefaultGroupView*>(list.cellView(0));
    auto* found = qobject_cast<DefaultGroupView*>(list.cellView(1));
    ASSERT_TRUE(connected && found);
    EXPECT_EQ(connected->textField()->text(), "CONNECTED");
    EXPECT_EQ(found->textField()->text(), "FOUND");
    EXPECT_TRUE(list.rowView(0)->isGroupRowStyle());
    EXPECT_FALSE(list.delegateObject()->shouldSelectRow(0));
}

TEST_F(DeviceListViewTest, ItemRowsShowTheDefaultItemViewWithTheIdentifier) {
    fill(1, 2);
    auto* item = qobject_cast<DefaultItemView*>(list.cellView(3));
    ASSERT_TRUE(item);
    // The row shows the identifier with its prefix S:, while the callbacks in this fixture record
    // the bare text.
    EXPECT_EQ(item->textField()->text(), "S:f0");
    EXPECT_FALSE(list.rowView(3)->isGroupRowStyle());
}

TEST_F(DeviceListViewTest, RowsPastTheEndHaveNoViewNoHeightAndCannotBeSelected) {
    fill(2, 3);
    list.heightForItem = [](const DeviceIdentifier&, DeviceListLabel) { return 40.0; };
    auto* delegate = list.delegateObject();
    // fill(2, 3) gives rows 0 to 6, so 7 is the first past the end.
    EXPECT_EQ(delegate->viewForRow(7), nullptr);
    EXPECT_EQ(delegate->rowViewForRow(7), nullptr);
    EXPECT_EQ(delegate->heightOfRow(7), 0);
    EXPECT_FALSE(delegate->shouldSelectRow(7));
    EXPECT_EQ(delegate->heightOfRow(4), 40);
    // Row 3 is the Found heading: the height of 40 applies to item rows, and the heading keeps the
    // default.
    EXPECT_EQ(delegate->heightOfRow(3), list.defaultHeight);
    list.doItemsLayout();
    EXPECT_EQ(list.visualRect(delegate->index(4)).height(), 40);
}

TEST_F(DeviceListViewTest, ASecondaryClickReportsTheGroupOnAGroupRowAndNothingBelowTheRows) {
    fill(1, 1);
    std::vector<std::string> clicks;
    list.rightMouseDownBlock = [&](const std::optional<DeviceIdentifier>& id, std::optional<DeviceListLabel> group,
                                   const QPoint&) {
        clicks.push_back((id ? id->text() : "none") + "," + (group ? description(*group) : "none"));
    };
    click(0, Qt::RightButton);
    click(3, Qt::RightButton);
    // The four rows end above y = 390, so the click meets no row and the callback gets neither
    // identifier nor group.
    clickAt(QPoint(10, 390), Qt::RightButton);
    EXPECT_EQ(clicks, (std::vector<std::string>{"none,Connected", "f0,Found", "none,none"}));
    EXPECT_EQ(list.selectedRow(), -1) << "a secondary click selects nothing";
}

TEST_F(DeviceListViewTest, ClickingAGroupRowSelectsNothing) {
    fill(1, 1);
    click(0);
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DeviceListViewTest, MovingTheSelectionCallsDeselectBeforeSelect) {
    fill(2, 0);
    click(1);
    click(2);
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"select c0", "deselect c0", "select c1"}));
    EXPECT_TRUE(list.rowView(2)->isSelected());
    EXPECT_FALSE(list.rowView(1)->isSelected());
}

TEST_F(DeviceListViewTest, AVetoedChangeKeepsTheSelection) {
    fill(2, 1);
    click(1);
    // Drops the "select c0" of the first click, so that calls shows only what the refused changes
    // cause.
    calls.clear();
    int asked = 0;
    list.shoudDeselectItemBlock = [&](const DeviceIdentifier& id, DeviceListLabel) {
        ++asked;
        // The question names the selected item, not the one clicked.
        EXPECT_EQ(id.text(), "c0");
        return false;
    };
    click(2);
    click(4);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(list.rowView(1)->isSelected());
}

TEST_F(DeviceListViewTest, AnItemTheOwnerRefusesIsNotSelected) {
    fill(1, 1);
    list.shoudSelectItemBlock = [](const DeviceIdentifier& id, DeviceListLabel) { return id.text() != "f0"; };
    click(3);
    EXPECT_EQ(list.selectedRow(), -1);
    click(1);
    EXPECT_EQ(list.selectedRow(), 1);
}

TEST_F(DeviceListViewTest, AddWithSelectInsertsAtTheGroupsEndAndSelectsTheNewRowAlone) {
    fill(1, 2);
    click(3);
    calls.clear();
    list.add(port("c1"), DeviceListLabel::connectedDevices, true);
    // The rows were Connected, c0, Found, f0, f1. c1 goes in at row 2, ahead of the Found heading,
    // which makes six.
    EXPECT_EQ(list.numberOfRows(), 6);
    EXPECT_EQ(list.row(port("c1")), 2);
    EXPECT_EQ(list.selectedRow(), 2);
    // The row that was selected moved down to 4; the owner hears about it
    // under its identifier.
    EXPECT_EQ(calls, (std::vector<std::string>{"deselect f0", "select c1"}));
    ASSERT_TRUE(qobject_cast<DefaultItemView*>(list.cellView(2)));
}

TEST_F(DeviceListViewTest, RemovingItemsTakesOutTheirRowsAndKeepsTheOthersViews) {
    fill(1, 3);
    // Items are named by identifier, not by row: once f0 leaves row 3, f2 no longer stands at 5.
    // What remains is Connected, c0, Found, f1.
    list.removeItems({{port("f0"), DeviceListLabel::foundDevices}, {port("f2"), DeviceListLabel::foundDevices}});
    ASSERT_EQ(list.numberOfRows(), 4);
    auto* left = qobject_cast<DefaultItemView*>(list.cellView(3));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->textField()->text(), "S:f1");
}

TEST_F(DeviceListViewTest, TheSelectionIsDrawnAsAnInsetRoundedBlock) {
    (void)app;
    TableListRowView row(new DefaultItemView("x"));
    row.resize(200, 34);
    // The block is inset by 6 at the sides and by 2 above and below: 200 - 12 = 188 wide and 34 -
    // 4 = 30 high.
    EXPECT_EQ(row.selectionRect(), QRectF(6, 2, 188, 30));
}

}  // namespace
}  // namespace device_list_view_tests
}  // namespace tovo
