/*
 * Adds one block to a tag's read buffer back to front, without the NDEF check that Tag::appendData
 * runs: 01 02 03 lands as 03 02 01.
 */
#include "Tovo/Sources/Scans/ReversedBlocks.hpp"

#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <string>

namespace tovo {

void appendReversed(Tag& tag, const platform::Data& block, int at) {
    logLazily([&] { return "[tovo] data: " + block.hexString() + ", block: " + std::to_string(at); });
    tag.readBuffer.append(platform::Data(block.vector().rbegin(), block.vector().rend()));
}

}  // namespace tovo
