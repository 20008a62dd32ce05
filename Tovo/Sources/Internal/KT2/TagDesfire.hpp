#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// A DESFire card on the KT2 reader, read in 16-byte blocks below block 64
// with every fourth block skipped.
class TagDesfire : public Tag {
public:
    explicit TagDesfire(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::mifareDesfire, reader) {
        blockLen = 16;
        readBufferOffset = 1;
        writeBufferOffset = 1;
    }

    static std::shared_ptr<TagDesfire> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagDesfire>(reader);
    }

    bool needsAuthentication() const override { return false; }
    int blocksPerSector() const override { return 4; }
    std::optional<int> getNextUserMemoryBlock(int currentBlock) override;
    void setWriteDataParams(const platform::Data& data, int offset) override;
};

}  // namespace tovo
