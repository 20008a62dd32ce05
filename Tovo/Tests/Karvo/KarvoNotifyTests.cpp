/*
 * Exercises the settings for a reader's LED pattern and beep in the forms they take: readable
 * text, short label, command lines and JSON. Tables of rows drive the form, parser and decoding
 * tests, each test instance picking its row by index. The parser forgives bad text and falls back
 * to defaults, while the JSON decoder refuses bad input. The last tests put a reader on a scripted
 * transport, run its queues until they settle, and compare the written bytes and the log with what
 * the support flag, the stored pattern and the link should produce.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/CaseName.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/KarvoNotify.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace karvo_notify_tests {
namespace {

using platform::Data;
using Kind = KARVONotifySettings::Kind;
using Item = KARVONotifySettings::Item;

// The arguments are the LED's kind, switch, on interval, off interval and count, then the same for
// the beep without a kind. Intervals count steps of 100 ms, so 5 reads as 500ms in the text form.
KARVONotifySettings greenAndBeep() { return KARVONotifySettings(Kind::green, true, 5, 2, 3, true, 1, 1, 1); }

// What the parser returns when it recognizes nothing. Both items are off but still carry numbers,
// and the counts, 3 for the LED and 1 for the beep, also replace a count that cannot be read.
KARVONotifySettings defaults() { return KARVONotifySettings(Kind::green, false, 5, 5, 3, false, 5, 5, 1); }

// An absent list and an empty one both come out as an empty vector, so a caller that cares about
// the difference must test the optional itself.
std::vector<std::string> texts(const std::optional<std::vector<Data>>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines.value_or(std::vector<Data>{})) {
        result.push_back(line.utf8String());
    }
    return result;
}

// Forms of the text, label and command lines.

struct KarvoNotifyFormCase {
    const char* name;
    KARVONotifySettings settings;
    std::string description;
    std::string shortLabel;
    // An empty list here also means that commands() must return no value and isEmpty() must be
    // true.
    std::vector<std::string> lines;
};

// In a command line the digit after the dollar signs is the kind: 0 green, 1 red, 2 beep. Numbers
// are padded to three digits but never cut, so 12 becomes 012 while 1234 keeps its four digits.
// The text form multiplies intervals by 100, which turns 1234 into 123400ms. An item that is off
// is left out of every form.
const KarvoNotifyFormCase karvoNotifyFormCases[] = {
    {"green LED and beep", greenAndBeep(),
     "Green(on:500ms, off:200ms, count:3) + Beep(on:100ms, off:100ms, count:1)", "Green(3) + Beep(1)",
     {"$$$0,005,002,003\r", "$$$2,001,001,001\r"}},
    {"only the beep", KARVONotifySettings(Kind::red, false, 5, 2, 3, true, 1, 1, 1),
     "Beep(on:100ms, off:100ms, count:1)", "Beep(1)", {"$$$2,001,001,001\r"}},
    {"red LED with zero intervals", KARVONotifySettings(Kind::red, true, 0, 0, 2, false, 1, 1, 1),
     "Red(on:0ms, off:0ms, count:2)", "Red(2)", {"$$$1,000,000,002\r"}},
    {"four digit numbers stay whole", KARVONotifySettings(Kind::green, true, 1234, 12, 1000, false, 0, 0, 0),
     "Green(on:123400ms, off:1200ms, count:1000)", "Green(1000)", {"$$$0,1234,012,1000\r"}},
    {"both items off", KARVONotifySettings(Kind::green, false, 5, 2, 3, false, 1, 1, 1), "", "", {}},
};

class KarvoNotifyFormTest : public ::testing::TestWithParam<size_t> {};

TEST_P(KarvoNotifyFormTest, TextLabelAndLines) {
    const auto& row = karvoNotifyFormCases[GetParam()];
    EXPECT_EQ(row.settings.description(), row.description);
    EXPECT_EQ(row.settings.shortLabel(), row.shortLabel);
    EXPECT_EQ(texts(row.settings.commands()), row.lines);
    // With both items off the result must be nullopt rather than an empty list, a difference that
    // texts() hides in the check above.
    EXPECT_EQ(row.settings.commands().has_value(), !row.lines.empty());
    EXPECT_EQ(row.settings.isEmpty(), row.lines.empty());
}

// The range ends at the table's size, so a new row becomes a test without further changes.
INSTANTIATE_TEST_SUITE_P(Settings, KarvoNotifyFormTest,
                         ::testing::Range<size_t>(0, std::size(karvoNotifyFormCases)), [](const auto& info) {
                             // GoogleTest takes only unique names made of letters, digits and
                             // underscores, so the row names, which contain spaces, are converted
                             // first.
                             return platform::testing::caseName(karvoNotifyFormCases, info.param,
                                                                [](const auto& row) {
                                                                    return platform::testing::caseName(row.name);
                                                                });
                         });

TEST(KarvoNotifySettings, TheGreenLineIsSixteenCharactersAndACarriageReturn) {
    const auto lines = greenAndBeep().commands();
    ASSERT_TRUE(lines);
    // Spelled as bytes so that the commas, the zero padding and the closing 0D are pinned exactly:
    // sixteen characters and one carriage return, seventeen bytes in all.
    EXPECT_EQ(lines->at(0), Data::fromHex("24 24 24 30 2C 30 30 35 2C 30 30 32 2C 30 30 33 0D"));
}

// The parser.

struct KarvoNotifyParseCase {
    const char* name;
    const char* text;
    // The whole settings value is compared, so a row also fixes what happens to the item its text
    // does not mention.
    KARVONotifySettings expected;
};

// Milliseconds are divided by 100 and cut toward zero: 250ms gives 2 and -250ms gives -2, not -3.
// An interval that is missing or unreadable becomes 0, but such a count becomes the item's
// default, as does one that overflows. Spaces around an interval's digits make it unreadable.
// Pieces must start exactly with a known name, so a leading space or a lower-case "green" is
// ignored, while a bare "Red" still switches the LED on. Green and red share one slot, and the
// later piece replaces the earlier.
const KarvoNotifyParseCase karvoNotifyParseCases[] = {
    {"red LED", "Red(on:250ms, off:250ms, count:2)", KARVONotifySettings(Item{true, Kind::red, 2, 2, 2}, defaults().beep)},
    {"unreadable numbers", "Green(on:abcms, off:500ms, count:x)",
     KARVONotifySettings(Item{true, Kind::green, 0, 5, 3}, defaults().beep)},
    {"unreadable beep count", "Beep(on:100ms, off:100ms, count:)",
     KARVONotifySettings(defaults().led, Item{true, Kind::beep, 1, 1, 1})},
    {"empty text", "", defaults()},
    {"leading space", " Green(on:500ms, off:500ms, count:3)", defaults()},
    {"other pieces", "green(on:500ms, off:500ms, count:3) + Blue", defaults()},
    {"missing markers read as unreadable", "Beep(count:2) + Red", 
     KARVONotifySettings(Item{true, Kind::red, 0, 0, 3}, Item{true, Kind::beep, 0, 0, 2})},
    {"later piece wins", "Green(on:500ms, off:500ms, count:3) + Red(on:100ms, off:200ms, count:4)",
     KARVONotifySettings(Item{true, Kind::red, 1, 2, 4}, defaults().beep)},
    {"signs and overflow", "Beep(on:-250ms, off:+300ms, count:99999999999999999999)",
     KARVONotifySettings(defaults().led, Item{true, Kind::beep, -2, 3, 1})},
    {"spaces inside a number", "Green(on: 500ms, off:500 ms, count:3 )",
     KARVONotifySettings(Item{true, Kind::green, 0, 0, 3}, defaults().beep)},
};

class KarvoNotifyParseTest : public ::testing::TestWithParam<size_t> {};

TEST_P(KarvoNotifyParseTest, ReadsTheTextForm) {
    const auto& row = karvoNotifyParseCases[GetParam()];
    const auto parsed = KARVONotifySettings::fromString(row.text);
    // Even empty or unrecognized text must give a value, because the parser answers with defaults
    // instead of failing.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, row.expected) << parsed->description();
}

INSTANTIATE_TEST_SUITE_P(Texts, KarvoNotifyParseTest, ::testing::Range<size_t>(0, std::size(karvoNotifyParseCases)),
                         [](const auto& info) {
                             return platform::testing::caseName(karvoNotifyParseCases, info.param,
                                                                [](const auto& row) {
                                                                    return platform::testing::caseName(row.name);
                                                                });
                         });

TEST(KarvoNotifySettings, TheTextFormReadsBackItsEnabledItemsAndDefaultsTheOthers) {
    // The four samples cover every combination of LED and beep being on or off. Their intervals
    // are whole steps of 100 ms, so nothing is lost to rounding: 17 is written as 1700ms and read
    // as 17.
    const KARVONotifySettings samples[] = {
        greenAndBeep(),
        KARVONotifySettings(Kind::red, true, 0, 17, 9, false, 3, 4, 5),
        KARVONotifySettings(Kind::green, false, 7, 8, 9, true, 0, 0, 0),
        KARVONotifySettings(Kind::red, false, 7, 8, 9, false, 1, 2, 3),
    };
    for (const auto& settings : samples) {
        const auto parsed = KARVONotifySettings::fromString(settings.description());
        ASSERT_TRUE(parsed);
        // An item that is off leaves no trace in the text, so its numbers cannot come back. An LED
        // stored as off with 7, 8, 9 returns as the default 5, 5, 3.
        EXPECT_EQ(parsed->led, settings.led.enabled ? settings.led : defaults().led) << settings.description();
        EXPECT_EQ(parsed->beep, settings.beep.enabled ? settings.beep : defaults().beep) << settings.description();
    }
}

// The coded form.

TEST(KarvoNotifySettings, TheCodedFormRoundTripsWithKindsAsRawTexts) {
    // The LED is off but has its own kind and numbers, which JSON must keep although the text form
    // drops them.
    const auto settings = KARVONotifySettings(Kind::red, false, 5, 2, 3, true, 1, 0, 7);
    const std::string json = settings.jsonText();
    // Comparing the exact text also pins the alphabetical order of the keys and the kind being
    // written as a string.
    EXPECT_EQ(json,
              R"({"beep":{"cycleCount":7,"enabled":true,"kind":"2","offInterval":0,"onInterval":1},)"
              R"("led":{"cycleCount":3,"enabled":false,"kind":"1","offInterval":2,"onInterval":5}})");
    const auto decoded = KARVONotifySettings::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, settings);
}

struct KarvoNotifyDecodeFailure {
    const char* name;
    const char* json;
};

// Unlike the text parser, the decoder fills no gaps. One missing field or item fails the whole
// value, and types are not converted: the number 0 is no kind and the number 1 is no boolean.
const KarvoNotifyDecodeFailure karvoNotifyDecodeFailures[] = {
    {"kind text 3",
     R"({"led":{"enabled":true,"kind":"3","onInterval":1,"offInterval":1,"cycleCount":1},)"
     R"("beep":{"enabled":true,"kind":"2","onInterval":1,"offInterval":1,"cycleCount":1}})"},
    {"kind as a number",
     R"({"led":{"enabled":true,"kind":0,"onInterval":1,"offInterval":1,"cycleCount":1},)"
     R"("beep":{"enabled":true,"kind":"2","onInterval":1,"offInterval":1,"cycleCount":1}})"},
    {"missing cycle count",
     R"({"led":{"enabled":true,"kind":"0","onInterval":1,"offInterval":1},)"
     R"("beep":{"enabled":true,"kind":"2","onInterval":1,"offInterval":1,"cycleCount":1}})"},
    {"missing beep", R"({"led":{"enabled":true,"kind":"0","onInterval":1,"offInterval":1,"cycleCount":1}})"},
    {"enabled as a number",
     R"({"led":{"enabled":1,"kind":"0","onInterval":1,"offInterval":1,"cycleCount":1},)"
     R"("beep":{"enabled":true,"kind":"2","onInterval":1,"offInterval":1,"cycleCount":1}})"},
    {"not JSON", "{"},
    {"an array", "[]"},
};

class KarvoNotifyDecodeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(KarvoNotifyDecodeTest, FailsToDecode) {
    EXPECT_FALSE(KARVONotifySettings::fromJson(karvoNotifyDecodeFailures[GetParam()].json));
}

INSTANTIATE_TEST_SUITE_P(Codings, KarvoNotifyDecodeTest,
                         ::testing::Range<size_t>(0, std::size(karvoNotifyDecodeFailures)), [](const auto& info) {
                             return platform::testing::caseName(karvoNotifyDecodeFailures[info.param].name);
                         });

// The raw texts are the digits used in JSON. The display name "Green" belongs to the text form and
// must not be accepted here.
TEST(KarvoNotifySettings, KindsComeOnlyFromTheirRawTexts) {
    EXPECT_EQ(KARVONotifySettings::kind("0"), Kind::green);
    EXPECT_EQ(KARVONotifySettings::kind("1"), Kind::red);
    EXPECT_EQ(KARVONotifySettings::kind("2"), Kind::beep);
    EXPECT_EQ(KARVONotifySettings::kind("3"), std::nullopt);
    EXPECT_EQ(KARVONotifySettings::kind("Green"), std::nullopt);
}

// The device side.

class KarvoNotifyTestReader : public Device, public KarvoNotifyDevice {
public:
    KarvoNotifyTestReader(std::string deviceName, std::optional<std::string> name, std::shared_ptr<Transport> transport)
        : Device(std::move(deviceName), std::move(name), std::move(transport)) {
        setDeviceType(DeviceType::karvoKD5);
    }

protected:
    // The notify part reaches the link and the log through this reference, which is the other half
    // of the same object.
    Device& notifyingDevice() override { return *this; }
};

class KarvoNotifyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogObserver([this](std::string_view line) {
            // Keeps only lines whose second bracket follows directly, so that other log output
            // does not disturb the exact comparisons in the tests.
            if (line.starts_with("[tovo][")) {
                lines.emplace_back(line);
            }
        });
    }
    // The observer captures this fixture, so it must be removed before the members are destroyed,
    // or a later log line would be appended to a dead vector.
    void TearDown() override { setLogObserver(nullptr); }

    std::vector<Data> sent() {
        // Sending goes through queues, so they must run dry before the written bytes mean
        // anything.
        platform::testing::settle();
        return transport->written();
    }

    // Members are destroyed in reverse order: the reader goes before the manager scope, and the
    // manual clock goes last.
    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoNotifyTestReader> reader = Device::make<KarvoNotifyTestReader>("KD5-1", std::nullopt, transport);
    std::vector<std::string> lines;
};

TEST_F(KarvoNotifyDeviceTest, SendQueuesTheLinesLedFirst) {
    reader->setSupportsKVN(true);
    reader->sendKarvoNotify(greenAndBeep());
    EXPECT_EQ(sent(), (std::vector<Data>{Data::fromString("$$$0,005,002,003\r"), Data::fromString("$$$2,001,001,001\r")}));
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo][karvo® KD5] send KARVONotifySettings=Green(on:500ms, "
                                               "off:200ms, count:3) + Beep(on:100ms, off:100ms, count:1)"}));
}

TEST_F(KarvoNotifyDeviceTest, NothingIsSentWhileTheLinkDoesNotTakeThePattern) {
    // The support flag is left untouched here, which shows that it starts out false and that the
    // refusal is logged with its reason.
    reader->sendKarvoNotify(greenAndBeep());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo][karvo® KD5] KARVONotifySettings disabled: supportsKVN=false"}));
}

TEST_F(KarvoNotifyDeviceTest, AnEmptyPatternSendsNothing) {
    reader->setSupportsKVN(true);
    reader->sendKarvoNotify(KARVONotifySettings(Kind::green, false, 5, 2, 3, false, 1, 1, 1));
    EXPECT_TRUE(sent().empty());
    // An empty pattern gets a message of its own, distinct from the one for a link without
    // support.
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo][karvo® KD5] KARVONotifySettings data is empty"}));
}

TEST_F(KarvoNotifyDeviceTest, PlayingSendsTheStoredPatternOnly) {
    reader->setSupportsKVN(true);
    reader->playOnScanKarvoNotifySound();
    EXPECT_TRUE(sent().empty());
    // Nothing has been stored yet, so playing logs nil and sends nothing, even though the link
    // supports patterns.
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo][karvo® KD5] play OnScan KARVONotify sound: nil"}));

    lines.clear();
    const auto beep = KARVONotifySettings(Kind::green, false, 5, 2, 3, true, 2, 3, 4);
    // Storing a pattern must neither send nor log anything; only playing it does.
    reader->setOnScanKarvoNotify(beep);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(reader->onScanKarvoNotify, beep);
    reader->playOnScanKarvoNotifySound();
    EXPECT_EQ(sent(), (std::vector<Data>{Data::fromString("$$$2,002,003,004\r")}));
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, since sending the pattern may add lines of its own after
    // it.
    EXPECT_EQ(lines.front(),
              "[tovo][karvo® KD5] play OnScan KARVONotify sound: Beep(on:200ms, off:300ms, count:4)");
}

TEST_F(KarvoNotifyDeviceTest, WithoutALinkTheLinesAreDropped) {
    reader->setSupportsKVN(true);
    // The reader loses its link while the test keeps its own pointer to the transport, so it can
    // still see that no bytes arrived there.
    reader->setTransport(nullptr);
    reader->sendKarvoNotify(greenAndBeep());
    EXPECT_TRUE(transport->written().empty());
}

}  // namespace
}  // namespace karvo_notify_tests
}  // namespace tovo
