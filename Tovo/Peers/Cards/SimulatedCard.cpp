/*
 * Models a card as equal-sized blocks plus, for DESFire, applications holding files. The factories
 * lay out memory through the set-up methods, which ignore keys and faults. A reader's requests go
 * through mayAccess instead: on a MIFARE Classic card, authenticate must first open the block's
 * sector, and reselect closes them all. DESFire files are kept apart from the blocks and have
 * their own range checks.
 */
#include "Tovo/Peers/Cards/SimulatedCard.hpp"

#include <algorithm>
#include <utility>

namespace tovo::peers {

using platform::Data;

namespace simulated_card_detail {
namespace {

// A sector trailer holds key A in bytes 0 to 5, access bytes in 6 to 9 and key B in bytes 10 to
// 15; the code below relies on this layout.
constexpr size_t keyLength = 6;
// Access bits of a sector that lets either key read and write its data.
const Data transportAccessBits{0xFF, 0x07, 0x80, 0x69};
const Data transportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Data madKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Data nfcForumKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};

// The UID bytes are laid out as given, with no check bytes worked out. Seven bytes fill page 0 and
// three bytes of page 1, and the rest is zero; with nine, the last one lands at the start of page
// 2.
std::shared_ptr<SimulatedCard> type2Card(Data uid, int pages) {
    auto card = SimulatedCard::memory(uid, pages, 4);
    Data serial = uid;
    // Padding to nine bytes makes serial[8] exist for a short UID. The min keeps the unsigned
    // subtraction from wrapping when the UID is longer.
    serial.append(Data(std::vector<uint8_t>(9 - std::min<size_t>(uid.size(), 9), 0x00)));
    card->setBlock(0, serial.subdata(0, 4));
    card->setBlock(1, serial.subdata(4, 4));
    // Serial byte, internal byte, then the two static lock bytes, open.
    card->setBlock(2, Data{serial[8], 0x48, 0x00, 0x00});
    card->oneTimeProgrammableBlock = 3;
    card->atqa = Data{0x44, 0x00};
    card->sak = Data{0x00};
    return card;
}

}  // namespace
}  // namespace simulated_card_detail

SimulatedCard::SimulatedCard(Data uid, int blockCount, int blockLength, bool isMifareClassic)
    : uid_(std::move(uid)), blockLength_(blockLength), isMifareClassic_(isMifareClassic),
      blocks_(static_cast<size_t>(blockCount), Data(std::vector<uint8_t>(static_cast<size_t>(blockLength), 0x00))) {}

