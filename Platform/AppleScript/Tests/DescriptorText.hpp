#pragma once

#include "Platform/AppleScript/Descriptor.hpp"

#include <string>

namespace platform::testing {

// A descriptor written the way AppleScript shows values: strings quoted,
// lists and records in braces. Keeps the expected results in tables short.
std::string describe(const Descriptor& d);

}  // namespace platform::testing
