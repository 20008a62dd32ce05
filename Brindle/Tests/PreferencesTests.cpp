/*
 * Drives the preferences controllers through their widgets and checks what reaches the defaults,
 * the device manager and the autostart folder. The fixture installs a volatile store as the
 * standard defaults before it builds the manager, and the tests give that same store and manager
 * to the controllers, so a click can be read back from either. Alerts land in a list instead of on
 * screen. Login items point into a temporary folder, where registering writes a desktop file named
 * after the item's identifier.
 */
#include "Brindle/Controllers/LaunchAtLogin.hpp"
#include "Brindle/Controllers/Preferences.hpp"
#include "Brindle/Controllers/PreferencesGeneralPane.hpp"
#include "Brindle/Controllers/PreferencesWindow.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include "Kx/UI/Alert.hpp"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using brindle::LaunchAtLogin;
using brindle::Preferences;
using brindle::PreferencesGeneralPane;
using namespace brindle::testing;

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        platform::UserDefaults::setStandard(defaults);
        manager = makeManager(defaults, std::make_shared<FakeDeviceList>());
        // The presenter outlives the test unless cleared, and it holds this fixture's address;
        // TearDown has to remove it before the list goes away.
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
    }
    void TearDown() override {
        // Settling comes first so that an alert raised by work still queued meets the recording
        // presenter, not an empty one.
        platform::testing::settle();
        kx::Alert::setPresenter({});
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::vector<kx::Alert> alerts;
};

TEST_F(PreferencesTest, AutostartEntryRegistersAndUnregisters) {
    LaunchAtLogin item("com.example.Helper", folder.path() / "autostart", "/opt/my app/brindle");
    EXPECT_EQ(item.status(), LaunchAtLogin::Status::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LaunchAtLogin::Status::enabled);
    const auto entry = readFile(folder.path() / "autostart" / "com.example.Helper.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"/opt/my app/brindle\""), std::string::npos);
    item.unregisterItem();
    EXPECT_EQ(item.status(), LaunchAtLogin::Status::notRegistered);
    // The file exists again, yet the status stays notRegistered: it depends on what the entry
    // says, and Hidden=true counts as switched off.
    writeFile(folder.path() / "autostart" / "com.example.Helper.desktop", "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(item.status(), LaunchAtLogin::Status::notRegistered);
}

