/*
 * Copies a platform::Value tree into the parameter tree of a call, recursing through arrays and
 * dictionaries. Each case reads the value with the accessor that matches its type(), which is what
 * allows the unchecked dereference.
 */
#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"

namespace kx {

KxXMLRPCValue KxXMLRPCValue::fromValue(const platform::Value& value) {
    switch (value.type()) {
    case platform::Value::Type::null:
        return {};
    case platform::Value::Type::boolean:
        return KxXMLRPCValue(*value.asBool());
    case platform::Value::Type::integer:
        // Goes through the integral constructor and is held as decimal text: 42 becomes
        // Integer{"42"}.
        return KxXMLRPCValue(*value.asInt());
    case platform::Value::Type::real:
        return KxXMLRPCValue(*value.asDouble());
    case platform::Value::Type::string:
        return KxXMLRPCValue(*value.asString());
    case platform::Value::Type::data:
        return KxXMLRPCValue(*value.asData());
    case platform::Value::Type::date:
        return KxXMLRPCValue(*value.asDate());
    case platform::Value::Type::array: {
        Array elements;
        for (const auto& element : *value.array()) {
            elements.push_back(fromValue(element));
        }
        return KxXMLRPCValue(std::move(elements));
    }
    case platform::Value::Type::dictionary: {
        Members members;
        for (const auto& [key, member] : *value.dictionary()) {
            // Members follow the dictionary's iteration order, which the vector then keeps.
            members.emplace_back(key, fromValue(member));
        }
        return KxXMLRPCValue(std::move(members));
    }
    }
    // Reached only when type() matches no case above; the result is an absent value.
    return {};
}

} // namespace kx
