#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include <cstdint>
#include <optional>

namespace tovo::kn2 {

// A MIFARE Ultralight, Ultralight C or NTAG216 card, told apart by its
// capability container; memory in 4-byte pages with one-byte numbers, four
// pages per read.
class TagMifareUltra : public Tag {
public:
    using Tag::Tag;
    using Tag::readUserdata;
    using PagesCompletion = std::function<void(platform::Result<platform::Data>)>;

    static constexpr uint8_t firstDataPage = 4;
    static constexpr int64_t lastPage = 255;

    // Reads the user pages from page 4 on; both kinds of read end after a
    // complete NDEF message TLV.
    void readUserdata(bool parseNdef, Completion complete) override;
    // Writes the message TLV from page 4, without a capability container.
    void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) override;

    // Writability, kind and size from the 16 bytes of pages 2 to 5.
    virtual void parseTagDataInfo(const platform::Data& blocks);
    // One page per `chunkLength` bytes from `page` on, the last padded.
    virtual void write(const platform::Data& data, uint8_t page, Completion complete);
    // Four pages per command from `page` until `pageCount` pages are read,
    // the card refuses a page or the last page is read; with parseNdef also
    // until the bytes hold a complete NDEF message TLV.
    void read(uint8_t page, std::optional<uint8_t> pageCount, bool parseNdef, PagesCompletion complete);

    // Both static lock bytes are zero.
    bool isWritable = false;
    // Bytes of the NDEF data area the capability container gives; none
    // before one was read.
    std::optional<int64_t> dataAreaLength;

private:
    void readPages(int64_t page, std::optional<int64_t> pageCount, bool parseNdef, platform::Data accumulated,
                   PagesCompletion complete);
    // Pages 2 to 5 read and parsed; fails with "Nothing to write".
    void readTagDataInfo(Completion complete);
    // The room for a message TLV from page 4: below totalBlocks pages, within
    // the data area, and no page past the last.
    bool hasRoomFor(const platform::Data& tlv) const;
};

}  // namespace tovo::kn2
