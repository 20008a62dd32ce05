#pragma once

#include "Kx/CarrowinFoundation/DebugText.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Value.hpp"

#include <concepts>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The two forms in which logs show collections and byte buffers: a one-line
// form ("[a, 1, (b,c)]", "[k=1]", "410DFF (A[0D][FF])") and a multi-line form
// with indexes and type names ("[[0]: String = a\n[1]: Int = 1]"). They nest:
// a collection inside a collection shows in the same form.
namespace carrowin {

// Values: arrays, dictionaries and data take the forms below; every other
// kind shows its ordinary text ("<null>", "true", "12", "1.5", the text
// itself, "2024-02-29 13:45:10 +0000").
std::string inlineDescription(const platform::Value& value);
std::string fullDebugDescription(const platform::Value& value);
// Both forms of a buffer are its hex digits and its printable rendering.
std::string inlineDescription(const platform::Data& data);
std::string fullDebugDescription(const platform::Data& data);

// The ordinary text of a value that has no log form of its own.
std::string ordinaryText(const platform::Value& value);
std::string ordinaryText(platform::Date date);
std::string ordinaryText(double value);
// The type name a log shows for a value's run-time kind: "String", "Int",
// "Double", "Bool", "Data", "Date", "NSNull", "Array<Any>",
// "Dictionary<String, Any>".
std::string typeName(const platform::Value& value);

namespace detail {
std::string wrapIfComma(std::string text);
std::string joinOneLine(const std::vector<std::string>& items);
std::string joinLines(const std::vector<std::string>& lines);

template <class T>
struct IsDescribedCollection : std::false_type {};
template <class T, class A>
struct IsDescribedCollection<std::vector<T, A>> : std::true_type {};
template <class T, class C, class A>
struct IsDescribedCollection<std::set<T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct IsDescribedCollection<std::unordered_set<T, H, E, A>> : std::true_type {};
template <class K, class V, class C, class A>
struct IsDescribedCollection<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsDescribedCollection<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsDictionary : std::false_type {};
template <class K, class V, class C, class A>
struct IsDictionary<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsDictionary<std::unordered_map<K, V, H, E, A>> : std::true_type {};
} // namespace detail

// Static type names of typed collections' elements.
template <class T>
struct LogTypeName {
    static std::string name() { return unqualifiedTypeName(typeid(T)); }
};
template <> struct LogTypeName<std::string> { static std::string name() { return "String"; } };
template <> struct LogTypeName<bool> { static std::string name() { return "Bool"; } };
template <> struct LogTypeName<int> { static std::string name() { return "Int32"; } };
template <> struct LogTypeName<long> { static std::string name() { return "Int"; } };
template <> struct LogTypeName<long long> { static std::string name() { return "Int"; } };
template <> struct LogTypeName<unsigned char> { static std::string name() { return "UInt8"; } };
template <> struct LogTypeName<unsigned short> { static std::string name() { return "UInt16"; } };
template <> struct LogTypeName<unsigned int> { static std::string name() { return "UInt32"; } };
template <> struct LogTypeName<unsigned long> { static std::string name() { return "UInt64"; } };
template <> struct LogTypeName<double> { static std::string name() { return "Double"; } };
template <> struct LogTypeName<float> { static std::string name() { return "Float"; } };
template <> struct LogTypeName<platform::Data> { static std::string name() { return "Data"; } };
template <> struct LogTypeName<platform::Date> { static std::string name() { return "Date"; } };
template <class T, class A>
struct LogTypeName<std::vector<T, A>> { static std::string name() { return "Array<" + LogTypeName<T>::name() + ">"; } };
template <class T, class C, class A>
struct LogTypeName<std::set<T, C, A>> { static std::string name() { return "Set<" + LogTypeName<T>::name() + ">"; } };
template <class T, class H, class E, class A>
struct LogTypeName<std::unordered_set<T, H, E, A>> { static std::string name() { return "Set<" + LogTypeName<T>::name() + ">"; } };
template <class K, class V, class C, class A>
struct LogTypeName<std::map<K, V, C, A>> {
    static std::string name() { return "Dictionary<" + LogTypeName<K>::name() + ", " + LogTypeName<V>::name() + ">"; }
};
template <class K, class V, class H, class E, class A>
struct LogTypeName<std::unordered_map<K, V, H, E, A>> {
    static std::string name() { return "Dictionary<" + LogTypeName<K>::name() + ", " + LogTypeName<V>::name() + ">"; }
};

// The name of an element's run-time type: a Value names what it holds.
template <class T>
std::string elementTypeName(const T& element) {
    if constexpr (std::same_as<T, platform::Value>) {
        return typeName(element);
    } else {
        return LogTypeName<T>::name();
    }
}

template <class T>
std::string ordinaryText(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::integral<T>) {
        return std::to_string(value);
    } else if constexpr (std::floating_point<T>) {
        return ordinaryText(static_cast<double>(value));
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        return debugText(value);
    }
}

template <class T>
    requires detail::IsDescribedCollection<T>::value
std::string inlineDescription(const T& collection);
template <class T>
    requires detail::IsDescribedCollection<T>::value
std::string fullDebugDescription(const T& collection);

// The text of a nested element in either form.
template <class T>
std::string elementText(const T& element, bool full) {
    if constexpr (std::same_as<T, platform::Value> || std::same_as<T, platform::Data> ||
                  detail::IsDescribedCollection<T>::value) {
        return full ? fullDebugDescription(element) : inlineDescription(element);
    } else {
        return ordinaryText(element);
    }
}

template <class T>
    requires detail::IsDescribedCollection<T>::value
std::string inlineDescription(const T& collection) {
    std::vector<std::string> items;
    for (const auto& element : collection) {
        if constexpr (detail::IsDictionary<T>::value) {
            items.push_back(detail::wrapIfComma(ordinaryText(element.first) + "=" + elementText(element.second, false)));
        } else {
            items.push_back(detail::wrapIfComma(elementText(element, false)));
        }
    }
    return detail::joinOneLine(items);
}

template <class T>
    requires detail::IsDescribedCollection<T>::value
std::string fullDebugDescription(const T& collection) {
    std::vector<std::string> lines;
    size_t index = 0;
    for (const auto& element : collection) {
        if constexpr (detail::IsDictionary<T>::value) {
            lines.push_back("[" + std::to_string(index) + "] key: " + elementTypeName(element.first) + " = " +
                            ordinaryText(element.first) + ", value: " + elementTypeName(element.second) + " = " +
                            elementText(element.second, true));
        } else {
            lines.push_back("[" + std::to_string(index) + "]: " + elementTypeName(element) + " = " +
                            elementText(element, true));
        }
        ++index;
    }
    return detail::joinLines(lines);
}

} // namespace carrowin
