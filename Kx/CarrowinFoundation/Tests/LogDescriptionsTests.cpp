/*
 * Checks the two text forms a value takes in logs: a short inline one and a full one that names
 * index and type. One table sends dynamically typed values through both functions, then typed C++
 * collections go through them, where the full form can name the element type. The last test covers
 * real numbers on their own.
 */
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace carrowin;
using platform::Data;
using platform::Value;

TEST(LogDescriptionsTest, ValueForms) {
    struct Case {
        const char* name;
        Value value;
        // An entry whose own text holds a comma is put in parentheses, so entries stay apart:
        // "b,c" becomes (b,c) and [x, y] becomes ([x, y]), while [x] stays bare. Text that is not
        // inside a collection is never wrapped.
        std::string inlineForm;
        // Entries are separated by line breaks here, so commas need no parentheses.
        std::string fullForm;
    };
    // Bytes are shown as hex and then as text, with unprintable ones in brackets: 41 0D FF gives
    // "410DFF (A[0D][FF])". Empty bytes keep the frame and give " ()".
    const Case cases[] = {
        {"mixed list", Value::Array{"a", 1, "b,c"}, "[a, 1, (b,c)]", "[[0]: String = a\n[1]: Int = 1\n[2]: String = b,c]"},
        {"one entry", Value::Dictionary{{"k", 1}}, "[k=1]", "[[0] key: String = k, value: Int = 1]"},
        {"empty list", Value::Array{}, "[]", "[]"},
        {"empty dictionary", Value::Dictionary{}, "[]", "[]"},
        {"nested pair", Value::Array{Value::Array{"x", "y"}}, "[([x, y])]", "[[0]: Array<Any> = [[0]: String = x\n[1]: String = y]]"},
        {"nested single", Value::Array{Value::Array{"x"}}, "[[x]]", "[[0]: Array<Any> = [[0]: String = x]]"},
        {"entry with list", Value::Dictionary{{"a", 1}, {"b", Value::Array{"x", "y"}}}, "[a=1, (b=[x, y])]",
         "[[0] key: String = a, value: Int = 1\n[1] key: String = b, value: Array<Any> = [[0]: String = x\n[1]: String = y]]"},
        {"bytes", Data{0x41, 0x0D, 0xFF}, "410DFF (A[0D][FF])", "410DFF (A[0D][FF])"},
        {"empty bytes", Data{}, " ()", " ()"},
        {"bytes in a list", Value::Array{Data{0x41, 0x7F}}, "[417F (A[7F])]", "[[0]: Data = 417F (A[7F])]"},
        {"scalars", Value::Array{true, 1.5, 2.0, nullptr, platform::Date(1709214310)},
         "[true, 1.5, 2.0, <null>, 2024-02-29 13:45:10 +0000]",
         "[[0]: Bool = true\n[1]: Double = 1.5\n[2]: Double = 2.0\n[3]: NSNull = <null>\n[4]: Date = 2024-02-29 13:45:10 +0000]"},
        {"plain text", "a,b", "a,b", "a,b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inlineDescription(c.value), c.inlineForm);
        EXPECT_EQ(fullDebugDescription(c.value), c.fullForm);
    }
}

TEST(LogDescriptionsTest, TypedCollections) {
    const std::vector<int64_t> numbers{1, 2};
    EXPECT_EQ(inlineDescription(numbers), "[1, 2]");
    EXPECT_EQ(fullDebugDescription(numbers), "[[0]: Int = 1\n[1]: Int = 2]");
    EXPECT_EQ(fullDebugDescription(std::vector<std::vector<int64_t>>{{1}}), "[[0]: Array<Int> = [[0]: Int = 1]]");
    EXPECT_EQ(inlineDescription(std::vector<std::vector<int64_t>>{{1, 2}, {3}}), "[([1, 2]), [3]]");

    // std::map sorts its keys, so "180F" comes first whatever the insertion order. Its list has
    // one item and no comma, so only the second entry is wrapped.
    const std::map<std::string, std::vector<std::string>> services{{"180F", {"2A19"}}, {"FFE0", {"FFE1", "FFE2"}}};
    EXPECT_EQ(inlineDescription(services), "[180F=[2A19], (FFE0=[FFE1, FFE2])]");
    EXPECT_EQ(fullDebugDescription(std::map<std::string, Data>{{"k", Data{0x01}}}),
              "[[0] key: String = k, value: Data = 01 ([01])]");
    EXPECT_EQ(fullDebugDescription(std::set<std::string>{"s"}), "[[0]: String = s]");
    EXPECT_EQ(inlineDescription(std::set<int64_t>{}), "[]");
    // A list held in a Value reads Array<Any>, even if it contains only integers; a typed vector
    // reads Array<Int>.
    EXPECT_EQ(fullDebugDescription(std::map<std::string, Value>{{"v", Value::Array{1}}}),
              "[[0] key: String = v, value: Array<Any> = [[0]: Int = 1]]");
}

TEST(LogDescriptionsTest, OrdinaryTextOfReals) {
    EXPECT_EQ(ordinaryText(0.1), "0.1");
    // Whole numbers keep their ".0", which tells them from integers in a log.
    EXPECT_EQ(ordinaryText(-3.0), "-3.0");
    EXPECT_EQ(ordinaryText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(ordinaryText(std::numeric_limits<double>::quiet_NaN()), "nan");
}
