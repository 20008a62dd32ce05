/*
 * Replaces the base tag's appending: received blocks go to the shared appendReversed helper.
 */
#include "Tovo/Sources/Scans/TagIClass10301.hpp"

#include "Tovo/Sources/Scans/ReversedBlocks.hpp"

namespace tovo {

void TagIClass10301::appendData(const platform::Data& data, int at) {
    appendReversed(*this, data, at);
}

}  // namespace tovo
