/*
 * Runs the built-in scripts from their source text against a recording backend and compares the
 * recorded actions, line by line, with a table. Each table case starts from one sample scan,
 * applies its own changes, and sends the script a scan_received event with a scan record and a
 * device record. Cases that should fail also state the error number, its message and the piece of
 * source it points at. Separate tests check the list of scripts and call single helper handlers of
 * two samples directly.
 */
#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/BuiltinScripts.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

using Fields = std::map<std::string, std::string>;

// An ordinary barcode scan with the tag fields left empty. any_value equals scan_data here, so a
// case that tells the two apart has to change one of them.
Fields sampleScan() {
    return {{"scan_data", "4006381333931"}, {"scan_label", "Barcode"}, {"scan_type", "Unknown"},
            {"timestamp", "2024-03-01 10:20:30"}, {"tid_data", ""}, {"user_data", ""},
            {"any_value", "4006381333931"}, {"ndef_url", ""}, {"ndef_text", ""}, {"ndef_count", "0"}};
}

Descriptor record(const Fields& fields) {
    std::vector<std::pair<std::string, std::string>> pairs(fields.begin(), fields.end());
    return Descriptor::userRecord(pairs);
}

// One row of the table. When errorNumber is not zero, errorMessage and errorSpan must be set too,
// because the test compares both; zero means the script has to succeed.
struct BuiltinCase {
    const char* name;
    Fields scanChanges;
    std::vector<std::string> actions;
    int errorNumber = 0;
    const char* errorMessage = nullptr;
    const char* errorSpan = nullptr;
};

std::ostream& operator<<(std::ostream& os, const BuiltinCase& c) { return os << c.name; }

const BuiltinScript& builtin(std::string_view name) {
    for (const auto& s : BuiltinScripts::all()) {
        if (s.name == name) return s;
    }
    // A misspelled name in the table ends the test with this message instead of running some other
    // script.
    throw std::runtime_error("no built-in script " + std::string(name));
}

class BuiltinScriptTest : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinScriptTest, RunsAgainstTheRecordingBackend) {
    const BuiltinCase& c = GetParam();
    const BuiltinScript& s = builtin(c.name);
    auto script = AppleScript::create(std::string(s.code));
    ASSERT_TRUE(script);
    auto compiled = script->compile();
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(compiled) << compiled.error().description();
    auto actions = std::make_shared<RecordingDesktopActions>();
    std::vector<double> sleeps;
    script->setDesktopActions(actions);
    // The sleep hook returns at once, so a script's delays cost no test time; the gathered
    // durations are not compared. The clock is fixed at 2024-03-01 10:20:30 UTC, the same time as
    // the sample's timestamp.
    script->setHooks({[&](double seconds) { sleeps.push_back(seconds); },
                      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709288430)); }, {}});
    Fields scan = sampleScan();
    // Replaces the sample's value for a known key and adds the field for a new one.
    for (const auto& [key, value] : c.scanChanges) scan[key] = value;
    auto result = script->executeAppleEvent(Descriptor::subroutineEvent(
        "scan_received", {record(scan), record({{"device_name", "Pexor 5"}, {"device_type", "Barcode Scanner"}})}));
    // Compared before the result, so a failing script is also checked for what it did up to the
    // error.
    EXPECT_EQ(actions->actions(), c.actions);
    if (c.errorNumber == 0) {
        EXPECT_TRUE(result) << result.error().description();
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number, c.errorNumber);
    EXPECT_EQ(result.error().message, c.errorMessage);
    ASSERT_TRUE(result.error().range);
    // The range is in UTF-16 units while substr counts bytes. The two agree only as long as the
    // source up to the end of the span is plain ASCII.
    EXPECT_EQ(std::string(s.code).substr(result.error().range->location, result.error().range->length), c.errorSpan);
}

