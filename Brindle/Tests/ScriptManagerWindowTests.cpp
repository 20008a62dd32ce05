/*
 * Drives the script manager window over a temporary scripts folder, volatile defaults and a fake
 * device list, then checks the list, editor, alerts, store and files. The fixture's open() builds
 * store and controller; showWindow() is a separate step, since the first show also changes the
 * selection. Commands are called on the list pane, and the alerts they raise are caught by a
 * presenter and answered by the test. Some work is queued, so settle() comes before checks that
 * depend on it. The last test also starts the store and follows a scan from a device to the
 * script's output file.
 */
#include "Brindle/Controllers/HeadlessDesktopActions.hpp"
#include "Brindle/Controllers/LaunchAtLogin.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/ScriptManager/Script.hpp"
#include "Brindle/ScriptManager/ScriptItemView.hpp"
#include "Brindle/ScriptManager/ScriptListView.hpp"
#include "Brindle/ScriptManager/ScriptListViewController.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerWindowController.hpp"
#include "Brindle/ScriptManager/ScriptTextView.hpp"
#include "Brindle/ScriptManager/ScriptViewController.hpp"
#include "Brindle/ScriptManager/TestRunViewController.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/PtyScannerDevice.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/UI/Alert.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <optional>
#include <vector>

namespace brindle::script_manager_window_tests {
namespace {

using Command = ScriptManagerWindowController::Command;

// Nothing follows "set x to", so this fails to compile although its handler has the right name and
// both parameters.
const char* brokenScript = "on scan_received(theScan, theDevice)\n    set x to \nend scan_received\n";

// Shared setup for the window tests. Scripts are written with userScript() before open(), and the
// helpers below dereference the controller and store, so they need open() first. Inside this
// namespace a plain testing:: means brindle::testing, while ::testing is GoogleTest.
class ScriptManagerWindowTest : public ::testing::Test {
protected:
    // The presenter replaces the real alert display, so no test blocks waiting for a button. The
    // UserScripts folder must exist before userScript() writes into it or open() hands it to the
    // store.
    void SetUp() override {
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
        std::filesystem::create_directories(folder.path() / "UserScripts");
    }
    // The order matters: close the window, destroy the controller, then run what both have queued.
    // The presenter goes last because closing could still raise an alert, and it must go before
    // the fixture does because its lambda holds this.
    void TearDown() override {
        if (controller) {
            controller->window()->close();
        }
        controller.reset();
        platform::testing::settle();
        kx::Alert::setPresenter({});
    }

    // Builds the same chain each time: manager, store on top of it, controller on top of both. It
    // neither shows the window nor calls start() on the store, so a test that wants scans
    // delivered has to start the store itself. The key window callback reads the member when
    // called, so a test can change keyWindow after opening.
    void open() {
        manager = testing::makeManager(defaults, deviceList);
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path() / "UserScripts";
        dependencies.actions = std::make_shared<HeadlessDesktopActions>();
        dependencies.hasKeyWindow = [this] { return keyWindow; };
        store = ScriptManager::create(std::move(dependencies));
        Storyboard::Context context;
        context.manager = manager;
        context.preferences = &preferences;
        controller = std::make_unique<ScriptManagerWindowController>(store, context);
    }
    // Writes straight to disk, bypassing the store, as if the file had been there before the
    // window was opened.
    void userScript(const std::string& name, const std::string& code) {
        testing::writeFile(folder.path() / "UserScripts" / name, code);
    }

