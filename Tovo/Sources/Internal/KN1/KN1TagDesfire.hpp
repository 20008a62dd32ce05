#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tovo {

// A DESFire card on the KN1 reader: its NDEF file (a two-byte length, then
// the message) read 8 bytes at a time; block numbers are byte offsets into
// the file. The bytes read become an NDEF message TLV.
class KN1TagDesfire : public Tag {
public:
    explicit KN1TagDesfire(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::mifareDesfire, reader) {}

    static std::shared_ptr<KN1TagDesfire> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<KN1TagDesfire>(reader);
    }

    bool needsAuthentication() const override { return false; }
    int blocksPerSector() const override { return 4; }
    std::optional<int> getNextUserMemoryBlock(int currentBlock) override;
    void setWriteDataParams(const platform::Data& data, int offset) override;
    void appendData(const platform::Data& data, int at) override;

    // Parameters of the module's read command: file 2, the offset and the
    // length 8, each as 3 bytes least significant first.
    static platform::Data readRecordCommandData(int64_t offset);
    // The text of a DESFire status byte.
    static std::string statusText(uint8_t code);
};

}  // namespace tovo
