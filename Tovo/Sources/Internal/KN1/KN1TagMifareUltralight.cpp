#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <string>

namespace tovo {

std::optional<int> KN1TagMifareUltralight::getNextUserMemoryBlock(int currentBlock) {
    log("[tovo] currentBlock = " + std::to_string(currentBlock) +
        ", lastReadBlock = " + std::to_string(lastReadBlock.value_or(-1)));
    // The base rule, one read (four pages) further on.
    return TagMifareUltralight::getNextUserMemoryBlock(currentBlock + 3);
}

}  // namespace tovo
