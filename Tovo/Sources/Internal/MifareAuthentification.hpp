#pragma once

#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"

#include <map>
#include <optional>
#include <vector>

namespace tovo {

class Tag;

// A reader's search for the key of each MIFARE Classic sector: the built-in
// keys still to try, the key of the next load-key command, keys fixed per
// block or known per sector, and the sectors already opened. Main thread.
class MifareAuthentification {
public:
    // Takes the next untried built-in key; none once all were tried.
    std::optional<MifareKey> nextKey();
    void put(MifareKey mifareKeyA, int sector);
    bool isAuthenticationRequired(const Tag& tag, int block);
    void setCurrentKey(int block, const Tag& tag);
    // Starts the search over for a new card; keys fixed per block stay.
    void resetAll();

    AuthKeyType keyType = AuthKeyType::mifareKeyA;
    std::vector<MifareKey> availableKeys = initialKeys();
    MifareKey currentKey = MifareKey::default_;
    MifareKey defaultKeyNum = MifareKey::default_;
    std::map<int, MifareKey> blockMap;
    std::map<int, MifareKey> sectorMap;
    std::map<int, bool> isSectorAuthenticated;

private:
    static std::vector<MifareKey> initialKeys() {
        return {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum};
    }
};

}  // namespace tovo