// The name is the lookup key into the built-in list, so it must match exactly. The second row
// empties scan_data to show that the alert falls back to any_value, and the last shows that
// "ABC-123 rest" has "ABC" as its first word, since the hyphen ends a word.
const BuiltinCase cases[] = {
    {"Scan Alert", {}, {R"(display dialog "Barcode: 4006381333931" buttons {"OK"} default button "OK" with title "Pexor 5" giving up after 3)"}},
    {"Scan Alert", {{"scan_data", ""}, {"any_value", "E2801160600002"}},
     {R"(display dialog "E2801160600002" buttons {"OK"} default button "OK" with title "Pexor 5" giving up after 3)"}},
    {"Post scan + the Enter key", {}, {R"(keystroke "4006381333931")", "key code 36"}},
    {"Post scan + the Tab key", {}, {R"(keystroke "4006381333931")", "key code 48"}},
    {"Post scan + the Comma", {}, {R"(keystroke "4006381333931,")"}},
    {"Search with Chrome (default search engine)", {},
     {R"(activate "Google Chrome")", "key code 37 using {command down}", R"(keystroke "4006381333931")", "key code 36"}},
    {"Search with Safari (default search engine)", {},
     {R"(activate "Safari")", "key code 37 using {command down}", R"(keystroke "4006381333931")", "key code 36"}},
    {"Search with DuckDuckGo using Safari", {}, {R"(activate "Safari")", R"(open location "https://duckduckgo.com/?q=4006381333931")"}},
    {"Open Tag URL in Safari", {{"ndef_url", "https://example.org/tag"}}, {R"(activate "Safari")", R"(open location "https://example.org/tag")"}},
    {"Open Tag URL in Safari", {},
     {R"(display dialog "Tag URL is empty. Make sure that Pexor 5 has 'Userdata Post' option set to NDEF" buttons {"Cancel", "OK"} default button "OK" cancel button "Cancel" with title "Open Tag URL in Safari")"}},
    {"Safari + JavaScript sample", {}, {R"(activate "Safari")", R"(open location "https://www.barcodelookup.com")"}, -1728,
     "Can’t get application \"Safari\".", R"(do JavaScript "document.readyState" in current tab of first window)"},
    {"Inventory with Excel sample", {}, {R"(activate "Microsoft Excel")"}, -1728, "Can’t get application \"Microsoft Excel\".",
     "make new workbook"},
    {"Post first word of scan + the Enter key", {{"any_value", "ABC-123 rest"}}, {R"(keystroke "ABC")", "key code 36"}},
};

INSTANTIATE_TEST_SUITE_P(All, BuiltinScriptTest, ::testing::ValuesIn(cases), [](const auto& info) {
    return testing::caseName(cases, info.index, [](const BuiltinCase& c) {
        std::string words = c.name;
        for (const auto& [key, value] : c.scanChanges) {
            // Some scripts appear in two rows, so the changed keys join the test name to keep it
            // unique. The first key gets "with" and later ones "and", in map order: "Scan Alert
            // with any_value and scan_data".
            words += (words == c.name ? " with " : " and ") + key;
        }
        return testing::caseName(words);
    });
});

TEST(BuiltinScriptsTest, ElevenScriptsInTheListOrderWithTheirFlags) {
    auto all = BuiltinScripts::all();
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all[0].name, "Scan Alert");
    EXPECT_EQ(all[10].name, "Post first word of scan + the Enter key");
    int runWhileActive = 0;
    // Adds each flag as 0 or 1, so the sum is the number of scripts that have it set.
    for (const auto& s : all) runWhileActive += s.allowExecuteWhenActive;
    EXPECT_EQ(runWhileActive, 7);
    EXPECT_FALSE(all[1].allowExecuteWhenActive);
}

// The backslash has to be escaped as well as the quote: otherwise one already in the scan would
// merge with the character after it inside the JavaScript literal.
TEST(BuiltinScriptsTest, JavaScriptSampleQuotesTheScanForJavaScript) {
    auto script = AppleScript::create(std::string(builtin("Safari + JavaScript sample").code));
    ASSERT_TRUE(script->compile());
    auto result = script->executeAppleEvent(Descriptor::subroutineEvent("js_quoted", {Descriptor::string(R"(it's a \ test)")}));
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->stringValue(), R"('it\'s a \\ test')");
}

TEST(BuiltinScriptsTest, ExcelSampleNamesTheSheetAfterToday) {
    auto script = AppleScript::create(std::string(builtin("Inventory with Excel sample").code));
    // Only the clock is replaced. At 10:20:30 UTC the date is 1 March in every zone from UTC-10 to
    // UTC+13, so the expected text does not hinge on the machine's usual time zone.
    script->setHooks({{}, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709288430)); }, {}});
    auto result = script->executeAppleEvent(Descriptor::subroutineEvent("today_date_string", {}));
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->stringValue(), "2024.03.01");
}

}  // namespace
}  // namespace platform
