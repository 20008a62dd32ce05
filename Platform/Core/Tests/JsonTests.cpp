#include "Platform/Core/Json.hpp"
#include "Platform/Core/Nesting.hpp"
#include "Platform/Core/Tests/AllocationCounter.hpp"
#include "Platform/Core/Value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// `levels` arrays or objects, each inside the one before.
std::string nestedJson(int levels, bool objects) {
    std::string text;
    for (int level = 0; level < levels; ++level) text += objects ? "{\"k\":" : "[";
    text += "1";
    for (int level = 0; level < levels; ++level) text += objects ? "}" : "]";
    return text;
}

// Past the limit the text is refused as text that is no JSON is; up to it,
// what reads it recursively (Value::fromJson, dump) gets the whole value.
TEST(JsonTest, NestingPastTheLimitIsRefused) {
    for (const bool objects : {false, true}) {
        const auto deep = nestedJson(100000, objects);
        EXPECT_THROW(parseJson(deep), nlohmann::json::parse_error);
        EXPECT_TRUE(parseJson(deep, false).is_discarded());
        EXPECT_TRUE(parseJson(nestedJson(maximumNesting + 1, objects), false).is_discarded());

        const auto deepest = nestedJson(maximumNesting, objects);
        const auto json = parseJson(deepest);
        EXPECT_EQ(json.dump(), deepest);
        EXPECT_EQ(Value::fromJson(json).compactJson(), deepest);
    }
    EXPECT_THROW(parseJson("[1,"), nlohmann::json::parse_error);
    EXPECT_TRUE(parseJson("{", false).is_discarded());
    EXPECT_EQ(parseJson("{\"a\": [1, 2.5, null]}").dump(), "{\"a\":[1,2.5,null]}");
}

// A value the library's own reader read without the limit reaches
// Value::fromJson as it is: past the limit it is refused there, not
// followed down to the end of the stack.
TEST(JsonTest, ValueFromJsonRefusesWhatParseJsonWouldRefuse) {
    for (const bool objects : {false, true}) {
        const auto deep = nlohmann::json::parse(nestedJson(100000, objects));
        EXPECT_THROW(Value::fromJson(deep), nlohmann::json::parse_error);
        EXPECT_THROW(Value::fromJson(nlohmann::json::parse(nestedJson(maximumNesting + 1, objects))),
                     nlohmann::json::parse_error);
        const auto deepest = nestedJson(maximumNesting, objects);
        EXPECT_EQ(Value::fromJson(nlohmann::json::parse(deepest)).compactJson(), deepest);
    }
}

// The compact text is what toJson().dump() writes, cut to its length
// without splitting a character.
TEST(JsonTest, CompactJsonIsTheDumpOfToJsonCutToLength) {
    const Value value(Value::Dictionary{
        {"text", "h\xC3\xA4llo \"q\"\n"},
        {"list", Value::Array{1, 2.5, true, Value(), Value::Array{}, Value::Dictionary{}}},
        {"bytes", Data{0x00, 0xFF}},
        {"date", Date(0.0)},
        {"\xFF key", Value::Array{Value::Dictionary{{"b", -3}}}},
        // Leaves longer than what is left before a cut are written in part.
        {"long", Value::Array{[] {
             std::string text;
             for (int round = 0; round < 12; ++round) text += "\xE2\x82\xAC\x01\"\\x\t\xF0\x9F\x98\x80";
             return text;
         }(),
                              Data(std::vector<uint8_t>(41, 0xFB))}},
        // So are keys.
        {[] {
             std::string key;
             for (int round = 0; round < 8; ++round) key += "\xE2\x82\xAC key \x01\"";
             return key;
         }(),
         true},
    });
    const auto whole = value.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(value.compactJson(), whole);
    EXPECT_EQ(value.compactJsonLength(), whole.size());
    for (size_t length = 0; length <= whole.size(); ++length) {
        const auto cut = value.compactJson(length);
        ASSERT_LE(cut.size(), length);
        EXPECT_EQ(whole.substr(0, cut.size()), cut);
        // Only a UTF-8 character that does not fit is left out.
        EXPECT_GE(cut.size() + 3, length) << length;
    }
    EXPECT_EQ(Value(Value::Array{}).compactJson(), "[]");
    EXPECT_EQ(Value("x").compactJson(), "\"x\"");
}

TEST(JsonTest, CompactJsonLengthIsTheLengthOfTheWholeText) {
    std::string euros;
    while (euros.size() < 200'000) euros += "\xE2\x82\xAC";
    std::string broken(150'001, 'a');
    for (size_t index = 0; index < broken.size(); index += 7) broken[index] = static_cast<char>(0x80 | index % 64);
    const std::vector<Value> values = {
        Value(std::string(150'000, '"')),
        Value(euros),
        Value(broken),
        Value(Value::Dictionary{{euros, Value::Array{std::string(70'000, '\x02'), Value()}}, {"k", 1.5}}),
        Value(Data(std::vector<uint8_t>(100'001, 7))),
        Value(Value::Array{}),
        Value(Date(0.0)),
        Value(Value::Array{Value::Dictionary{{"a", Value::Array{1, Value::Dictionary{{"b", "c"}}, Value::Array{}}},
                                            {"d", Value::Dictionary{}}},
                           Value::Array{Value::Array{Value::Array{"e"}}, 2}, "f"}),
    };
    for (size_t index = 0; index < values.size(); ++index) {
        EXPECT_EQ(values[index].compactJsonLength(), values[index].compactJson().size()) << index;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A log line shows the first 64 KiB of a value whose keys and texts are a
// server's and can be as long as its reply: the cut text is made at its
// length, and no key or text is copied whole.
TEST(JsonTest, ACutTextTakesNoCopyOfALongKeyOrText) {
    const std::string longText(4'000'000, 'k');
    const Value keyed(Value::Dictionary{{longText, 1}});
    const Value texts(Value::Array{"short", longText});
    for (const auto* value : {&keyed, &texts}) {
        std::string cut;
        int64_t peak = 0;
        {
            testing::AllocationCounter counter;
            cut = value->compactJson(64 * 1024);
            peak = counter.peak();
        }
        EXPECT_EQ(cut.size(), 64u * 1024);
        // The shown part passes through a few copies; the whole is 4 MB.
        EXPECT_LT(peak, 8 * 64 * 1024);
    }
}
#endif

} // namespace
} // namespace platform
