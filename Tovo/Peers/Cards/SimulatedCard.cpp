#include "Tovo/Peers/Cards/SimulatedCard.hpp"

namespace tovo::peers {

using platform::Data;

namespace simulated_card_detail {
namespace {

constexpr size_t keyLength = 6;
// Access bits of a sector that lets either key read and write its data.
const Data transportAccessBits{0xFF, 0x07, 0x80, 0x69};
const Data transportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace
}  // namespace simulated_card_detail

SimulatedCard::SimulatedCard(Data uid, int blockCount, int blockLength, bool isMifareClassic)
    : uid_(std::move(uid)), blockLength_(blockLength), isMifareClassic_(isMifareClassic),
      blocks_(static_cast<size_t>(blockCount), Data(std::vector<uint8_t>(static_cast<size_t>(blockLength), 0x00))) {}

std::shared_ptr<SimulatedCard> SimulatedCard::mifareClassic1k(Data uid) {
    auto card = std::make_shared<SimulatedCard>(uid, 64, 16, true);
    Data manufacturer = uid;
    manufacturer.append(Data(std::vector<uint8_t>(16 - std::min<size_t>(uid.size(), 16), 0x00)));
    card->blocks_[0] = manufacturer.subdata(0, 16);
    for (int sector = 0; sector < 16; ++sector) {
        card->setSectorKeys(sector, simulated_card_detail::transportKey, simulated_card_detail::transportKey);
    }
    return card;
}

std::shared_ptr<SimulatedCard> SimulatedCard::memory(Data uid, int blockCount, int blockLength) {
    return std::make_shared<SimulatedCard>(std::move(uid), blockCount, blockLength, false);
}

void SimulatedCard::setBlock(int block, const Data& bytes) {
    Data padded = bytes.subdata(0, blockLength_);
    padded.append(Data(std::vector<uint8_t>(static_cast<size_t>(blockLength_) - padded.size(), 0x00)));
    blocks_.at(static_cast<size_t>(block)) = padded;
}

Data SimulatedCard::block(int block) const {
    return blocks_.at(static_cast<size_t>(block));
}

void SimulatedCard::setSectorKeys(int sector, const Data& keyA, const Data& keyB) {
    setBlock(trailerOf(sector), keyA + simulated_card_detail::transportAccessBits + keyB);
}

bool SimulatedCard::authenticate(int sector, AuthKeyType keyType, const Data& key) {
    ++authenticationCount_;
    if (!isMifareClassic_ || sector < 0 || trailerOf(sector) >= blockCount() || faults.refusedKeys.contains(key) ||
        key.size() != simulated_card_detail::keyLength) {
        openSectors_.erase(sector);
        return false;
    }
    const Data& trailer = blocks_[static_cast<size_t>(trailerOf(sector))];
    const Data expected = keyType == AuthKeyType::mifareKeyA ? trailer.subdata(0, 6)
                          : keyType == AuthKeyType::mifareKeyB ? trailer.subdata(10, 6)
                                                               : Data();
    // A refused key closes the sector, as on a real card.
    if (expected != key) {
        openSectors_.clear();
        return false;
    }
    openSectors_.insert(sector);
    return true;
}

void SimulatedCard::reselect() {
    ++reselectCount_;
    openSectors_.clear();
}

bool SimulatedCard::mayAccess(int block) const {
    return block >= 0 && block < blockCount() && (!isMifareClassic_ || openSectors_.contains(sectorOf(block)));
}

std::optional<Data> SimulatedCard::readBlock(int block) {
    if (!mayAccess(block)) {
        return std::nullopt;
    }
    Data bytes = blocks_[static_cast<size_t>(block)];
    if (isMifareClassic_ && block % 4 == 3) {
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
    if (!mayAccess(block) || bytes.size() != static_cast<size_t>(blockLength_) || (isMifareClassic_ && block == 0)) {
        return false;
    }
    blocks_[static_cast<size_t>(block)] = bytes;
    return true;
}

}  // namespace tovo::peers
