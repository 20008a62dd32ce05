#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tovo {

// A MIFARE Classic card in 16-byte blocks, four to a sector (sixteen above
// block 127 on a 4K card), the last the sector trailer. Sector 0 is read first to learn whether the card carries a
// MIFARE application directory (MAD1); an NDEF message on a card without one
// is written as a whole-card image with the directory and NFC Forum trailers.
class TagMifare1k : public Tag {
public:
    class MifareSector {
    public:
        MifareSector(int sectorIndex, std::optional<platform::Data> trailer, std::optional<platform::Data> block)
            : trailer(std::move(trailer)), sectorIndex(sectorIndex) {
            if (block) {
                blocks.push_back(std::move(*block));
            }
        }
        std::vector<platform::Data> blocks;
        std::optional<platform::Data> trailer;
        int sectorIndex;
    };

    // Byte positions of the MAD1 fields in blocks 1 to 3 as read.
    struct MAD1 {
        static constexpr int crc = 0;
        static constexpr int info = 1;
        static constexpr int aidsFirst = 2;
        static constexpr int aidsLast = 31;
        static constexpr int accessBitsFirst = 38;
        static constexpr int gbp = 41;
    };

    explicit TagMifare1k(const std::shared_ptr<TagReaderDevice>& reader, TagType tagType = TagType::mifareClassic1k);

    static std::shared_ptr<TagMifare1k> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagMifare1k>(reader);
    }

    bool needsAuthentication() const override { return true; }
    int blocksPerSector() const override { return 4; }
    // The 16-block sectors above block 127 count too (4K cards).
    int sectorOf(int block) const override;
    int firstBlockOf(int sector) const override;
    std::optional<int> getNextUserMemoryBlock(int currentBlock) override;
    std::optional<int> getNextUserMemoryBlockToWrite(int currentBlock) override;
    void appendData(const platform::Data& data, int at) override;
    void clearReadBuffer() override;
    platform::Data readBufferContents() const override;
    void setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset) override;
    void setReadDataParams(int size) override;
    void setWriteDataParams(const platform::Data& data, int offset) override;
    void setWriteDataAfterGetTagInfoParams() override;
    void setReadDataWithoutTagInfoParams() override;
    void setReadNdefWithoutTagInfoParams() override;
    void parseTagDataInfo(const platform::Data& blocks) override;

    // Replaces the write buffer with blocks 1 to 63 of an NDEF card: the MAD1
    // sector, then sectors 1 to 15 holding the TLV (none: the write buffer).
    void buildNdefCardImage(const std::optional<platform::Data>& tlv);

    std::vector<MifareSector> memory;
    bool isCardUsesMAD1 = false;
    // The bytes the running read asks for (none: read on to blockNumber).
    // User memory is the card's data blocks in order, trailers left out: from
    // block 4 on a card with a MAD1, from block 1 on one without.
    std::optional<int> readSize;

    // The data bytes of sectors 1 to 15.
    static constexpr int ndefImageCapacity = 15 * 3 * 16;

private:
    void selectTagInfoBlocks() { setReadTagInfoDataParams(1, 4); }
    bool resultHoldsTrailers() const { return isWaitingReadData || isWaitingWriteData || isWaitingWriteNDEFData; }
    // The end (exclusive) of the data read that completes readSize, with the
    // data blocks of sector 0 already in memory counted.
    int dataReadEnd();
};

}  // namespace tovo
