/*
 * Tests the list of scripts at two levels: the row numbering in ScriptListRows alone, and then the
 * list view on top of a real store that reads a temporary folder. The rows run through a header,
 * eleven built-in scripts, a second header and the user's scripts, so the first user script is row
 * 13, a number used throughout. The fixture's showUsers writes the files, makes the store anew and
 * fills both groups; the view's selection and double-click callbacks are recorded in calls, whose
 * order the tests compare. Rows move when scripts are added or removed, so the selection has to
 * follow the script and not the number.
 */
#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptItemView.hpp"
#include "Brindle/ScriptManager/ScriptListRows.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/UI/DefaultGroupView.hpp"
#include "Tovo/UI/TableListRowView.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <string>
#include <vector>

namespace brindle::script_list_tests {
namespace {

// These scripts have a name but no file, which is enough for numbering rows.
std::vector<std::shared_ptr<Script>> named(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<Script>> scripts;
    for (const auto& name : names) {
        scripts.push_back(std::make_shared<Script>(name));
    }
    return scripts;
}

// Eleven matches the store's own built-ins: the view test below counts 13 rows, two of them
// headers, when there are no user scripts.
std::vector<std::string> builtInNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 11; ++i) {
        names.push_back("Built-in " + std::to_string(i));
    }
    return names;
}

// MARK: row numbering

struct RowCase {
    const char* name;
    std::vector<std::string> users;
    // Signed, because -1 stands for no row.
    long row;
    // "" for no row, "#<group>" for a header.
    std::string expected;
};

class ScriptListRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(ScriptListRowsTest, ItemAtRow) {
    ScriptListRows rows;
    rows.setItems(named(builtInNames()), ScriptListLabel::defaultScripts);
    // An empty list of user scripts still leaves the group's header in place.
    rows.setItems(named(GetParam().users), ScriptListLabel::userScripts);
    auto item = rows.item(GetParam().row);
    std::string got;
    if (item) {
        // A header has a group but no script to ask for a name, so isHeader is checked first. The
        // "#" keeps a header apart from a script of the same name.
        got = item->isHeader() ? "#" + description(item->group) : item->script->name();
    }
    EXPECT_EQ(got, GetParam().expected);
}