    ScriptListViewController& pane() { return *controller->scriptListViewController(); }
    ScriptListView& list() { return *pane().scriptListView(); }
    // The lookup uses a fresh Script that has just a name, so a row is matched by name and not by
    // object. The result is dereferenced unchecked: the name has to be in the list.
    void select(const std::string& name) { list().selectRow(*list().row(Script(name))); }
    std::shared_ptr<Script> editing() { return store->editingScript(); }
    // Gives an empty string both when no row is selected and when the selected row is a header, as
    // a header has no script to ask.
    std::string selectedName() {
        auto item = list().item(list().selectedRow());
        return item && !item->isHeader() ? item->script->name() : "";
    }
    // Collects the labels of the enabled commands in the fixed order of this loop. Expected lists
    // are compared as vectors and so must use the same order: New, Duplicate, Delete, Compile,
    // Test Run, Set Active.
    std::vector<std::string> enabled() {
        std::vector<std::string> names;
        for (auto command : {Command::newScript, Command::duplicateScript, Command::deleteScript,
                             Command::compileScript, Command::testRunScript, Command::setActiveScript}) {
            if (controller->action(command)->isEnabled()) {
                names.push_back(controller->action(command)->text().toStdString());
            }
        }
        return names;
    }
    // The checkmark is the pixmap in the row's image view. A name that is not listed, or a row
    // whose view is not a ScriptItemView, counts as having none.
    bool hasCheckmark(const std::string& name) {
        auto row = list().row(Script(name));
        auto* view = row ? qobject_cast<ScriptItemView*>(list().cellView(*row)) : nullptr;
        return view && !view->imageView()->pixmap().isNull();
    }
    void screenshot(QWidget& widget, const std::string& file) {
        widget.grab().save(QString::fromStdString((testing::screenshotFolder() / file).string()));
    }

