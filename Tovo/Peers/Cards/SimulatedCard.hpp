#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tovo::peers {

// The one card model behind every simulated card reader: a UID, memory in
// blocks and, for MIFARE Classic cards, a key A and a key B per sector kept
// in the sector trailers. Reader peers put it behind their own wire
// protocols; the fault switches let a test make the card misbehave the way
// real cards and readers do. Not thread-safe: a peer uses it on one thread.
class SimulatedCard {
public:
    struct Faults {
        // Keys the card refuses even where they are right.
        std::set<platform::Data> refusedKeys;
        // Peers answer every command twice.
        bool answerTwice = false;
        // Peers hold their answers until the test releases them.
        bool answerLate = false;
        // This block reads one byte short.
        std::optional<int> shortBlock;
    };

    // A MIFARE Classic 1K card: 16 sectors of 4 blocks of 16 bytes, every
    // sector keyed with the factory transport key.
    static std::shared_ptr<SimulatedCard> mifareClassic1k(platform::Data uid);
    // A card of plain memory that needs no key.
    static std::shared_ptr<SimulatedCard> memory(platform::Data uid, int blockCount, int blockLength);

    const platform::Data& uid() const { return uid_; }
    int blockCount() const { return static_cast<int>(blocks_.size()); }
    int blockLength() const { return blockLength_; }
    bool isMifareClassic() const { return isMifareClassic_; }
    static int sectorOf(int block) { return block / 4; }
    static int trailerOf(int sector) { return sector * 4 + 3; }

    // Set-up by the test, bypassing keys.
    void setBlock(int block, const platform::Data& bytes);
    platform::Data block(int block) const;
    void setSectorKeys(int sector, const platform::Data& keyA, const platform::Data& keyB);

    // What a reader asks of the card.
    bool authenticate(int sector, AuthKeyType keyType, const platform::Data& key);
    // The card leaves and comes back: every sector is closed again.
    void reselect();
    // None: the block does not exist, or its sector is not open.
    std::optional<platform::Data> readBlock(int block);
    bool writeBlock(int block, const platform::Data& bytes);

    bool isAuthenticated(int sector) const { return openSectors_.contains(sector); }
    int authenticationCount() const { return authenticationCount_; }
    int reselectCount() const { return reselectCount_; }

    Faults faults;
    // The answer-to-reset a contactless reader reports for the card, by
    // which drivers pick its tag family; empty until a test gives one.
    platform::Data atr;
    // The credential (PACS) bytes a reader hands out for the card; empty
    // when the card carries none.
    platform::Data credential;

    SimulatedCard(platform::Data uid, int blockCount, int blockLength, bool isMifareClassic);

private:
    bool mayAccess(int block) const;

    platform::Data uid_;
    int blockLength_;
    bool isMifareClassic_;
    std::vector<platform::Data> blocks_;
    std::set<int> openSectors_;
    int authenticationCount_ = 0;
    int reselectCount_ = 0;
};

}  // namespace tovo::peers
