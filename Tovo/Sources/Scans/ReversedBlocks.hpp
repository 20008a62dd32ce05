#pragma once

#include "Platform/Core/Data.hpp"

namespace tovo {

class Tag;

// Appends the block to the tag's read buffer last byte first, for the
// credentials that send their bits least significant byte first. No NDEF
// message is looked for in them.
void appendReversed(Tag& tag, const platform::Data& block, int at);

}  // namespace tovo
