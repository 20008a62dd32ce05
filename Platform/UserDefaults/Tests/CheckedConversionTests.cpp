/*
 * Pins down which stored values a typed read accepts and what comes back when it refuses. The
 * tests write raw `Value` objects into a volatile store and read them through the typed accessors,
 * so no file is involved. Integer and boolean reads run as parameterised tables; separate tests
 * cover narrow types, floats, optional text, collections, dates, data and enumerations. The two
 * `RawRepresentable` specialisations have to stand in `platform` itself, so the anonymous
 * namespace is closed before them and reopened after.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {

// These numbers are the stored raw values, since `rawValue` is a plain cast; renumbering changes
// what is written.
enum class Speed { slow = 1, fast = 2 };
enum class Colour { red, green };

} // namespace

template <>
struct RawRepresentable<Speed> {
    using RawValue = int64_t;
    // The check precedes the cast because casting 7 would give a `Speed` that matches neither
    // enumerator.
    static std::optional<Speed> fromRawValue(const RawValue& raw) {
        if (raw == 1 || raw == 2) {
            return static_cast<Speed>(raw);
        }
        return std::nullopt;
    }
    static RawValue rawValue(Speed speed) { return static_cast<RawValue>(speed); }
};

template <>
struct RawRepresentable<Colour> {
    using RawValue = std::string;
    static std::optional<Colour> fromRawValue(const RawValue& raw) {
        if (raw == "red") {
            return Colour::red;
        }
        if (raw == "green") {
            return Colour::green;
        }
        return std::nullopt;
    }
    // This holds for two enumerators; a third would be written as "green" unless it gets a text
    // here and in `fromRawValue`.
    static RawValue rawValue(Colour colour) { return colour == Colour::red ? "red" : "green"; }
};

namespace {

struct IntCase {
    const char* name;
    std::optional<Value> stored;
    int expected;
};

class IntegerReads : public ::testing::TestWithParam<IntCase> {};

// Setting `nullopt` leaves the key absent, which is how the "missing" case works. The default -1
// doubles as the sign of a refused read, so a case that expects a stored -1 would prove nothing.
TEST_P(IntegerReads, FollowTheCheckedConversion) {
    auto store = UserDefaults::makeVolatile();
    store->set("n", GetParam().stored);
    EXPECT_EQ(store->value<int>("n", -1), GetParam().expected);
}

// The value 2^40 fits `int64_t` but not a 32-bit `int`, and "12" is refused although it spells a
// number. The lambda's results become part of the test names, so each must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerReads,
    ::testing::Values(IntCase{"missing", std::nullopt, -1}, IntCase{"whole", Value(8), 8},
                      IntCase{"wholeReal", Value(3.0), 3}, IntCase{"fraction", Value(2.5), -1},
                      IntCase{"text", Value("12"), -1}, IntCase{"boolTrue", Value(true), 1},
                      IntCase{"beyondInt", Value(int64_t{1} << 40), -1}, IntCase{"hugeReal", Value(1e300), -1},
                      IntCase{"data", Value(Data{1}), -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoolCase {
    const char* name;
    Value stored;
    bool expected;
};

class BooleanReads : public ::testing::TestWithParam<BoolCase> {};

TEST_P(BooleanReads, AcceptOnlyZeroAndOne) {
    auto store = UserDefaults::makeVolatile();
    store->set("b", GetParam().stored);
    // The default is chosen so that a mismatch shows.
    EXPECT_EQ(store->value<bool>("b", !GetParam().expected), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, BooleanReads,
                         ::testing::Values(BoolCase{"storedTrue", Value(true), true},
                                           BoolCase{"storedOne", Value(1), true},
                                           BoolCase{"storedZero", Value(0), false},
                                           BoolCase{"storedOneReal", Value(1.0), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckedConversion, MismatchesGiveTheDefault) {
    auto store = UserDefaults::makeVolatile();
    store->set("five", Value(5));
    store->set("text", Value("yes"));
    // With the default true, this line would also pass if 5 were taken as true; the next line,
    // with the default false, rules that out.
    EXPECT_TRUE(store->value<bool>("five", true));
    EXPECT_FALSE(store->value<bool>("five", false));
    EXPECT_FALSE(store->value<bool>("text", false));
    // A plain cast of 300 to `int8_t` would give 44, so the default 7 shows that the range check
    // refused it.
    store->set("small", Value(300));
    EXPECT_EQ(store->value<int8_t>("small", 7), 7);
    store->set("negative", Value(-1));
    EXPECT_EQ(store->value<uint32_t>("negative", 9u), 9u);
    EXPECT_EQ(store->value<std::string>("five", "default"), "default") << "a number is no text";
}

TEST(CheckedConversion, OptionalTextMissingIsAbsentAndMismatchIsTheDefault) {
    auto store = UserDefaults::makeVolatile();
    using Text = std::optional<std::string>;
    // For an optional type a missing key is itself an answer, so the fallback is ignored; it
    // serves only when something of the wrong kind is stored, as the reads after `Value(4)` show.
    EXPECT_EQ(store->value<Text>("t", Text("fallback")), std::nullopt) << "missing key reads absent";
    store->set("t", Value(4));
    EXPECT_EQ(store->value<Text>("t", std::nullopt), std::nullopt);
    EXPECT_EQ(store->value<Text>("t", Text("fallback")), Text("fallback"));
    store->set("t", Value("hello"));
    EXPECT_EQ(store->value<Text>("t", std::nullopt), Text("hello"));
}

TEST(CheckedConversion, FloatsRespectTheirRange) {
    auto store = UserDefaults::makeVolatile();
    store->set("f", Value(2.5));
    EXPECT_EQ(store->floatValue("f"), 2.5f);
    store->set("f", Value(7));
    EXPECT_EQ(store->floatValue("f"), 7.0f);
    // The refused `float` read leaves the entry alone: the same key still reads as 1e300 through
    // `double`.
    store->set("f", Value(1e300));
    EXPECT_EQ(store->floatValue("f"), std::nullopt);
    EXPECT_EQ(store->value<double>("f", 0.0), 1e300);
    store->set("f", Value("2.5"));
    EXPECT_EQ(store->floatValue("f"), std::nullopt);
    EXPECT_EQ(store->floatValue("missing"), std::nullopt);
}

TEST(CheckedConversion, CollectionsConvertElementByElement) {
    auto store = UserDefaults::makeVolatile();
    store->set("list", Value(Value::Array{Value(1), Value(2.0)}));
    EXPECT_EQ(store->value<std::vector<int>>("list", {}), (std::vector<int>{1, 2}));
    // Getting 9 back, and not a list with the 1 that did convert, shows that one bad element
    // refuses the whole array.
    store->set("list", Value(Value::Array{Value(1), Value("2")}));
    EXPECT_EQ(store->value<std::vector<int>>("list", {9}), (std::vector<int>{9}));
    store->set("map", Value(Value::Dictionary{{"a", Value("x")}, {"b", Value("y")}}));
    const std::map<std::string, std::string> expected{{"a", "x"}, {"b", "y"}};
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // template's angle brackets.
    EXPECT_EQ((store->value<std::map<std::string, std::string>>("map", {})), expected);
    EXPECT_EQ(store->value<std::vector<int>>("map", {}), std::vector<int>{}) << "a dictionary is no array";
}

TEST(CheckedConversion, DatesAndDataOnlyFromTheirOwnKind) {
    auto store = UserDefaults::makeVolatile();
    store->set("d", Value(Date(1000.0)));
    EXPECT_EQ(store->date("d"), Date(1000.0));
    // This is the same number the date above was built from, so only the kind of the stored object
    // can cause the refusal.
    store->set("d", Value(1000.0));
    EXPECT_EQ(store->date("d"), std::nullopt);
    store->set("bytes", Value(Data{1, 2}));
    EXPECT_EQ(store->data("bytes"), (Data{1, 2}));
    // The text has the same bytes as the data above, and again the kind decides.
    store->set("bytes", Value("\x01\x02"));
    EXPECT_EQ(store->data("bytes"), std::nullopt);
}

// `string()` is looser than `value<std::string>`, which gives the default for a number in
// `MismatchesGiveTheDefault`. Data has no text form in either.
TEST(CheckedConversion, StringReadsNumbersAsDecimalText) {
    auto store = UserDefaults::makeVolatile();
    store->set("k", Value(12));
    EXPECT_EQ(store->string("k"), "12");
    store->set("k", Value(2.5));
    EXPECT_EQ(store->string("k"), "2.5");
    store->set("k", Value(Data{1}));
    EXPECT_EQ(store->string("k"), std::nullopt);
}

TEST(EnumReads, IntegerRawValues) {
    auto store = UserDefaults::makeVolatile();
    EXPECT_EQ(store->enumValue("speed", Speed::slow), Speed::slow);
    store->set("speed", Value(2));
    EXPECT_EQ(store->enumValue("speed", Speed::slow), Speed::fast);
    // Reading an enumeration has two stages. The number 7 passes the integer conversion and is
    // refused by `fromRawValue`; the text "2" further down already fails the first stage.
    store->set("speed", Value(7));
    EXPECT_EQ(store->enumValue("speed", Speed::slow), Speed::slow) << "unknown raw value";
    EXPECT_EQ(store->enumOptionalValue<Speed>("speed", std::nullopt), std::nullopt);
    store->set("speed", Value("2"));
    EXPECT_EQ(store->enumValue("speed", Speed::slow), Speed::slow) << "text is no integer raw value";
}

TEST(EnumReads, TextRawValues) {
    auto store = UserDefaults::makeVolatile();
    store->set("colour", Value("green"));
    EXPECT_EQ(store->enumValue("colour", Colour::red), Colour::green);
    // "blue" is valid text but names no case, so the given default comes back, here red instead of
    // the green read before.
    store->set("colour", Value("blue"));
    EXPECT_EQ(store->enumOptionalValue<Colour>("colour", Colour::red), Colour::red);
}

} // namespace
} // namespace platform
