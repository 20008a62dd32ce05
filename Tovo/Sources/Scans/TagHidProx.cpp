/*
 * Routes received blocks to appendReversed, with the tag itself as the destination.
 */
#include "Tovo/Sources/Scans/TagHidProx.hpp"

#include "Tovo/Sources/Scans/ReversedBlocks.hpp"

namespace tovo {

void TagHidProx::appendData(const platform::Data& data, int at) {
    appendReversed(*this, data, at);
}

}  // namespace tovo