// The executable stays one argument, and nothing in its path reads as a
// field code, a second line or the end of the quotes.
TEST_F(PreferencesTest, AutostartExecKeepsAnyPathOneArgument) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping meet here. Quoting puts a backslash before a dollar, backtick, quote
    // or backslash, then the desktop file's string rules double each backslash: $ becomes \$ and
    // then \\$, and a single backslash ends up as four. A percent sign is doubled, and a line
    // break becomes a backslash and an n. The expected values are raw literals, so they read
    // exactly as in the file.
    const Case cases[] = {
        {"/opt/100%/brindle", R"(Exec="/opt/100%%/brindle")"},
        {"/opt/a$b`c/brindle", R"(Exec="/opt/a\\$b\\`c/brindle")"},
        {"/opt/say \"hi\"/brindle", R"(Exec="/opt/say \\"hi\\"/brindle")"},
        {"/opt/back\\slash/brindle", R"(Exec="/opt/back\\\\slash/brindle")"},
        {"/opt/two\nlines/brindle", R"(Exec="/opt/two\nlines/brindle")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LaunchAtLogin item("com.example.Helper", folder.path() / "autostart", c.path);
        item.registerItem();
        std::istringstream entry(readFile(folder.path() / "autostart" / "com.example.Helper.desktop"));
        std::vector<std::string> execLines;
        // An unescaped line break would cut the Exec line short. Collecting the lines in a list
        // also catches a missing or second Exec line, such as one left by the previous case, which
        // wrote to the same file.
        for (std::string line; std::getline(entry, line);) {
            if (line.starts_with("Exec=")) {
                execLines.push_back(line);
            }
        }
        EXPECT_EQ(execLines, std::vector<std::string>{c.exec});
    }
}

TEST_F(PreferencesTest, PaneShowsStoredValuesWithTrueDefaults) {
    Preferences preferences(defaults, LaunchAtLogin("h", folder.path(), "/bin/true"));
    PreferencesGeneralPane pane(preferences, manager);
    EXPECT_TRUE(pane.showActivityButton()->isChecked());
    EXPECT_TRUE(pane.showDeviceManagerButton()->isChecked());
    EXPECT_FALSE(pane.launchOnLoginButton()->isChecked());
    // This setting is kept by the manager, so the box is compared with it rather than with a fixed
    // default.
    EXPECT_EQ(pane.connectOnStartButton()->isChecked(), manager->connectToLastRecentDevicesEnabled());
    EXPECT_FALSE(pane.resetAllWarningsButton()->isEnabled());

    pane.showActivityButton()->click();
    // The fallback is true, so false can come only from a stored value; a click that saved nothing
    // would fail here.
    EXPECT_EQ(defaults->value<bool>(Preferences::showActivityLogOnStartKey, true), false);
    pane.showDeviceManagerButton()->click();
    EXPECT_EQ(defaults->value<bool>(Preferences::showDeviceManagerOnStartKey, true), false);
    const bool before = manager->connectToLastRecentDevicesEnabled();
    pane.connectOnStartButton()->click();
    EXPECT_EQ(manager->connectToLastRecentDevicesEnabled(), !before);
}

TEST_F(PreferencesTest, ResetButtonFollowsTheRememberedAnswers) {
    Preferences preferences(defaults, LaunchAtLogin("h", folder.path(), "/bin/true"));
    PreferencesGeneralPane pane(preferences, manager);
    // The answer is remembered after the pane was built, so the button must follow the change; a
    // state read once at construction would leave it disabled.
    kx::Alert("x").dontAskAgain("id").finish(0, true);
    EXPECT_TRUE(pane.resetAllWarningsButton()->isEnabled());
    pane.resetAllWarningsButton()->click();
    EXPECT_FALSE(kx::Alert::hasSavedDontAskAgain());
    EXPECT_FALSE(pane.resetAllWarningsButton()->isEnabled());
}

TEST_F(PreferencesTest, LaunchAtLoginSwitchRegistersAndAFailureShowsTheRealState) {
    Preferences preferences(defaults, LaunchAtLogin("h", folder.path() / "autostart", "/bin/true"));
    PreferencesGeneralPane pane(preferences, manager);
    pane.launchOnLoginButton()->click();
    EXPECT_EQ(preferences.loginItem().status(), LaunchAtLogin::Status::enabled);
    EXPECT_TRUE(alerts.empty());

    // A plain file where the autostart folder should be: registering fails.
    writeFile(folder.path() / "blocked", "");
    Preferences blocked(defaults, LaunchAtLogin("h", folder.path() / "blocked", "/bin/true"));
    PreferencesGeneralPane failing(blocked, manager);
    failing.launchOnLoginButton()->click();
    // Also shows that the first, successful switch added no alert; the assertion stops the test
    // before an empty list is indexed.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0].message().empty());
    // The click itself ticks the box, so the pane has to untick it again once registering has
    // failed.
    EXPECT_FALSE(failing.launchOnLoginButton()->isChecked());
}

TEST_F(PreferencesTest, ClosingTheWindowKeepsItsPanes) {
    Preferences preferences(defaults, LaunchAtLogin("h", folder.path(), "/bin/true"));
    brindle::PreferencesWindowController controller(preferences, manager);
    auto* pane = controller.generalPane();
    controller.showWindow();
    controller.window()->close();
    EXPECT_FALSE(controller.isWindowVisible());
    controller.showWindow();
    // The same pointer after reopening means closing hid the window without rebuilding its general
    // pane.
    EXPECT_EQ(controller.generalPane(), pane);
    EXPECT_TRUE(controller.isWindowVisible());
}

TEST_F(PreferencesTest, Screenshot) {
    Preferences preferences(defaults, LaunchAtLogin("h", folder.path(), "/bin/true"));
    brindle::PreferencesWindowController controller(preferences, manager);
    // A remembered answer enables the reset button, so the picture shows it in that state.
    kx::Alert("x").dontAskAgain("id").finish(0, true);
    controller.showWindow();
    const auto path = screenshotFolder() / "preferences-general.png";
    EXPECT_TRUE(controller.window()->grab().save(QString::fromStdString(path.string())));
}

}  // namespace
