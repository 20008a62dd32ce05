/*
 * Checks the one-line text made for each kind of value, from a table of values and expected
 * strings.
 */
#include "Kx/SimpleLogger/InlineDescription.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

using platform::Value;

TEST(InlineDescription, OneLineForms) {
    // An element whose text holds a comma gets parentheses, so it can't be read as two: "a,b"
    // becomes (a,b) and the nested [1, 2] becomes ([1, 2]). A nested [k=[1]] has no comma and
    // stays bare.
    const std::pair<Value, std::string> cases[] = {
        {Value(Value::Dictionary{}), "[]"},
        {Value(Value::Array{}), "[]"},
        {Value(Value::Dictionary{{"a", 1}}), "[a=1]"},
        {Value(Value::Dictionary{{"a", Value(Value::Array{1, 2})}}), "[a=([1, 2])]"},
        {Value(platform::Data{0x0A, 0xFF}), "0AFF"},
        {Value(platform::Data{}), ""},
        {Value(Value::Array{"x", 2.5, true, Value(platform::Data{0x01})}), "[x, 2.5, true, 01]"},
        {Value(Value::Array{"a,b", "c"}), "[(a,b), c]"},
        {Value(Value::Dictionary{{"d", Value(platform::Date(0))}}), "[d=1970-01-01 00:00:00 +0000]"},
        {Value(Value::Array{Value(Value::Dictionary{{"k", Value(Value::Array{1})}})}), "[[k=[1]]]"},
        {Value("plain"), "plain"},
        {Value(), "<null>"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(InlineDescription::of(value), expected);
    }
}

}  // namespace
}  // namespace kx
