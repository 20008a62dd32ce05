#pragma once

#include <algorithm>

namespace tovo::mifare_classic {

// MIFARE Classic memory: sectors 0 to 31 hold 4 blocks, sectors 32 to 39 (on
// 4K cards only) hold 16; the last block of every sector is its trailer. A
// 1K card is the first 16 sectors of the same layout.
constexpr int smallSectorCount = 32;
constexpr int smallSectorBlocks = 4;
constexpr int largeSectorBlocks = 16;
constexpr int firstLargeSectorBlock = smallSectorCount * smallSectorBlocks;

constexpr int sectorOf(int block) {
    block = std::max(block, 0);
    return block < firstLargeSectorBlock ? block / smallSectorBlocks
                                         : smallSectorCount + (block - firstLargeSectorBlock) / largeSectorBlocks;
}

constexpr int firstBlockOf(int sector) {
    sector = std::max(sector, 0);
    return sector < smallSectorCount ? sector * smallSectorBlocks
                                     : firstLargeSectorBlock + (sector - smallSectorCount) * largeSectorBlocks;
}

constexpr int trailerOf(int sector) {
    return firstBlockOf(sector) + (sector < smallSectorCount ? smallSectorBlocks : largeSectorBlocks) - 1;
}

constexpr bool isTrailer(int block) {
    return block >= 0 && block == trailerOf(sectorOf(block));
}

}  // namespace tovo::mifare_classic
