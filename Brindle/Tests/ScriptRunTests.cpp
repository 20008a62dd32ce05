/*
 * Tests two stages of running a script on a scan: turning the scan and its device into named text
 * fields, and the store's handling of the run itself. The record tests call ScanRecords directly.
 * The run tests use a fixture whose desktop actions are recorded instead of performed, and whose
 * failures are gathered from notifications. A scan passed to deliver() goes through the manager
 * and is run later from the main queue, so those tests call start() first and drain the queue
 * before checking; store->run() acts at once and throws on failure.
 */
#include "Brindle/ScriptManager/ScanRecords.hpp"
#include "Brindle/ScriptManager/ScriptManager.hpp"
#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using brindle::RecordFields;
using brindle::ScanRecords;
using brindle::Script;
using brindle::ScriptManager;
using namespace brindle::testing;

// Makes the fields searchable by name. Looking up a missing key with [] gives an empty string, so
// a field that must not exist at all is checked with count() instead.
std::map<std::string, std::string> asMap(const RecordFields& fields) {
    return {fields.begin(), fields.end()};
}

TEST(ScanRecordsTest, NdefTextThenUriRecord) {
    auto text = tovo::NDEFRecord::text("Hello", tovo::NDEFRecord::TextEncoding::utf8, "en");
    ASSERT_TRUE(text);
    auto scan = tovo::Scan::withRecords({*text, tovo::NDEFRecord::uri(0x04, "example.com/a")});
    auto record = asMap(ScanRecords::scanRecord(*scan));
    EXPECT_EQ(record["ndef_text"], "Hello");
    EXPECT_EQ(record["ndef_url"], "https://example.com/a");
    EXPECT_EQ(record["ndef_0"], "Hello");
    EXPECT_EQ(record["ndef_1"], "https://example.com/a");
    EXPECT_EQ(record["ndef_count"], "2");
    EXPECT_EQ(record["any_value"], scan->getText());
}

TEST(ScanRecordsTest, OtherRecordShowsItsPayloadInUpperCaseHex) {
    tovo::NDEFRecord mime(tovo::NDEFRecord::TypeNameField::media, platform::Data::fromString("application/x"), std::nullopt,
                          platform::Data{0x0A, 0x1B});
    auto scan = tovo::Scan::withRecords({mime});
    auto record = asMap(ScanRecords::scanRecord(*scan));
    // Two digits for each byte, with a leading zero: 0x0A and 0x1B give "0A1B". A record that is
    // neither text nor URI leaves both named fields empty and appears under its number alone.
    EXPECT_EQ(record["ndef_0"], "0A1B");
    EXPECT_EQ(record["ndef_url"], "");
    EXPECT_EQ(record["ndef_text"], "");
}

TEST(ScanRecordsTest, BarcodeWithoutNdef) {
    auto scan = tovo::Scan::withBarcode("0123456789");
    auto record = asMap(ScanRecords::scanRecord(*scan));
    EXPECT_EQ(record["scan_data"], "0123456789");
    EXPECT_EQ(record["scan_label"], "Barcode");
    EXPECT_EQ(record["any_value"], "0123456789");
    EXPECT_EQ(record["ndef_url"], "");
    EXPECT_EQ(record["ndef_text"], "");
    EXPECT_EQ(record["ndef_count"], "0");
    // Numbered fields exist just for records that are there; the named ones are present but empty.
    EXPECT_EQ(record.count("ndef_0"), 0u);
    EXPECT_EQ(record["tid_data"], "");
    EXPECT_EQ(record["user_data"], "");
}