    // First member, so the application object is there before any other member is built; Qt
    // widgets cannot be created without it.
    QApplication& app = testing::application();
    testing::TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::makeVolatile();
    std::shared_ptr<testing::FakeDeviceList> deviceList = std::make_shared<testing::FakeDeviceList>();
    // Built from defaults and folder, so it has to stay declared below them: members are
    // initialised in order of declaration.
    Preferences preferences{defaults, LaunchAtLogin("com.example.Helper", folder.path() / "autostart", "/usr/bin/brindle")};
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<ScriptManager> store;
    // Its context carries the address of preferences, so the controller must be gone before that
    // member. Being declared later gives this order even without the reset in TearDown.
    std::unique_ptr<ScriptManagerWindowController> controller;
    // Copies of the presented alerts, oldest first. Calling finish() on a copy still answers the
    // alert, which the delete tests depend on.
    std::vector<kx::Alert> alerts;
    // What the store is told when it asks whether the application has the key window.
    bool keyWindow = false;
};

// MARK: enabling

struct EnablingCase {
    // Used as the suffix of the generated test's name, so it must be unique and made of letters
    // and digits, without spaces.
    const char* name;
    // "" nothing, "builtin", "user" or "active"
    const char* selection;
    // Labels in the order in which the fixture's enabled() collects them.
    std::vector<std::string> enabled;
};

class ScriptManagerWindowEnablingTest : public ScriptManagerWindowTest,
                                        public ::testing::WithParamInterface<EnablingCase> {};

// The window is deliberately not shown: the first show selects the active script, which would
// spoil the case with nothing selected. Built-in 0 is made active and the "builtin" case selects
// built-in 1, because selecting 0 would be the "active" case, where Set Active is disabled.
TEST_P(ScriptManagerWindowEnablingTest, CommandsFollowTheSelection) {
    userScript("Mine", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    store->setActiveScript(store->defaultScripts()[0]);
    const std::string selection = GetParam().selection;
    if (selection == "builtin") {
        select(store->defaultScripts()[1]->name());
    } else if (selection == "user") {
        select("Mine");
    } else if (selection == "active") {
        select(store->defaultScripts()[0]->name());
    }
    EXPECT_EQ(enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, ScriptManagerWindowEnablingTest,
    ::testing::Values(EnablingCase{"NothingSelectedOnlyNew", "", {"New"}},
                      EnablingCase{"ABuiltInCannotBeDeletedOrCompiled", "builtin",
                                   {"New", "Duplicate", "Test Run", "Set Active"}},
                      EnablingCase{"AUserScriptAllowsEverything", "user",
                                   {"New", "Duplicate", "Delete", "Compile", "Test Run", "Set Active"}},
                      EnablingCase{"TheActiveScriptCannotBeSetActive", "active", {"New", "Duplicate", "Test Run"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptManagerWindowTest, MenuAndButtonRowShareTheCommands) {
    open();
    controller->showWindow();
    auto* bar = controller->mainWindow()->menuBar();
    ASSERT_TRUE(bar->actions().contains(controller->scriptMenu()->menuAction()));
    // Both lists hold QAction pointers, so equality means the same objects in the same order.
    // Disabling a command therefore greys it in the menu and in the button row at once.
    EXPECT_EQ(controller->scriptMenu()->actions(), controller->scriptToolbar()->actions());
}

TEST_F(ScriptManagerWindowTest, DoubleClickOnTheActiveScriptCompilesAndSetsItAgain) {
    open();
    controller->showWindow();
    auto active = store->defaultScripts()[0];
    store->setActiveScript(active);
    select(active->name());
    // Set Active is disabled for the script that is already active, yet the double click below
    // still has to go through. It does not depend on the command being enabled.
    ASSERT_EQ(enabled(), (std::vector<std::string>{"New", "Duplicate", "Test Run"}));
    // Delivers what showing, selecting and setting the script have queued before the observer is
    // added, so that the counter sees the double click alone.
    platform::testing::settle();
    int changes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ScriptManager::activeScriptChanged, nullptr, nullptr, [&](const platform::Notification&) { ++changes; });
    // doubleClickAction() takes a point in the list, not a row, so the row's index is turned into
    // its rectangle and the centre of that is used.
    list().doubleClickAction(list().visualRect(list().model()->index(static_cast<int>(*list().row(*active)), 0)).center());
    platform::testing::settle();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Exactly one announcement, even though the active script is the same as before.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->activeScript()->name(), active->name());
    EXPECT_TRUE(hasCheckmark(active->name()));
}

TEST_F(ScriptManagerWindowTest, DoubleClickOnAScriptThatDoesNotCompileKeepsTheActiveScript) {
    userScript("Broken", brokenScript);
    open();
    // Needed for the error view check at the end: Qt reports a child widget as visible only while
    // its window is shown.
    controller->showWindow();
    auto active = store->defaultScripts()[0];
    store->setActiveScript(active);
    list().doubleClickAction(list().visualRect(list().model()->index(static_cast<int>(*list().row(Script("Broken"))), 0)).center());
    EXPECT_EQ(store->activeScript()->name(), active->name());
    // The failed double click still selects the row, so the editor shows the script that the error
    // belongs to.
    EXPECT_EQ(selectedName(), "Broken");
    EXPECT_TRUE(controller->scriptViewController()->codeTextView()->errorView()->isVisible());
}

// MARK: new, duplicate, delete

TEST_F(ScriptManagerWindowTest, NewOnAnEmptyFolderMakesUnnamedWithTheTemplateAndCursor) {
    open();
    controller->showWindow();
    pane().newScript();
    const auto path = folder.path() / "UserScripts" / "Unnamed";
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string code = testing::readFile(path);
    EXPECT_EQ(code, "on scan_received(theScan, theDevice)\n\t\nend");
    // The first line has 36 characters, then come newline, tab and newline, which makes 39, and
    // "end" brings it to 42.
    EXPECT_EQ(code.size(), 42u);
    EXPECT_EQ(selectedName(), "Unnamed");
    EXPECT_EQ(editing()->name(), "Unnamed");
    // Twice the size of the expected value, so that a somewhat longer attribute shows up as a
    // wrong length. On Linux, attributes set by ordinary programs carry the "user." prefix, which
    // the constant leaves out.
    unsigned char bytes[16] = {};
    const auto length = ::getxattr(path.c_str(), (std::string("user.") + Script::cursorPositionAttribute).c_str(),
                                   bytes, sizeof bytes);
    ASSERT_EQ(length, 8);
    // The position is stored as eight bytes, lowest first. 0x26 is 38: 36 characters, the newline
    // and the tab, so the cursor stands at the end of the indented empty line, ready for typing.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), (std::vector<unsigned char>{0x26, 0, 0, 0, 0, 0, 0, 0}));
    // Counts rows, not scripts: the headers are included along with the built-ins and the new
    // script.
    EXPECT_EQ(list().numberOfRows(), 14);
    // "Unnamed" is now taken, so the next new script gets a number after its name instead of
    // overwriting the first.
    pane().newScript();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "UserScripts" / "Unnamed 1"));
    EXPECT_EQ(selectedName(), "Unnamed 1");
}

TEST_F(ScriptManagerWindowTest, DuplicateOfABuiltInGivesAnUnnamedUserScriptWithItsCode) {
    open();
    controller->showWindow();
    auto builtIn = store->defaultScripts()[2];
    select(builtIn->name());
    pane().duplicateScript();
    EXPECT_EQ(selectedName(), "Unnamed");
    EXPECT_EQ(testing::readFile(folder.path() / "UserScripts" / "Unnamed"), builtIn->code());
    // Having a url shows that the copy is a script with a file of its own, which can be edited and
    // deleted unlike the built-in it came from.
    EXPECT_TRUE(editing()->url().has_value());
}

TEST_F(ScriptManagerWindowTest, DeleteAsksFirstAndCancelChangesNothing) {
    userScript("Unnamed", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    select("Unnamed");
    pane().deleteScript();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Are you sure to delete script \"Unnamed\"");
    ASSERT_EQ(alerts[0].buttons().size(), 2u);
    EXPECT_EQ(alerts[0].buttons()[0].title, "Delete");
    EXPECT_EQ(alerts[0].buttons()[1].title, "Cancel");
    // Return and Escape both answer Cancel: deleting takes a click on Delete.
    EXPECT_EQ(alerts[0].buttons()[0].role, kx::Alert::ButtonRole::destructive);
    EXPECT_EQ(alerts[0].defaultButtonIndex(), 1u);
    EXPECT_EQ(alerts[0].cancelButtonIndex(), 1u);
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::warning);
    // Answers with button 1, Cancel. Until an answer arrives the command has done no more than
    // present the alert.
    alerts[0].finish(1, false);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "UserScripts" / "Unnamed"));
    EXPECT_EQ(selectedName(), "Unnamed");
}

