#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/MifareClassicGeometry.hpp"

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
        // Reads and writes of this block or page fail.
        std::optional<int> failingBlock;
        // DESFire commands answer with this status instead of success.
        std::optional<uint8_t> desfireStatus;
        // This block cannot be read at all.
        std::optional<int> unreadableBlock;
        // This block refuses every write.
        std::optional<int> unwritableBlock;
    };

    // A MIFARE Classic 1K card: 16 sectors of 4 blocks of 16 bytes, every
    // sector keyed with the factory transport key.
    static std::shared_ptr<SimulatedCard> mifareClassic1k(platform::Data uid);
    // A MIFARE Classic 4K card: 32 sectors of 4 blocks, then 8 sectors of 16
    // blocks from block 128, every sector keyed with the factory transport
    // key; its answer-to-reset names it.
    static std::shared_ptr<SimulatedCard> mifareClassic4k(platform::Data uid);
    // A card of plain memory that needs no key.
    static std::shared_ptr<SimulatedCard> memory(platform::Data uid, int blockCount, int blockLength);
    // A MIFARE Classic 1K with a MIFARE application directory in sector 0
    // and NFC Forum keys on sectors 1 to 15.
    static std::shared_ptr<SimulatedCard> mifareClassic1kWithMad(platform::Data uid);
    // NFC Forum Type 2 cards in 4-byte pages: UID in pages 0 to 2, open lock
    // bytes, page 3 one-time programmable. The Ultralight is blank (page 3
    // clear, data erased to FF); the Ultralight C is NDEF formatted (E1 10 12
    // 00) with 48 pages.
    static std::shared_ptr<SimulatedCard> ultralight(platform::Data uid);
    static std::shared_ptr<SimulatedCard> ultralightC(platform::Data uid);
    // An NTAG216: 231 pages, NDEF formatted (E1 10 6D 00) with an empty
    // message.
    static std::shared_ptr<SimulatedCard> ntag216(platform::Data uid);
    // An NFC Forum Type 5 card: 64 blank blocks of 4 bytes.
    static std::shared_ptr<SimulatedCard> iso15693(platform::Data uid);
    // The same card NDEF formatted: the capability container E1 40 0E 01 in
    // block 0, the message TLV from block 1.
    static std::shared_ptr<SimulatedCard> iso15693Formatted(platform::Data uid, const platform::Data& ndefTlv);
    // A DESFire card laid out as an NFC Forum Type 4 tag: one application
    // with a capability-container file (1) and an NDEF file (2) holding the
    // two-byte length, then the message; delivery-state key.
    static std::shared_ptr<SimulatedCard> desfire(platform::Data uid, const platform::Data& ndefMessage);
    // The answer-to-reset of a PC/SC contactless storage card with the given
    // standard byte and card name.
    static platform::Data storageCardAtr(uint8_t standard, uint8_t cardName);

    const platform::Data& uid() const { return uid_; }
    int blockCount() const { return static_cast<int>(blocks_.size()); }
    int blockLength() const { return blockLength_; }
    bool isMifareClassic() const { return isMifareClassic_; }
    static int sectorOf(int block) { return mifare_classic::sectorOf(block); }
    static int trailerOf(int sector) { return mifare_classic::trailerOf(sector); }

    // Set-up by the test, bypassing keys.
    void setBlock(int block, const platform::Data& bytes);
    // Bytes across blocks from `firstBlock` on, the last block zero-padded.
    void setBytes(int firstBlock, const platform::Data& bytes);
    platform::Data block(int block) const;
    void setSectorKeys(int sector, const platform::Data& keyA, const platform::Data& keyB);

    // What a reader asks of the card.
    bool authenticate(int sector, AuthKeyType keyType, const platform::Data& key);
    // The card leaves and comes back: every sector is closed again.
    void reselect();
    // None: the block does not exist, or its sector is not open.
    std::optional<platform::Data> readBlock(int block);
    bool writeBlock(int block, const platform::Data& bytes);
    // Up to `length` bytes of the DESFire NDEF file from `offset`; none past
    // its end or on a card without one.
    std::optional<platform::Data> readFile(int offset, int length) const;

    // A DESFire standard data file. Only the first bytes may be written yet:
    // the rest of its size reads as zeros.
    struct DesfireFile {
        uint8_t number = 0;
        uint8_t fileType = 0x00;
        // As the module numbers it: 0 plain, 1 MACed, 2 enciphered.
        uint8_t commSet = 0x00;
        uint16_t accessRights = 0xEEEE;
        uint32_t size = 0;
        platform::Data content;

        // Up to `length` bytes from `offset`, zeros past what was written;
        // none when the range leaves the file.
        std::optional<platform::Data> read(int64_t offset, int64_t length) const;
        bool write(int64_t offset, const platform::Data& bytes);
    };
    struct DesfireApplication {
        uint32_t aid = 0;
        std::vector<DesfireFile> files;
    };
    static constexpr uint8_t desfireCcFileNumber = 1;
    static constexpr uint8_t desfireNdefFileNumber = 2;
    // None: no such application or file.
    DesfireApplication* desfireApplicationWith(uint32_t aid);
    DesfireFile* desfireFile(uint32_t aid, uint8_t number);
    const DesfireFile* desfireFile(uint32_t aid, uint8_t number) const;

    bool isAuthenticated(int sector) const { return openSectors_.contains(sector); }
    int authenticationCount() const { return authenticationCount_; }
    int reselectCount() const { return reselectCount_; }

    Faults faults;
    // The answer-to-reset a contactless reader reports for the card, by
    // which drivers pick its tag family; empty until a test gives one.
    platform::Data atr;
    // The DESFire application that holds the NDEF file.
    std::optional<uint32_t> desfireApplication;
    // The card's DESFire applications in the order it lists them, and the
    // master key of the card and of each of them.
    std::vector<DesfireApplication> desfireApplications;
    platform::Data desfireKey = platform::Data(std::vector<uint8_t>(16, 0x00));
    // A block whose bits, once set, stay set: a write ORs into it.
    std::optional<int> oneTimeProgrammableBlock;
    // The credential (PACS) bytes a reader hands out for the card; empty
    // when the card carries none.
    platform::Data credential;
    // How many of the credential's bits count, for readers that report it
    // (125 kHz codes, iCLASS PACS); 0: all of its bytes.
    int credentialBitCount = 0;
    // The ISO 14443A answers to request (ATQA) and select (SAK) of a card
    // that has them; empty for a vicinity card.
    platform::Data atqa;
    platform::Data sak;
    // Sectors whose data blocks only key B may write (as access bits can
    // say): a sector opened with key A refuses the write.
    std::set<int> keyBWriteSectors;

    SimulatedCard(platform::Data uid, int blockCount, int blockLength, bool isMifareClassic);

private:
    // A MIFARE Classic card of that many blocks, its manufacturer block
    // holding the UID, every sector keyed with the transport key.
    static std::shared_ptr<SimulatedCard> mifareClassic(platform::Data uid, int blockCount);
    bool mayAccess(int block) const;

    platform::Data uid_;
    int blockLength_;
    bool isMifareClassic_;
    std::vector<platform::Data> blocks_;
    std::set<int> openSectors_;
    std::set<int> openedWithKeyB_;
    int authenticationCount_ = 0;
    int reselectCount_ = 0;
};

}  // namespace tovo::peers
