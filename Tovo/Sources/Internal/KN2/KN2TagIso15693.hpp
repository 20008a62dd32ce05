#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include <cstdint>

namespace tovo::kn2 {

// An ISO 15693 vicinity card, read and written block by block from block 0.
class TagIso15693 : public Tag {
public:
    using Tag::Tag;
    using Tag::readUserdata;

    // A read that gets this many blocks ends there as if the card had
    // refused the next one: a card that never refuses cannot hold it forever.
    static constexpr int64_t maximumBlockCount = 2048;
    // What a blank card gets in block 0 before its first NDEF message: the
    // NFC Forum Type 5 magic, version 1.0 with free access, 112 bytes of
    // data area, multiple-block read.
    static const platform::Data& capabilityContainer();

    // Reads until the card refuses a block or, for NDEF, until the message
    // TLV is complete.
    void readUserdata(bool parseNdef, Completion complete) override;
    // Formats a blank card on the way.
    void write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) override;
    // One block per `chunkLength` bytes from block `at` on, the last padded.
    void write(const platform::Data& data, int64_t at, Completion complete);

private:
    void readBlocks(int64_t block, platform::Data accumulated, bool parseNdef, Completion complete);
};

}  // namespace tovo::kn2