TEST_F(ScriptManagerWindowTest, DeletingTheActiveScriptLeavesNoActiveScriptAndTheFileStaysGone) {
    userScript("A", "on scan_received(theScan, theDevice)\nend scan_received\n");
    userScript("B", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    select("B");
    pane().setActiveScript();
    ASSERT_TRUE(hasCheckmark("B"));
    pane().deleteScript();
    ASSERT_EQ(alerts.size(), 1u);
    // Button 0 is Delete. The script is both selected and active here, so the store has to drop
    // the active script and the list has to move its selection to the neighbour "A".
    alerts[0].finish(0, false);
    EXPECT_EQ(store->activeScript(), nullptr);
    EXPECT_EQ(selectedName(), "A");
    EXPECT_FALSE(list().row(Script("B")));
    // Looks at all rows, since a stale checkmark could be left on another script. Rows without a
    // ScriptItemView, such as headers, pass.
    for (long row = 0; row < list().numberOfRows(); ++row) {
        auto* view = qobject_cast<ScriptItemView*>(list().cellView(row));
        EXPECT_TRUE(!view || view->imageView()->pixmap().isNull()) << "row " << row;
    }
    // The selection moves on; the deleted script is not written back.
    select(store->defaultScripts()[0]->name());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "UserScripts" / "B"));
}

// MARK: compile and test run

