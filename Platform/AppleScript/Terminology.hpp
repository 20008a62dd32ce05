#pragma once

#include <span>
#include <string_view>

namespace platform::ascript {

// Words of applications that have no counterpart on Linux. Knowing them lets
// scripts written for those applications compile; using them at run time
// gives the error of an application that is not there.
struct ApplicationTerm {
    enum class Kind { Command, Class, Property, Enumerator, Label };
    std::string_view phrase;  // folded words separated by single spaces
    Kind kind;
};

std::span<const ApplicationTerm> terminologyFor(std::string_view foldedApplicationName);
// The application's name as users write it ("Microsoft Excel").
std::string_view applicationDisplayName(std::string_view foldedApplicationName);

}  // namespace platform::ascript
