/*
 * Checks a keep-awake setting's JSON form, its display text, its decoding errors and its preset
 * list. A table of cases runs each value through encoding, decoding and description, so one row
 * pins both directions of the format. Separate tests cover input that must be refused and the
 * order of the presets.
 */
#include "Tovo/Sources/Util/KeepiOSAwake.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <nlohmann/json.hpp>

namespace tovo {
namespace {

using nlohmann::json;

struct FormCase {
    KeepiOSAwake value;
    const char* json;
    // Also the source of the row's test name, so it must differ between rows.
    const char* text;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.json; }

class KeepiOSAwakeFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(KeepiOSAwakeFormTest, EncodesDecodesAndShows) {
    const auto& c = GetParam();
    EXPECT_EQ(c.value.json(), json::parse(c.json));
    const auto back = KeepiOSAwake::fromJson(json::parse(c.json));
    // Stops here on a failed decode, since the next check dereferences the result.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(c.value.description(), c.text);
}

// The rows pin the plural: 2 and 45 give "minutes", while 1, 0 and -3 give "minute".
INSTANTIATE_TEST_SUITE_P(Table, KeepiOSAwakeFormTest,
                         ::testing::Values(FormCase{KeepiOSAwake::off(), R"({"off":{}})", "Off"},
                                           FormCase{KeepiOSAwake::alwaysOn(), R"({"alwaysOn":{}})", "Always On"},
                                           FormCase{KeepiOSAwake::minutes(45), R"({"minutes":{"value":45}})", "45 minutes"},
                                           FormCase{KeepiOSAwake::minutes(1), R"({"minutes":{"value":1}})", "1 minute"},
                                           FormCase{KeepiOSAwake::minutes(0), R"({"minutes":{"value":0}})", "0 minute"},
                                           FormCase{KeepiOSAwake::minutes(2), R"({"minutes":{"value":2}})", "2 minutes"},
                                           FormCase{KeepiOSAwake::minutes(-3), R"({"minutes":{"value":-3}})", "-3 minute"}),
                         [](const auto& info) {
                             std::string text = info.param.text;
                             // A test name can hold no '-', so "-3 minute" is spelled "minus 3
                             // minute" first.
                             return platform::testing::caseName(text.starts_with('-') ? "minus " + text.substr(1) : text);
                         });

TEST(KeepiOSAwake, DecodingFailures) {
    const char* invalidCount = "Invalid number of keys found, expected one.";
    // No key, two known keys and one unknown key all give the same error.
    for (const char* text : {R"({})", R"({"off":{},"alwaysOn":{}})", R"({"other":{}})"}) {
        const auto result = KeepiOSAwake::fromJson(json::parse(text));
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().message(), invalidCount) << text;
    }
    // Here only the failure is pinned, not its message.
    for (const char* text : {R"({"minutes":{}})", R"({"off":true})", R"({"minutes":{"value":"5"}})", R"([1])"}) {
        EXPECT_FALSE(KeepiOSAwake::fromJson(json::parse(text)).has_value()) << text;
    }
    // An unknown key beside a known one is ignored, so this still decodes as off.
    const auto extra = KeepiOSAwake::fromJson(json::parse(R"({"off":{},"x":1})"));
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, KeepiOSAwake::off());
}

TEST(KeepiOSAwake, PresetsAndEquality) {
    const auto& presets = KeepiOSAwake::allCases();
    ASSERT_EQ(presets.size(), 6u);
    EXPECT_EQ(presets.front(), KeepiOSAwake::off());
    EXPECT_EQ(presets[2], KeepiOSAwake::minutes(15));
    EXPECT_EQ(presets.back(), KeepiOSAwake::alwaysOn());
    // 45 minutes is a valid value without being a preset.
    EXPECT_EQ(std::ranges::count(presets, KeepiOSAwake::minutes(45)), 0);
    EXPECT_NE(KeepiOSAwake::minutes(5), KeepiOSAwake::minutes(15));
    EXPECT_NE(KeepiOSAwake::minutes(5), KeepiOSAwake::alwaysOn());
}

}  // namespace
}  // namespace tovo