TEST_F(ScriptManagerWindowTest, CompileShowsASyntaxErrorInTheEditorAndSuccessInAnAlert) {
    userScript("Broken", brokenScript);
    userScript("Good", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    select("Broken");
    pane().compileScript();
    // A syntax error is reported in the editor alone; an alert appears just for success. That is
    // why the count is still 1 after "Good" is compiled.
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(controller->scriptViewController()->codeTextView()->errorView()->isVisible());
    pane().testRunScript();
    EXPECT_EQ(pane().testRunSheet(), nullptr) << "no sheet for a script that does not compile";
    select("Good");
    pane().compileScript();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message(), "Script \"Good\"");
    EXPECT_EQ(alerts[0].details(), "Compiled successfully");
    EXPECT_EQ(alerts[0].style(), kx::Alert::Style::informational);
}

TEST_F(ScriptManagerWindowTest, TestRunSheetStartsWithTheMadeUpBarcodeAndKeepsCancelledValues) {
    userScript("Good", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    select("Good");
    pane().testRunScript();
    auto* sheet = pane().testRunSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->scannedValueField()->text(), "787637772295");
    EXPECT_EQ(sheet->scanTypePopup()->currentIndex(), 0);
    EXPECT_EQ(sheet->scanTypePopup()->count(), 5);
    EXPECT_EQ(sheet->userdataField()->text(), "");
    screenshot(*sheet, "script-manager-test-run.png");
    sheet->scannedValueField()->setText("42");
    sheet->scanTypePopup()->setCurrentIndex(3);
    sheet->ndefTextField()->setText("hello");
    // Cancelling stops the run but not the storing of the values: the next sheet must open with
    // "42", index 3 and "hello" instead of its starting values.
    sheet->cancel();
    platform::testing::settle();
    pane().testRunScript();
    auto* again = pane().testRunSheet();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->scannedValueField()->text(), "42");
    EXPECT_EQ(again->scanTypePopup()->currentIndex(), 3);
    EXPECT_EQ(again->ndefTextField()->text(), "hello");
    again->cancel();
}

TEST_F(ScriptManagerWindowTest, StoredIndexBeyondTheLabelsRunsAsBarcodeOnATestRunDevice) {
    // The popup has five labels, indexes 0 to 4, so a stored 9 points past the end. The sheet must
    // fall back to a barcode and not index the labels with it.
    defaults->set(TestRunViewController::scanTypeKey, platform::Value(int64_t{9}));
    TestRunViewController sheet(testing::makeManager(defaults, std::make_shared<testing::FakeDeviceList>()), defaults);
    std::shared_ptr<tovo::Scan> scan;
    std::shared_ptr<tovo::Device> device;
    // The sheet hands its scan and device to this callback, so the test can inspect them without a
    // store or a script.
    sheet.run = [&](const auto& s, const auto& d) {
        scan = s;
        device = d;
    };
    sheet.runTest();
    ASSERT_TRUE(scan && device);
    EXPECT_EQ(scan->dataLabel(), tovo::ScanDataType::barcode);
    EXPECT_EQ(scan->getText(), "787637772295");
    EXPECT_EQ(device->name(), "TestRun Device");
    EXPECT_EQ(tovo::description(device->deviceType()), "Unknown");
}

TEST_F(ScriptManagerWindowTest, TestRunWritesTheMadeUpValueAndIsSkippedWhileBrindleIsKey) {
    const auto output = folder.path() / "scan.txt";
    userScript("Writer", testing::writeScanScript(output));
    open();
    controller->showWindow();
    select("Writer");
    pane().testRunScript();
    ASSERT_NE(pane().testRunSheet(), nullptr);
    pane().testRunSheet()->runTest();
    platform::testing::settle();
    EXPECT_EQ(testing::readFile(output), "787637772295");

    // The first run left this file behind. It has to go, or the check at the end could not tell a
    // skipped run from a second one.
    std::filesystem::remove(output);
    editing()->setAllowExecuteWhenBrIsActive(false);
    // Both conditions are needed for a skip: the script forbids running while the application is
    // active, and the application has the key window. The first run went through because there was
    // no key window.
    keyWindow = true;
    pane().testRunScript();
    ASSERT_NE(pane().testRunSheet(), nullptr);
    pane().testRunSheet()->runTest();
    platform::testing::settle();
    EXPECT_FALSE(std::filesystem::exists(output));
}

