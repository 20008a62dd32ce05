#pragma once

#include "Kx/CarrowinFoundation/DebugText.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace carrowin {

namespace detail {
std::string quotedText(std::string_view text);
// Splits at line breaks, trims spaces and tabs off each piece (empty pieces
// stay) and joins the pieces with ", ".
std::string oneLine(std::string_view text);
void logDescription(std::string_view message);
} // namespace detail

// The text a sequence prints as: "[" elements joined by ", " "]", texts
// quoted, nested sequences in the same form.
template <class T>
std::string sequenceDescription(const T& value) {
    if constexpr (std::convertible_to<const T&, std::string_view>) {
        return detail::quotedText(std::string_view(value));
    } else if constexpr (std::ranges::input_range<const T>) {
        std::string text = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                text += ", ";
            }
            first = false;
            text += sequenceDescription(element);
        }
        return text + "]";
    } else {
        return debugText(value);
    }
}

// Logs the title directly followed by the sequence's text on one line and
// returns the sequence, so it can stand inside an expression.
template <class Sequence>
const Sequence& printDescription(const Sequence& sequence, std::string_view title) {
    detail::logDescription(std::string(title) + detail::oneLine(sequenceDescription(sequence)));
    return sequence;
}

// The elements at their first occurrence, in order.
template <class T, class Hash = std::hash<T>>
std::vector<T> uniqued(const std::vector<T>& list) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> result;
    for (const auto& element : list) {
        if (seen.insert(element).second) {
            result.push_back(element);
        }
    }
    return result;
}

// Every element that occurs more than once, once each, in no defined order.
template <class T, class Hash = std::hash<T>>
std::vector<T> duplicates(const std::vector<T>& list) {
    std::unordered_map<T, size_t, Hash> counts;
    for (const auto& element : list) {
        ++counts[element];
    }
    std::vector<T> result;
    for (const auto& [element, count] : counts) {
        if (count > 1) {
            result.push_back(element);
        }
    }
    return result;
}

// The entry of an ascending list nearest to `value`; halfway goes up. An
// empty list gives the value itself.
int64_t closestValue(const std::vector<int64_t>& sortedList, int64_t value);

// Removes every element equal to `element`, keeping the order of the rest.
template <class T>
void remove(std::vector<T>& list, const T& element) {
    std::erase(list, element);
}

// Observer registrations an owner keeps in one list so that it can drop all
// of them at once. Tokens belong to the default notification centre.
using ObserverTokens = std::vector<platform::NotificationCenter::Token>;

// Registers `handler` for `name` from `sender` (any sender when null) on
// `queue` (the posting thread when null); the handler sees the user info
// only. The token is appended to `tokens` and returned.
platform::NotificationCenter::Token addObserver(ObserverTokens& tokens, std::string name, const void* sender,
                                                std::shared_ptr<platform::DispatchQueue> queue,
                                                std::function<void(const platform::UserInfo&)> handler);
// Ends every registration, last added first, and empties the list.
void removeObservers(ObserverTokens& tokens);

} // namespace carrowin