std::shared_ptr<SimulatedCard> SimulatedCard::mifareClassic(Data uid, int blockCount) {
    auto card = std::make_shared<SimulatedCard>(uid, blockCount, 16, true);
    Data manufacturer = uid;
    manufacturer.append(Data(std::vector<uint8_t>(16 - std::min<size_t>(uid.size(), 16), 0x00)));
    card->blocks_[0] = manufacturer.subdata(0, 16);
    // Writes a trailer for every sector up to the one that holds the last block: sectors 0 to 15
    // for 64 blocks, 0 to 39 for 256. Without it the trailers would stay zero and the transport
    // key would be refused.
    for (int sector = 0; sector <= sectorOf(blockCount - 1); ++sector) {
        card->setSectorKeys(sector, simulated_card_detail::transportKey, simulated_card_detail::transportKey);
    }
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::mifareClassic1k(Data uid) {
    auto card = mifareClassic(std::move(uid), 64);
    card->atqa = Data{0x04, 0x00};
    card->sak = Data{0x08};
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::mifareClassic4k(Data uid) {
    auto card = mifareClassic(std::move(uid), 256);
    card->atqa = Data{0x02, 0x00};
    card->sak = Data{0x18};
    card->atr = storageCardAtr(0x03, 0x02);
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::memory(Data uid, int blockCount, int blockLength) {
    return std::make_shared<SimulatedCard>(std::move(uid), blockCount, blockLength, false);
}

std::shared_ptr<SimulatedCard> SimulatedCard::mifareClassic1kWithMad(Data uid) {
    auto card = mifareClassic1k(std::move(uid));
    card->atr = storageCardAtr(0x03, 0x01);
    card->setBlock(1, Data{0x14, 0x01} + Data(std::vector<uint8_t>(14, 0x00)));
    for (int sector = 0; sector < 16; ++sector) {
        const Data keyA = sector == 0 ? simulated_card_detail::madKey : simulated_card_detail::nfcForumKey;
        const uint8_t gbp = sector == 0 ? 0xC1 : 0x40;
        // Replaces the whole trailer, 6 + 4 + 6 bytes, that mifareClassic1k had set. Key B remains
        // the transport key in every sector.
        card->setBlock(trailerOf(sector),
                       keyA + Data{0xFF, 0x07, 0x80, gbp} + simulated_card_detail::transportKey);
    }
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::ultralight(Data uid) {
    auto card = simulated_card_detail::type2Card(std::move(uid), 16);
    card->atr = storageCardAtr(0x03, 0x03);
    // Starts at page 4 to leave the UID, lock bytes and one-time programmable page as they are.
    for (int page = 4; page < card->blockCount(); ++page) {
        card->setBlock(page, Data{0xFF, 0xFF, 0xFF, 0xFF});
    }
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::ultralightC(Data uid) {
    auto card = simulated_card_detail::type2Card(std::move(uid), 48);
    card->atr = storageCardAtr(0x03, 0x3A);
    // setBlock overwrites even the one-time programmable page, so this value goes in as it stands.
    // Its third byte gives the data area in units of 8 bytes: 0x12 is 18, so 144 bytes.
    card->setBlock(3, Data{0xE1, 0x10, 0x12, 0x00});
    card->setBlock(4, Data{0x03, 0x00, 0xFE, 0x00});
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::ntag216(Data uid) {
    auto card = simulated_card_detail::type2Card(std::move(uid), 231);
    card->atr = storageCardAtr(0x03, 0x03);
    // Here the size byte is 0x6D, or 109, which gives a data area of 872 bytes.
    card->setBlock(3, Data{0xE1, 0x10, 0x6D, 0x00});
    card->setBlock(4, Data{0x03, 0x00, 0xFE, 0x00});
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::iso15693(Data uid) {
    auto card = memory(std::move(uid), 64, 4);
    card->atr = storageCardAtr(0x0B, 0x00);
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::desfire(Data uid, const Data& ndefMessage) {
    // With no blocks, each readBlock and writeBlock is refused; the content is reached through the
    // files only.
    auto card = memory(std::move(uid), 0, 16);
    card->atr = Data{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
    // The length prefix and the file size in the capability container are both cut to 16 bits, so
    // the message may have at most 65533 bytes.
    const auto length = static_cast<uint16_t>(ndefMessage.size());
    DesfireFile ndef;
    ndef.number = desfireNdefFileNumber;
    ndef.content = Data{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)} + ndefMessage;
    // At least 256 bytes, leaving room for longer messages: a 10-byte message gives 12 bytes of
    // content in a 256-byte file, a 300-byte one a file of 302.
    ndef.size = std::max<uint32_t>(256, static_cast<uint32_t>(ndef.content.size()));
    // Mapping 2.0, reads of 59 and writes of 52 bytes, then the NDEF file
    // control TLV: file E104, its size, free read and write.
    DesfireFile cc;
    cc.number = desfireCcFileNumber;
    // Needs the NDEF file's final size, so that file is built first; 302 is stored as 01 2E. The
    // leading 00 0F is this container's own length, 15 bytes.
    cc.content = Data{0x00, 0x0F, 0x20, 0x00, 0x3B, 0x00, 0x34, 0x04, 0x06, 0xE1, 0x04,
                      static_cast<uint8_t>(ndef.size >> 8), static_cast<uint8_t>(ndef.size), 0x00, 0x00};
    cc.size = static_cast<uint32_t>(cc.content.size());
    card->desfireApplications = {DesfireApplication{0x000001, {cc, ndef}}};
    card->atqa = Data{0x44, 0x03};
    card->sak = Data{0x20};
    card->desfireApplication = 0x000001;
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::iso15693Formatted(Data uid, const Data& ndefTlv) {
    auto card = iso15693(std::move(uid));
    // The container takes 4 of the card's 256 bytes, so a TLV longer than 252 bytes runs past the
    // last block and setBlock throws.
    card->setBytes(0, Data{0xE1, 0x40, 0x0E, 0x01} + ndefTlv);
    return card;
}

// The standard lands in byte 12 and the card name in byte 14, below a high name byte that is fixed
// at zero.
Data SimulatedCard::storageCardAtr(uint8_t standard, uint8_t cardName) {
    return Data{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                0x03, 0x06, standard, 0x00, cardName, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Works on the stored content, not the file's declared size, so the result can be short. With 12
// bytes of content, offset 10 and length 8 give 2 bytes, where DesfireFile::read would pad to 8.
// An offset right at the end gives empty data, not none.
std::optional<Data> SimulatedCard::readFile(int offset, int length) const {
    const auto* file = desfireApplication ? desfireFile(*desfireApplication, desfireNdefFileNumber) : nullptr;
    if (!file || offset < 0 || length < 0 || static_cast<size_t>(offset) > file->content.size()) {
        return std::nullopt;
    }
    return file->content.subdata(offset, length);
}

// The pointer refers into the vector and goes stale once applications are added or removed.
SimulatedCard::DesfireApplication* SimulatedCard::desfireApplicationWith(uint32_t aid) {
    const auto found = std::find_if(desfireApplications.begin(), desfireApplications.end(),
                                    [aid](const DesfireApplication& application) { return application.aid == aid; });
    return found == desfireApplications.end() ? nullptr : &*found;
}

const SimulatedCard::DesfireFile* SimulatedCard::desfireFile(uint32_t aid, uint8_t number) const {
    for (const auto& application : desfireApplications) {
        if (application.aid != aid) {
            continue;
        }
        for (const auto& file : application.files) {
            if (file.number == number) {
                return &file;
            }
        }
    }
    return nullptr;
}

SimulatedCard::DesfireFile* SimulatedCard::desfireFile(uint32_t aid, uint8_t number) {
    // The const overload does the search; casting const away is valid because this overload runs
    // on a non-const card.
    return const_cast<DesfireFile*>(std::as_const(*this).desfireFile(aid, number));
}

std::optional<Data> SimulatedCard::DesfireFile::read(int64_t offset, int64_t length) const {
    // The sum is done in 64 bits, so a large offset plus length within the 32-bit range cannot
    // wrap around and pass the test.
    if (offset < 0 || length < 0 || offset + length > static_cast<int64_t>(size)) {
        return std::nullopt;
    }
    Data bytes = content.subdata(offset, length);
    bytes.append(Data(std::vector<uint8_t>(static_cast<size_t>(length) - bytes.size(), 0x00)));
    return bytes;
}

bool SimulatedCard::DesfireFile::write(int64_t offset, const Data& bytes) {
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    if (offset < 0 || end > static_cast<int64_t>(size)) {
        return false;
    }
    // The content must grow before the copy, which would otherwise run past its end. Writing 4
    // bytes at offset 20 into 12 bytes of content extends it to 24, with zeros in bytes 12 to 19.
    if (static_cast<int64_t>(content.size()) < end) {
        content.append(Data(std::vector<uint8_t>(static_cast<size_t>(end) - content.size(), 0x00)));
    }
    std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
    return true;
}

// Cuts or zero-pads the bytes so that every block keeps the card's block length, which the trailer
// slices in authenticate depend on. A block number outside the card throws.
void SimulatedCard::setBlock(int block, const Data& bytes) {
    Data padded = bytes.subdata(0, blockLength_);
    padded.append(Data(std::vector<uint8_t>(static_cast<size_t>(blockLength_) - padded.size(), 0x00)));
    blocks_.at(static_cast<size_t>(block)) = padded;
}

void SimulatedCard::setBytes(int firstBlock, const Data& bytes) {
    // Ten bytes on 4-byte blocks fill three blocks, the last ending in two zero bytes. Empty input
    // writes nothing.
    for (int64_t offset = 0; offset < static_cast<int64_t>(bytes.size()); offset += blockLength_) {
        setBlock(firstBlock + static_cast<int>(offset / blockLength_), bytes.subdata(offset, blockLength_));
    }
}

Data SimulatedCard::block(int block) const {
    return blocks_.at(static_cast<size_t>(block));
}

// Both keys must be 6 bytes long; a shorter key A would shift the access bytes and key B out of
// place.
void SimulatedCard::setSectorKeys(int sector, const Data& keyA, const Data& keyB) {
    setBlock(trailerOf(sector), keyA + simulated_card_detail::transportAccessBits + keyB);
}

bool SimulatedCard::authenticate(int sector, AuthKeyType keyType, const Data& key) {
    // Counts every attempt, refused ones included.
    ++authenticationCount_;
    // The range tests come first because the trailer is then indexed without a check. A refusal
    // here closes just the named sector, while a wrong key further down closes all of them.
    if (!isMifareClassic_ || sector < 0 || trailerOf(sector) >= blockCount() || faults.refusedKeys.contains(key) ||
        key.size() != simulated_card_detail::keyLength) {
        openSectors_.erase(sector);
        return false;
    }
    const Data& trailer = blocks_[static_cast<size_t>(trailerOf(sector))];
    // A key type other than A or B leaves the expected key empty, which never equals a 6-byte key,
    // so it is refused.
    const Data expected = keyType == AuthKeyType::mifareKeyA ? trailer.subdata(0, 6)
                          : keyType == AuthKeyType::mifareKeyB ? trailer.subdata(10, 6)
                                                               : Data();
    // A refused key closes the sector, as on a real card.
    if (expected != key) {
        openSectors_.clear();
        return false;
    }
    openSectors_.insert(sector);
    // Keeps which key last opened the sector; writeBlock needs it for sectors that only key B may
    // write.
    if (keyType == AuthKeyType::mifareKeyB) {
        openedWithKeyB_.insert(sector);
    } else {
        openedWithKeyB_.erase(sector);
    }
    return true;
}

void SimulatedCard::reselect() {
    ++reselectCount_;
    // The key B record can stay: mayAccess refuses a closed sector first, and the next successful
    // authentication sets the record anew.
    openSectors_.clear();
}

bool SimulatedCard::mayAccess(int block) const {
    // The range is tested first, so sectorOf only sees blocks that exist. Plain memory cards pass
    // without an open sector.
    return block >= 0 && block < blockCount() && (!isMifareClassic_ || openSectors_.contains(sectorOf(block)));
}

std::optional<Data> SimulatedCard::readBlock(int block) {
    if (!mayAccess(block) || faults.failingBlock == block || faults.unreadableBlock == block) {
        return std::nullopt;
    }
    // Works on a copy, so blanking key A or shortening the answer leaves the stored block intact.
    Data bytes = blocks_[static_cast<size_t>(block)];
    if (isMifareClassic_ && mifare_classic::isTrailer(block)) {
        // Key A never reads back.
        for (size_t i = 0; i < simulated_card_detail::keyLength; ++i) {
            bytes[i] = 0x00;
        }
    }
    if (faults.shortBlock == block) {
        bytes = bytes.subdata(0, static_cast<int64_t>(bytes.size()) - 1);
    }
    return bytes;
}

bool SimulatedCard::writeBlock(int block, const Data& bytes) {
    // Unlike setBlock, this demands exactly one full block and refuses block 0 of a MIFARE Classic
    // card.
    if (!mayAccess(block) || bytes.size() != static_cast<size_t>(blockLength_) || (isMifareClassic_ && block == 0) ||
        faults.unwritableBlock == block || faults.failingBlock == block) {
        return false;
    }
    // An open sector is not enough here: one last opened with key A can be read but not written.
    if (isMifareClassic_ && keyBWriteSectors.contains(sectorOf(block)) && !openedWithKeyB_.contains(sectorOf(block))) {
        return false;
    }
    if (oneTimeProgrammableBlock == block) {
        Data merged = blocks_[static_cast<size_t>(block)];
        for (size_t i = 0; i < merged.size(); ++i) {
            // Bits can be set but not cleared: 0x10 written with 0x02 becomes 0x12, and writing
            // zeros succeeds without changing anything.
            merged[i] |= bytes[i];
        }
        blocks_[static_cast<size_t>(block)] = merged;
        return true;
    }
    blocks_[static_cast<size_t>(block)] = bytes;
    return true;
}

}  // namespace tovo::peers
