#pragma once

#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"

#include <memory>

namespace tovo {

// A MIFARE Classic 4K card, read and written as the 1K within its first 64
// blocks.
class TagMifare4k : public TagMifare1k {
public:
    explicit TagMifare4k(const std::shared_ptr<TagReaderDevice>& reader) : TagMifare1k(reader, TagType::mifareClassic4k) {
        blockNumber = 256;
    }

    static std::shared_ptr<TagMifare4k> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagMifare4k>(reader);
    }
};

}  // namespace tovo
