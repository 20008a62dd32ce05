/*
 * Chooses the key for the next MIFARE Classic authentication and decides whether a block needs
 * one. A key fixed for the block comes first, then one recorded for the sector, then the next
 * untried built-in key, and last the default. The choice is left in currentKey. Recording a
 * sector's key with put does not mark that sector as authenticated.
 */
#include "Tovo/Sources/Internal/MifareAuthentification.hpp"

#include "Tovo/Sources/Scans/Tag.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <string>

namespace tovo {

std::optional<MifareKey> MifareAuthentification::nextKey() {
    if (availableKeys.empty()) {
        log("[tovo] stack is empty");
        return std::nullopt;
    }
    const MifareKey key = availableKeys.front();
    log("[tovo] next key: " + std::string(keyName(key)));
    availableKeys.erase(availableKeys.begin());
    return key;
}

void MifareAuthentification::put(MifareKey mifareKeyA, int sector) {
    log("[tovo] set sector " + std::to_string(sector) + " to keynum " + std::string(keyName(mifareKeyA)));
    sectorMap[sector] = mifareKeyA;
}

bool MifareAuthentification::isAuthenticationRequired(const Tag& tag, int block) {
    if (!tag.needsAuthentication()) {
        return false;
    }
    const int sector = tag.sectorOf(block);
    if (const auto it = isSectorAuthenticated.find(sector); it != isSectorAuthenticated.end() && it->second) {
        log("[tovo] sector is authenticated: No need to auth again");
        return false;
    }
    if (blockMap.contains(block)) {
        log("[tovo] blockMap contains key");
        return true;
    }
    // Without a fixed key, block 5 needs no authentication of its own but block 4 does. In blocks
    // 0 to 3 each one asks until the sector is marked open.
    if (block >= 4 && block != tag.firstBlockOf(sector)) {
        return false;
    }
    log("[tovo] block " + std::to_string(block) + " is first in sector, need to authenticate it");
    return true;
}

void MifareAuthentification::setCurrentKey(int block, const Tag& tag) {
    log("[tovo] block = " + std::to_string(block));
    const int sector = tag.sectorOf(block);
    std::optional<MifareKey> key;
    // Only a sector's first block looks in sectorMap; any other block without a fixed key uses up
    // an untried one.
    if (const auto fixed = blockMap.find(block); fixed != blockMap.end()) {
        log("[tovo] blockMap has key");
        key = fixed->second;
    } else if (const auto known = sectorMap.find(sector); block == tag.firstBlockOf(sector) && known != sectorMap.end()) {
        log("[tovo] block is first in sector");
        key = known->second;
    } else {
        key = nextKey();
        if (key) {
            log("[tovo] key: " + std::string(keyName(*key)));
        }
    }
    if (!key) {
        currentKey = defaultKeyNum;
        log("[tovo] use default Key: " + std::string(keyName(defaultKeyNum)));
        return;
    }
    currentKey = *key;
}

// The key type is kept, as are the fixed keys.
void MifareAuthentification::resetAll() {
    log("[tovo] reset all");
    availableKeys = initialKeys();
    currentKey = MifareKey::default_;
    defaultKeyNum = MifareKey::default_;
    sectorMap.clear();
    isSectorAuthenticated.clear();
}

}  // namespace tovo