// Without user scripts there are 1 + 11 + 1 = 13 rows, numbered 0 to 12, so 13 is past the end.
// One user script takes row 13 and moves the end to 14.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptListRowsTest,
    ::testing::Values(RowCase{"MinusOneIsNoRow", {}, -1, ""},
                      RowCase{"RowZeroIsTheDefaultHeader", {}, 0, "#Default Scripts"},
                      RowCase{"RowOneIsTheFirstBuiltIn", {}, 1, "Built-in 1"},
                      RowCase{"RowElevenIsTheLastBuiltIn", {}, 11, "Built-in 11"},
                      RowCase{"WithoutUserScriptsTheLastRowIsTheUserHeader", {}, 12, "#User Scripts"},
                      RowCase{"WithoutUserScriptsRowThirteenIsPastTheEnd", {}, 13, ""},
                      RowCase{"AnAddedUnnamedIsRowThirteen", {"Unnamed"}, 13, "Unnamed"},
                      RowCase{"PastTheEndWithAUserScript", {"Unnamed"}, 14, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptListRowsCountTest, ElevenBuiltInsGiveThirteenRowsAndUnnamedMakesFourteen) {
    ScriptListRows rows;
    rows.setItems(named(builtInNames()), ScriptListLabel::defaultScripts);
    EXPECT_EQ(rows.count(), 13);
    rows.setItems(named({"Unnamed"}), ScriptListLabel::userScripts);
    EXPECT_EQ(rows.count(), 14);
    EXPECT_EQ(rows.item(13)->script->name(), "Unnamed");
}

TEST(ScriptListRowsCountTest, RowOfFindsTheScriptByNameNotByObject) {
    ScriptListRows rows;
    rows.setItems(named(builtInNames()), ScriptListLabel::defaultScripts);
    rows.setItems(named({"A", "B"}), ScriptListLabel::userScripts);
    // The argument is a new object that was never put in the rows, so only the name can match. The
    // user header is row 12, A is 13 and B is 14.
    EXPECT_EQ(rows.row(Script("B")), 14);
    EXPECT_EQ(rows.row(Script("Built-in 2")), 2);
    EXPECT_EQ(rows.row(Script("Missing")), std::nullopt);
    rows.remove(Script("A"), ScriptListLabel::userScripts);
    // Removing A, again given by name, closes the gap and moves B up to 13.
    EXPECT_EQ(rows.row(Script("B")), 13);
}

// MARK: the list view

class ScriptListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = platform::UserDefaults::makeVolatile();
        manager = testing::makeManager(defaults, std::make_shared<testing::FakeDeviceList>());
        makeStore();
        // Tall enough that fourteen rows leave free space below them, which the tests need for
        // points that hit no row.
        list.resize(260, 600);
        // Each callback adds its verb and the script's name, so one comparison checks the kind,
        // the script and the order.
        list.onSelectItemBlock = [this](const auto& script, ScriptListLabel) { calls.push_back("select " + script->name()); };
        list.onDeselectItemBlock = [this](const auto& script, ScriptListLabel) {
            calls.push_back("deselect " + script->name());
        };
        list.doubleClickedItemBlock = [this](const auto& script, ScriptListLabel) {
            calls.push_back("double " + script->name());
        };
    }
    // The store reads the user scripts of the folder when it is made.
    void makeStore() {
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path();
        store = ScriptManager::create(std::move(dependencies));
        // Runs again whenever showUsers replaces the store, so that the list does not go on using
        // the previous one.
        list.setStore(store);
    }
    // Lets queued work finish while the fixture's members still exist; they are destroyed after
    // TearDown.
    void TearDown() override { platform::testing::settle(); }

    // The files have to be written before the store is made, or it would not find them. With no
    // names it still fills the list with the built-in scripts and an empty user group.
    void showUsers(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            testing::writeFile(folder.path() / name, "-- " + name);
        }
        makeStore();
        list.setItems(store->defaultScripts(), ScriptListLabel::defaultScripts);
        list.setItems(store->userScripts(), ScriptListLabel::userScripts);
    }
    // Gives the store's own object, or null if no user script has that name, whereas Script(name)
    // elsewhere is only a key for finding a row.
    std::shared_ptr<Script> user(const std::string& name) {
        for (const auto& script : store->userScripts()) {
            if (script->name() == name) {
                return script;
            }
        }
        return nullptr;
    }
    // The point is in viewport coordinates, so mouse events for it go to the viewport and not to
    // the list itself.
    QPoint centreOf(long row) { return list.visualRect(list.model()->index(static_cast<int>(row), 0)).center(); }

    // Before any widget of the fixture.
    QApplication& app = testing::application();
    // Declared before the store and the list, so it is destroyed after them.
    testing::TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ScriptManager> store;
    ScriptListView list;
    std::vector<std::string> calls;
};

TEST_F(ScriptListViewTest, HeadersAreGroupRowsInCapitalsThatCannotBeSelected) {
    showUsers({});
    ASSERT_EQ(list.numberOfRows(), 13);
    // Without user scripts the last row is the user header. The view shows the group's name in
    // capitals, although its description is "User Scripts".
    auto* header = qobject_cast<tovo::DefaultGroupView*>(list.cellView(12));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->textField()->text(), "USER SCRIPTS");
    EXPECT_TRUE(list.rowView(12)->isGroupRowStyle());
    EXPECT_FALSE(list.rowView(1)->isGroupRowStyle());
    list.show();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(0));
    // A click on a header leaves nothing selected, and -1 says so.
    EXPECT_EQ(list.selectedRow(), -1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(list.selectedRow(), 3);
    EXPECT_TRUE(list.rowView(3)->isSelected());
}

TEST_F(ScriptListViewTest, DoubleClickOnAScriptCallsBackAndBelowTheRowsOnlyLogs) {
    carrowin::testing::KxLogCapture log;
    showUsers({"Unnamed"});
    list.show();
    // The action is called directly with a point, so no click selects a row first and calls holds
    // nothing but the double-click.
    list.doubleClickAction(centreOf(13));
    list.doubleClickAction(centreOf(12));
    // Two pixels above the lower edge of the viewport, which is below the last row.
    list.doubleClickAction(QPoint(20, list.viewport()->height() - 2));
    EXPECT_EQ(calls, std::vector<std::string>{"double Unnamed"});
    EXPECT_TRUE(log.contains("row = 13"));
    EXPECT_TRUE(log.contains("row = 12"));
    EXPECT_TRUE(log.contains("row = -1"));
}

