#pragma once

#include "Platform/Core/Value.hpp"

#include <string>

namespace kx {

// The one-line texts the logger shows values in (crash texts, preferences
// written as text): collections as "[item, item]" with key=value items,
// an item holding a comma in parentheses, byte buffers as upper-case hex.
class InlineDescription {
public:
    static std::string of(const platform::Value& value);
};

}  // namespace kx
