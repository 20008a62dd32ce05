#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Value.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kx {

// One parameter of a call. Unlike platform::Value it keeps apart what the
// wire form tells apart: an absent parameter, single- and double-precision
// reals, and struct members in the caller's order.
class KxXMLRPCValue {
public:
    using Array = std::vector<KxXMLRPCValue>;
    using Members = std::vector<std::pair<std::string, KxXMLRPCValue>>;
    // An integer of any width, kept as its decimal text.
    struct Integer {
        std::string text;
    };
    // A value of no XML-RPC kind, sent as its textual description.
    struct Described {
        std::string text;
    };

    KxXMLRPCValue() = default;
    KxXMLRPCValue(std::nullptr_t) {}
    KxXMLRPCValue(bool value) : storage_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    KxXMLRPCValue(T value) : storage_(Integer{std::to_string(value)}) {}
    KxXMLRPCValue(float value) : storage_(value) {}
    KxXMLRPCValue(double value) : storage_(value) {}
    KxXMLRPCValue(std::string value) : storage_(std::move(value)) {}
    KxXMLRPCValue(std::string_view value) : storage_(std::string(value)) {}
    KxXMLRPCValue(const char* value) : storage_(std::string(value)) {}
    KxXMLRPCValue(platform::Data value) : storage_(std::move(value)) {}
    KxXMLRPCValue(platform::Date value) : storage_(value) {}
    KxXMLRPCValue(Array value) : storage_(std::move(value)) {}
    KxXMLRPCValue(Members value) : storage_(std::move(value)) {}
    KxXMLRPCValue(Described value) : storage_(std::move(value)) {}

    // Null becomes absent, reals are double precision.
    static KxXMLRPCValue fromValue(const platform::Value& value);

    using Storage = std::variant<std::monostate, Array, Members, bool, Integer, float, double, std::string,
                                 platform::Data, platform::Date, Described>;
    const Storage& storage() const { return storage_; }
    bool isAbsent() const { return std::holds_alternative<std::monostate>(storage_); }

private:
    Storage storage_;
};

} // namespace kx