TEST_F(ScriptListViewTest, RightPressReportsTheScriptItsGroupOrNothingAndLogsTheRow) {
    carrowin::testing::KxLogCapture log;
    showUsers({"Unnamed"});
    list.show();
    std::vector<std::string> pressed;
    // The script is null on a header, and the group is missing as well below the rows.
    list.rightMouseDownBlock = [&](const auto& script, std::optional<ScriptListLabel> group, const QPoint& at) {
        pressed.push_back((script ? script->name() : std::string("-")) + " / " +
                          (group ? std::string(description(*group)) : std::string("-")));
        // A QPoint is null when both coordinates are 0, so this shows that a real position was
        // passed on.
        EXPECT_FALSE(at.isNull());
    };
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, centreOf(13));
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, centreOf(12));
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, QPoint(20, list.viewport()->height() - 2));
    // On the name field the row shows for a user script.
    auto* field = list.cellView(13)->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // The field lies on top of the row and gets the press itself, so the list has to hear of it
    // all the same and report it like a press on the row.
    QTest::mousePress(field, Qt::RightButton, {}, field->rect().center());
    EXPECT_EQ(pressed, (std::vector<std::string>{"Unnamed / User Scripts", "- / User Scripts", "- / -",
                                                 "Unnamed / User Scripts"}));
    EXPECT_EQ(list.selectedRow(), -1) << "a right press selects nothing";
    EXPECT_TRUE(log.contains("row = 13"));
    EXPECT_TRUE(log.contains("row = 12"));
    EXPECT_TRUE(log.contains("row = -1"));
}

TEST_F(ScriptListViewTest, CheckmarkOnlyOnTheActiveScriptAndBuiltInNamesAreNotEditable) {
    showUsers({"Unnamed"});
    EXPECT_TRUE(qobject_cast<ScriptItemView*>(list.cellView(2))->imageView()->pixmap().isNull());
    // The owner reloads the row when the active script changes.
    store->setActiveScript(store->defaultScripts()[1]);
    list.reloadRow(2);
    // The cells are looked up again after the reload, so the test does not rely on the old view
    // being kept.
    auto* active = qobject_cast<ScriptItemView*>(list.cellView(2));
    auto* other = qobject_cast<ScriptItemView*>(list.cellView(1));
    auto* mine = qobject_cast<ScriptItemView*>(list.cellView(13));
    ASSERT_TRUE(active && other && mine);
    // Without the image the active row would have no pixmap either, and the next check would fail
    // for a misleading reason.
    EXPECT_FALSE(ScriptItemView::checkmarkImage().isNull()) << "the SVG resource is readable";
    EXPECT_FALSE(active->imageView()->pixmap().isNull());
    EXPECT_TRUE(other->imageView()->pixmap().isNull());
    EXPECT_EQ(active->imageView()->size(), QSize(22, 22));
    EXPECT_TRUE(other->textField()->isReadOnly());
    EXPECT_FALSE(mine->textField()->isReadOnly());
}

// MARK: remove(script:)

struct RemoveCase {
    const char* name;
    std::vector<std::string> users;
    std::string selected;  // "" for none
    std::string removed;
    std::string selectedAfter;  // "" for none
};

// Takes the members and helpers of the view fixture and adds the parameter, so that the plain
// tests above can stay without one.
class ScriptListRemoveTest : public ScriptListViewTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(ScriptListRemoveTest, SelectionMovesToTheNeighbour) {
    const auto& c = GetParam();
    showUsers(c.users);
    if (!c.selected.empty()) {
        list.selectRow(*list.row(Script(c.selected)));
    }
    // Selecting the row above recorded a call of its own; from here on only those caused by the
    // removal count.
    calls.clear();
    // The shared pointer keeps the script alive after the removal, so its name can still be looked
    // up below.
    auto removed = user(c.removed);
    ASSERT_NE(removed, nullptr);
    list.remove(*removed);
    auto after = list.item(list.selectedRow());
    // No selection and a selected header both become "", the table's sign for none.
    EXPECT_EQ(after && !after->isHeader() ? after->script->name() : "", c.selectedAfter);
    EXPECT_EQ(list.row(*removed), std::nullopt);
    if (c.selected == c.removed) {
        // The deselect call names the script that was selected, not the
        // one that moved into its row.
        ASSERT_FALSE(calls.empty());
        // Only the first call is fixed here; the selection of a neighbour may add another after
        // it.
        EXPECT_EQ(calls.front(), "deselect " + c.removed);
    } else {
        // Removing a script that was not selected must not call back, whether or not another one
        // is selected.
        EXPECT_TRUE(calls.empty());
    }
}

