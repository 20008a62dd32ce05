/*
 * Walks a card's 16-byte blocks, passing over every fourth one, and stores the bytes of a write
 * padded to whole blocks.
 */
#include "Tovo/Sources/Internal/KT2/TagDesfire.hpp"

#include <algorithm>

namespace tovo {

std::optional<int> TagDesfire::getNextUserMemoryBlock(int currentBlock) {
    // Block 2 of each four steps by 2, giving 1, 2, 4, 5, 6, 8; nothing from 64 up is returned.
    const int next = currentBlock + (currentBlock % 4 == 2 ? 2 : 1);
    if (next >= 64) {
        return std::nullopt;
    }
    return next;
}

void TagDesfire::setWriteDataParams(const platform::Data& data, int offset) {
    writeBufferOffset = std::max(writeBufferOffset, offset);
    writeBufferOriginal = data;
    writeBuffer = paddedToBlockLength(data);
}

}  // namespace tovo