TEST(ScanRecordsTest, TimestampFollowsTheCurrentTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied because the pointer from getenv() may no longer be valid once setenv() changes the
    // variable.
    std::string keep = saved ? saved : "";
    ::setenv("TZ", "UTC", 1);
    // Time 0 is the start of 2001 in UTC, not the Unix epoch of 1970.
    EXPECT_EQ(ScanRecords::timestampText(0), "2001-01-01 00:00:00");
    ::setenv("TZ", "CET-1", 1);
    // In POSIX notation the sign is reversed: "CET-1" lies one hour ahead of UTC, so midnight
    // becomes 01:00.
    EXPECT_EQ(ScanRecords::timestampText(0), "2001-01-01 01:00:00");
    if (saved) {
        ::setenv("TZ", keep.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ScanRecordsTest, DeviceRecord) {
    auto device = makeDevice("Pocket Scanner");
    auto record = asMap(ScanRecords::deviceRecord(*device));
    EXPECT_EQ(record["device_name"], "Pocket Scanner");
    EXPECT_EQ(record["device_type"], std::string(tovo::description(device->deviceType())));
}

// Builds a store without a window. Failures reach the tests through the notification a user
// interface would listen to, and the recorded actions show what a script did.
class ScriptRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = platform::UserDefaults::makeVolatile();
        manager = makeManager(defaults, list);
        ScriptManager::Dependencies dependencies;
        dependencies.manager = manager;
        dependencies.defaults = defaults;
        dependencies.scriptsFolder = folder.path();
        dependencies.actions = actions;
        dependencies.hasKeyWindow = [this] { return keyWindow; };
        store = ScriptManager::create(std::move(dependencies));
        token = platform::NotificationCenter::defaultCenter().addObserver(
            ScriptManager::activeScriptRunFailed, nullptr, nullptr, [this](const platform::Notification& n) {
                failures.push_back(std::any_cast<std::string>(n.userInfo.at(ScriptManager::errorMessageKey)));
            });
    }
    // The notification centre outlives the fixture and the observer's lambda holds this, so it has
    // to be removed here.
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    // Writes the file and loads it without going through the store. The caller must keep the
    // returned pointer for as long as the script is to stay active.
    std::shared_ptr<Script> userScript(const std::string& name, const std::string& code, bool allowWhileActive = true) {
        writeFile(folder.path() / name, code);
        auto script = Script::load(folder.path() / name);
        script->setAllowExecuteWhenBrIsActive(allowWhileActive);
        return script;
    }
    // Enters where a real device's scan would, at the manager. Nothing runs until the main queue
    // is drained.
    void deliver(const std::string& barcode) {
        manager->postReceived(tovo::Scan::withBarcode(barcode), device);
    }

    TemporaryFolder folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeDeviceList> list = std::make_shared<FakeDeviceList>();
    std::shared_ptr<tovo::CarrowinDeviceManager> manager;
    std::shared_ptr<platform::RecordingDesktopActions> actions = std::make_shared<platform::RecordingDesktopActions>();
    std::shared_ptr<ScriptManager> store;
    std::shared_ptr<tovo::Device> device = makeDevice("Scanner");
    bool keyWindow = false;
    std::vector<std::string> failures;
    platform::NotificationCenter::Token token;
};

// One run records two actions, the keystroke and the key code, which is where the expected counts
// of 2 come from.
const char* typingScript = R"(on scan_received(theScan, theDevice)
    tell application "System Events"
        keystroke (any_value of theScan)
        key code 36
    end tell
end scan_received
)";

TEST_F(ScriptRunTest, ReceivedScanRunsTheActiveScriptLater) {
    store->start();
    // Clears whatever start() may have made active, so that the run can be due to the script set
    // below and nothing else.
    store->setActiveScript(nullptr);
    auto script = userScript("Typer", typingScript);
    store->setActiveScript(script);
    deliver("4006381333931");
    EXPECT_TRUE(actions->actions().empty()) << "the run waits for the main queue";
    platform::testing::drainMainQueue();
    ASSERT_EQ(actions->actions().size(), 2u);
    EXPECT_EQ(actions->actions()[0], "keystroke \"4006381333931\"");
    EXPECT_TRUE(failures.empty());
}

// Calls run() directly, so there is no queue to drain before the counts are checked. A skipped run
// must not throw either, as an exception would fail the test.
TEST_F(ScriptRunTest, ScriptThatMayNotRunWhileBrindleIsKeyIsSkippedSilently) {
    auto script = userScript("Typer", typingScript, false);
    keyWindow = true;
    store->run(tovo::Scan::withBarcode("1"), device, script);
    EXPECT_TRUE(actions->actions().empty());
    keyWindow = false;
    store->run(tovo::Scan::withBarcode("1"), device, script);
    EXPECT_EQ(actions->actions().size(), 2u);
    // A script allowed to run while active runs either way.
    actions->clear();
    keyWindow = true;
    store->run(tovo::Scan::withBarcode("1"), device, userScript("Allowed", typingScript, true));
    EXPECT_EQ(actions->actions().size(), 2u);
}

