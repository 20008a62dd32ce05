#pragma once

#include "Tovo/Sources/Scans/ScanDataFormat.hpp"

#include <string>
#include <string_view>

namespace tovo {

// Turns a hexadecimal identifier read from a tag into the text that is
// posted in `format`.
std::string convertedHexTo(std::string_view hex, ScanDataFormat format);
// Whether text typed by a user can be read in `format`.
bool conformsTo(std::string_view text, ScanDataFormat format);
// Turns text in `format` back into hexadecimal digits, for writing to tags.
// Text that has no hexadecimal form in that format gives the empty text.
std::string convertedToHexFrom(std::string_view text, ScanDataFormat format);

}  // namespace tovo