// MARK: showing

TEST_F(ScriptManagerWindowTest, ClosingAndShowingKeepsTheEditingScriptAndFirstShowSelectsTheActive) {
    userScript("Mine", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    store->setActiveScript(store->defaultScripts()[3]);
    controller->showWindow();
    EXPECT_EQ(selectedName(), store->defaultScripts()[3]->name());
    select("Mine");
    controller->window()->close();
    EXPECT_FALSE(controller->isWindowVisible());
    // This second show must not select the active script again as the first one did; the script
    // being edited wins.
    controller->showWindow();
    EXPECT_EQ(selectedName(), "Mine");
    EXPECT_EQ(editing()->name(), "Mine");
}

TEST_F(ScriptManagerWindowTest, RenamingTheShownScriptRetitlesTheEditorAndKeepsItActive) {
    userScript("Mine", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    select("Mine");
    pane().setActiveScript();
    // "[*]" is Qt's placeholder for the unsaved changes mark; windowTitle() returns it unreplaced,
    // so it is part of the expected text.
    ASSERT_TRUE(controller->window()->windowTitle().startsWith("Mine[*]"));
    auto* row = qobject_cast<ScriptItemView*>(list().cellView(*list().row(Script("Mine"))));
    ASSERT_NE(row, nullptr);
    row->textField()->setFocus();
    // Puts the cursor at the end and drops any selection. Otherwise the typed "2" could replace
    // the name instead of turning "Mine" into "Mine2".
    row->textField()->end(false);
    QTest::keyClicks(row->textField(), "2");
    // No Return is pressed: the rename takes effect as the text changes. The stored name has to
    // follow, since it is what identifies the active script in the defaults.
    EXPECT_EQ(store->activeScript()->name(), "Mine2");
    EXPECT_TRUE(controller->window()->windowTitle().startsWith("Mine2[*]")) << controller->window()->windowTitle().toStdString();
    EXPECT_EQ(defaults->string(ScriptManager::activeScriptNameKey), "Mine2");
}

TEST_F(ScriptManagerWindowTest, ADoubleClickMakesAScriptActiveAndLeavesTheFocusInTheList) {
    userScript("Mine", "on scan_received(theScan, theDevice)\nend scan_received\n");
    open();
    controller->showWindow();
    auto* window = controller->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // Keyboard focus exists only in an active window, so without this wait the focus checks below
    // would say nothing about the double click.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    list().setFocus();
    list().doubleClickAction(list().visualRect(list().model()->index(static_cast<int>(*list().row(Script("Mine"))), 0)).center());
    platform::testing::settle();
    ASSERT_EQ(store->activeScript()->name(), "Mine");
    auto* code = controller->scriptViewController()->codeTextView();
    EXPECT_FALSE(code->hasFocus());
    EXPECT_TRUE(list().hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The keys go to whichever widget holds the focus. Had the editor taken it, "zz" would end up
    // in the script's code and the last check would fail.
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : window, "zz");
    EXPECT_EQ(store->activeScript()->code(), "on scan_received(theScan, theDevice)\nend scan_received\n");
}

TEST_F(ScriptManagerWindowTest, ANameTooLongForTheListIsElidedAndShownWholeAsItsTooltip) {
    const std::string longName = "A user script with a name much longer than the list is wide";
    userScript(longName, "x");
    open();
    controller->showWindow();
    // Covers a built-in and a user script, since both kinds of row have to shorten their name.
    for (const auto& name : {store->defaultScripts()[6]->name(), longName}) {
        auto* row = qobject_cast<ScriptItemView*>(list().cellView(*list().row(Script(name))));
        ASSERT_NE(row, nullptr);
        const auto shown = row->textField()->text();
        // U+2026 is the ellipsis. The next check measures the shortened text in the field's own
        // font, so it must really fit and not merely end in dots.
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(row->textField()->fontMetrics().horizontalAdvance(shown), row->textField()->width());
        EXPECT_EQ(row->toolTip().toStdString(), name);
    }
    // Editing a user script's name starts from the whole name.
    auto* row = qobject_cast<ScriptItemView*>(list().cellView(*list().row(Script(longName))));
    row->textField()->setFocus();
    QApplication::setActiveWindow(controller->window());
    // Sent by hand so that the field sees a focus-in event whether or not the platform activates
    // the window. On that event the shortened text must give way to the full name, or an edit
    // would save the ellipsis as part of it.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(row->textField(), &focusIn);
    EXPECT_EQ(row->textField()->text().toStdString(), longName);
}

// The scan comes the whole way: typed by a scanner on a pseudo-terminal, read
// by its device, queued by the manager's post-scan queue, delivered to the
// store and run by the script just made active. The clock is manual; only the
// pty's bytes take real time.
TEST_F(ScriptManagerWindowTest, EndToEndNewTypeSetActiveThenAScanAndATestRunReachTheFile) {
    // Installed before the window is opened, so that nothing is scheduled on the real clock first.
    platform::testing::ManualClockScope clock;
    const auto output = folder.path() / "scan.txt";
    open();
    // Devices report their scans to the window's manager; the store listens
    // to it as at start-up.
    tovo::DeviceManagerDelegate::setShared(manager);
    // The shared delegate is global state. Resetting it in a destructor also covers the ASSERT
    // macros, which leave the test by returning early.
    struct Uninstall {
        ~Uninstall() { tovo::DeviceManagerDelegate::setShared(nullptr); }
    } uninstall;
    store->start();
    controller->showWindow();
    pane().newScript();
    // Stands in for typing. It is this text that must run once the script is active, as the
    // template from newScript() writes no file.
    controller->scriptViewController()->codeTextView()->setPlainText(QString::fromStdString(testing::writeScanScript(output)));
    pane().setActiveScript();
    ASSERT_EQ(store->activeScript()->name(), "Unnamed");
    EXPECT_TRUE(hasCheckmark("Unnamed"));

    tovo::peers::SerialScannerPeer peer;
    // Connecting involves timed steps, and a manual clock does not move by itself, so the callback
    // pushes it on by half a second whenever it is called.
    const auto device = testing::connectPtyScanner(peer, manager, *deviceList, [&] { clock.advance(0.5); });
    ASSERT_TRUE(device);
    platform::testing::settle();

    peer.typeBarcode("0123456789012");
    // Waits until the bytes have been read and the scan is in the queue. Advancing the clock
    // earlier would let the tick pass with nothing to deliver.
    ASSERT_TRUE(platform::testing::runMainQueueUntil([&] { return manager->scanQueue()->pendingCount() > 0; }));
    EXPECT_FALSE(std::filesystem::exists(output)) << "the scan waits for the queue's tick";
    clock.advance(0.1);
    platform::testing::settle();
    EXPECT_EQ(testing::readFile(output), "0123456789012");

    std::optional<platform::Result<void>> closed;
    // The callback writes to the local variable closed, hence the wait for it before the test goes
    // on.
    device->transport()->disconnect([&](platform::Result<void> result) { closed = result; });
    platform::testing::runMainQueueUntil([&] { return closed.has_value(); });
    pane().testRunScript();
    ASSERT_NE(pane().testRunSheet(), nullptr);
    pane().testRunSheet()->runTest();
    platform::testing::settle();
    // The same script runs again, this time from the sheet, and the sheet's made-up value replaces
    // the scanned one in the file.
    EXPECT_EQ(testing::readFile(output), "787637772295");
    controller->window()->resize(820, 520);
    screenshot(*controller->window(), "script-manager-window.png");
}

}  // namespace
}  // namespace brindle::script_manager_window_tests
