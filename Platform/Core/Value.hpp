#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Error;

// A dynamic value as option dictionaries, user defaults and archives hold
// them. Numbers follow the platform's number object: a bool is a number that
// reads as 0 or 1, and any number reads as a bool (non-zero is true).
// Dictionaries keep their keys sorted, so every written form is stable.
// Equality is strict: values of different kinds are unequal (true != 1).
class Value {
public:
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;

    enum class Type { null, boolean, integer, real, string, data, date, array, dictionary };

    // Domain and codes of the errors of the parsing operations below.
    static constexpr std::string_view errorDomain = "platform.Value";
    enum ErrorCode : int64_t { malformedPropertyList = 1, unrepresentableInPropertyList = 2 };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value) : storage_(static_cast<int64_t>(value)) {}
    Value(double value) : storage_(value) {}
    Value(float value) : storage_(static_cast<double>(value)) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(Data value) : storage_(std::move(value)) {}
    Value(Date value) : storage_(value) {}
    Value(Array value) : storage_(std::move(value)) {}
    Value(Dictionary value) : storage_(std::move(value)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isNumber() const { return type() == Type::boolean || type() == Type::integer || type() == Type::real; }

    std::optional<bool> asBool() const;
    // Reals are cut towards zero and held to the int64 range; NaN reads as 0.
    std::optional<int64_t> asInt() const;
    std::optional<double> asDouble() const;
    std::optional<std::string> asString() const;
    std::optional<Data> asData() const;
    std::optional<Date> asDate() const;
    std::optional<Array> asArray() const;
    std::optional<Dictionary> asDictionary() const;

    // The array or dictionary in place, without a copy; null for other kinds.
    // Loop over these, not over *asArray(): that optional is a temporary
    // which is gone before the loop body runs.
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }
    // The bytes in place, without a copy; null for other kinds.
    const Data* data() const { return std::get_if<Data>(&storage_); }
    // The text in place, without a copy; null for other kinds.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    // For moving a part out of a value that is not kept: a text or a member
    // can be as long as the reply it came in.
    std::string* string() { return std::get_if<std::string>(&storage_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&storage_); }

    // The entry under `key` of a dictionary; null for a missing key or when
    // this is not a dictionary.
    const Value* find(std::string_view key) const;

    // JSON: data becomes base64 text and dates ISO 8601 text in UTC with
    // milliseconds, so both read back as strings. Non-finite reals become
    // null. Texts and keys that are not UTF-8 are repaired as
    // Data::utf8String repairs them, so dump() of the result never throws.
    // Integers beyond int64 read as reals. Reading refuses only arrays and
    // objects nested past the limit of Platform/Core/Nesting.hpp, with the
    // parse_error that parseJson refuses such text with: a value the
    // library read without that limit can nest deeper than recursion may go.
    nlohmann::json toJson() const;
    static Value fromJson(const nlohmann::json& json);
    // The compact text of toJson(), written without recursion and cut after
    // `maximumLength` bytes (never inside a UTF-8 character), so that a
    // value of any size or depth can go to a log.
    std::string compactJson(size_t maximumLength = std::string::npos) const;
    // The length of compactJson()'s whole text, found without writing it.
    size_t compactJsonLength() const;

    // XML property list. Null has no form there, so a value holding one
    // cannot be written. Dates are written in whole seconds.
    std::expected<std::string, Error> toPlistXml() const;
    static std::expected<Value, Error> fromPlistXml(std::string_view xml);

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, Array, Dictionary> storage_;
};

void PrintTo(const Value& value, std::ostream* os);

} // namespace platform

// Error carries a Value dictionary, and the parsing operations above return
// Error; including it here lets callers of either header use both.
#include "Platform/Core/Error.hpp"