// Three ways to fail, each of which must produce exactly one announcement: no active script, a
// script without the handler, and one with a syntax error. The text ends in "@ no range" where no
// place in the code can be given, and has "@ {" where the error has a position.
TEST_F(ScriptRunTest, FailuresAreAnnouncedWithTheirText) {
    struct Case {
        std::optional<std::string> code;  // none: no active script
        // Just a part of the message, found by searching in it.
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "No active script. Use Script Manager to set active script"},
        {std::string("on other_handler()\nend other_handler\n"), "@ no range"},
        {std::string("on scan_received(a, b)\n  if then\nend scan_received\n"), "@ {"},
    };
    store->start();
    for (const auto& c : cases) {
        failures.clear();
        // Kept here: the store only holds a script weakly.
        auto keep = c.code ? userScript("Case", *c.code) : nullptr;
        store->setActiveScript(keep);
        deliver("1");
        platform::testing::drainMainQueue();
        ASSERT_EQ(failures.size(), 1u) << c.expected;
        EXPECT_NE(failures[0].find(c.expected), std::string::npos) << failures[0];
    }
}

// Called directly, run() throws to its caller; the same failure in a delivered scan becomes a
// notification instead. The text is the message with the place appended, here " @ no range"
// because a missing handler has no position.
TEST_F(ScriptRunTest, MissingHandlerIsError1708) {
    auto script = userScript("NoHandler", "on other_handler()\nend other_handler\n");
    try {
        store->run(tovo::Scan::withBarcode("1"), device, script);
        FAIL();
    } catch (const brindle::ScriptManagerError& e) {
        EXPECT_EQ(e.code(), platform::errors::handlerNotFound);
        EXPECT_EQ(e.text(), e.message() + " @ no range");
    }
}

TEST_F(ScriptRunTest, ScanArrivingDuringADialogRunsAfterTheCurrentRunInOrder) {
    const char* code = R"(on scan_received(theScan, theDevice)
    display dialog (scan_data of theScan)
    do shell script "echo " & (scan_data of theScan)
end scan_received
)";
    auto script = userScript("Dialog", code);
    store->start();
    store->setActiveScript(script);
    std::vector<std::string> seen;
    int depth = 0;
    actions->setDialogHandler([&](const platform::DialogRequest& request) {
        seen.push_back("dialog " + request.text);
        // depth is 1 for as long as a dialog is open. If draining the queue inside the first
        // dialog started the second scan's run, that run's dialog would find 1 here instead of 0.
        EXPECT_EQ(depth, 0) << "a run started inside another run's dialog";
        ++depth;
        if (request.text == "first") {
            // Two scans arrive while the dialog's nested loop runs.
            deliver("second");
            deliver("third");
            // Gives the two waiting scans a chance to run too early. They must still be waiting
            // when this returns, and run one after the other once the first run has ended.
            platform::testing::drainMainQueue();
        }
        --depth;
        return platform::DialogReply{"OK", false, ""};
    });
    deliver("first");
    platform::testing::drainMainQueue();
    EXPECT_EQ(seen, (std::vector<std::string>{"dialog first", "dialog second", "dialog third"}));
    std::vector<std::string> shell;
    for (const auto& action : actions->actions()) {
        // rfind() with position 0 can match only at the start, so this is a test for the prefix.
        // It leaves out other recorded actions and keeps one shell command for each run.
        if (action.rfind("do shell script", 0) == 0) {
            shell.push_back(action);
        }
    }
    // Each run must also finish after its dialog is answered, with its own scan's data and not
    // that of a scan which arrived in the meantime.
    ASSERT_EQ(shell.size(), 3u);
    EXPECT_NE(shell[0].find("first"), std::string::npos);
    EXPECT_NE(shell[2].find("third"), std::string::npos);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
