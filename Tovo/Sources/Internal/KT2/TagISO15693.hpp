#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// A vicinity card (NFC Forum Type 5) in 4-byte blocks from block 0, where a
// formatted card keeps its capability container and then the NDEF TLV. No
// tag-info blocks are read first.
class TagISO15693 : public Tag {
public:
    explicit TagISO15693(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::iso15693, reader) {}

    static std::shared_ptr<TagISO15693> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagISO15693>(reader);
    }

    void appendData(const platform::Data& data, int at) override;
    void setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset) override;
    void setReadDataParams(int size) override;
    void setWriteDataParams(const platform::Data& data, int offset) override;
    void setReadDataWithoutTagInfoParams() override;
    void setReadNdefWithoutTagInfoParams() override;

    // NDEF magic, version 1.0 read/write, 0x0E × 8 = 112 data bytes.
    const platform::Data capabilityContainer{0xE1, 0x40, 0x0E, 0x01};
    // The NDEF area the container above declares.
    static constexpr size_t ndefCapacity = 0x0E * 8;
};

}  // namespace tovo
