#include "Platform/Core/Json.hpp"
#include "Platform/Core/Nesting.hpp"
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

// The compact text is what toJson().dump() writes, cut to its length
// without splitting a character.
TEST(JsonTest, CompactJsonIsTheDumpOfToJsonCutToLength) {
    const Value value(Value::Dictionary{
        {"text", "h\xC3\xA4llo \"q\"\n"},
        {"list", Value::Array{1, 2.5, true, Value(), Value::Array{}, Value::Dictionary{}}},
        {"bytes", Data{0x00, 0xFF}},
        {"date", Date(0.0)},
        {"\xFF key", Value::Array{Value::Dictionary{{"b", -3}}}},
    });
    const auto whole = value.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(value.compactJson(), whole);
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

} // namespace
} // namespace platform