// A, B and C are rows 13, 14 and 15. Without C there is no row 15, so the selection goes back to B
// at 14. Without B, C moves up to 14 and is selected there. With a single script the row before it
// is the header, which cannot be selected, so nothing is.
INSTANTIATE_TEST_SUITE_P(
    Remove, ScriptListRemoveTest,
    ::testing::Values(RemoveCase{"TheOnlyUserScriptLeavesNoSelection", {"Unnamed"}, "Unnamed", "Unnamed", ""},
                      RemoveCase{"TheLastOfSeveralSelectsThePreviousRow", {"A", "B", "C"}, "C", "C", "B"},
                      RemoveCase{"OneFromTheMiddleSelectsTheRowThatMovedUp", {"A", "B", "C"}, "B", "B", "C"},
                      RemoveCase{"AnUnselectedScriptSelectsNothingElse", {"A", "B", "C"}, "A", "C", "A"},
                      RemoveCase{"AnUnselectedScriptWithNothingSelected", {"A", "B"}, "", "A", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptListViewTest, DeselectNamesTheSelectedScriptAfterTheRowsMoved) {
    showUsers({"X", "Y"});
    list.selectRow(*list.row(Script("Y")));
    // "Unnamed" sorts in before the selected script and shifts its row.
    store->newScript("-- new");
    // X and Y were rows 13 and 14; the new script takes 13 and pushes them to 14 and 15. The
    // selection has to go from 14 to 15 to stay on Y.
    list.setItems(store->userScripts(), ScriptListLabel::userScripts);
    auto selected = list.item(list.selectedRow());
    ASSERT_TRUE(selected && !selected->isHeader());
    EXPECT_EQ(selected->script->name(), "Y") << "the selection stays on its script";
    calls.clear();
    // X now has row 14, where Y was when it was selected. Looking up the old number would name X
    // as the deselected script instead of Y.
    list.selectRow(*list.row(Script("X")));
    EXPECT_EQ(calls, (std::vector<std::string>{"deselect Y", "select X"}));
}

// MARK: renaming

TEST_F(ScriptListViewTest, ANameEqualToABuiltInIsRevertedAtOnceAndLogged) {
    carrowin::testing::KxLogCapture log;
    showUsers({"Unnamed"});
    auto* view = qobject_cast<ScriptItemView*>(list.cellView(13));
    ASSERT_NE(view, nullptr);
    const auto builtIn = store->defaultScripts()[0]->name();
    // Typed so that the last keystroke completes the built-in's name.
    view->textField()->clear();
    view->textField()->setFocus();
    QTest::keyClicks(view->textField(), QString::fromStdString(builtIn.substr(0, builtIn.size() - 1)));
    // Each keystroke renames the script at once, so the store already knows it by the name that
    // lacks one letter.
    ASSERT_EQ(user(builtIn.substr(0, builtIn.size() - 1)) != nullptr, true);
    QTest::keyClicks(view->textField(), QString::fromStdString(builtIn.substr(builtIn.size() - 1)));
    // The field goes back to the last accepted name, not to "Unnamed", where the typing began.
    EXPECT_EQ(view->textField()->text().toStdString(), builtIn.substr(0, builtIn.size() - 1));
    EXPECT_TRUE(log.contains("Script with this name already exists"));
}

TEST_F(ScriptListViewTest, AValidNameRenamesTheFileAndKeepsItsAttributes) {
    showUsers({"Unnamed"});
    auto script = user("Unnamed");
    // Values that can be recognised after the rename. The position lies beyond the ten characters
    // of "-- Unnamed" and is expected back unclamped.
    script->setCursorPosition(38);
    script->setAllowExecuteWhenBrIsActive(false);
    // Saved before the rename, so that they have to move along with the file.
    script->saveAttributes();
    auto* view = qobject_cast<ScriptItemView*>(list.cellView(13));
    ASSERT_NE(view, nullptr);
    view->textField()->setFocus();
    // Puts the cursor at the end without selecting, so that the key adds to the name and does not
    // replace it.
    view->textField()->end(false);
    QTest::keyClicks(view->textField(), "X");
    // The object fetched before the rename carries the new name, so those who hold it need not
    // look it up again.
    EXPECT_EQ(script->name(), "UnnamedX");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Unnamed"));
    const auto path = folder.path() / "UnnamedX";
    ASSERT_TRUE(std::filesystem::exists(path));
    // A new object read from the new path, so the values come from what is stored with the file
    // and not from the script in memory.
    auto reloaded = Script::load(path);
    EXPECT_EQ(reloaded->cursorPosition(), 38);
    EXPECT_FALSE(reloaded->allowExecuteWhenBrIsActive());
}

}  // namespace
}  // namespace brindle::script_list_tests
