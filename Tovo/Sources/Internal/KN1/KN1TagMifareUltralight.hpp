#pragma once

#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"

#include <memory>

namespace tovo {

// The Type 2 tag on the KN1 reader, whose read answers four pages at once.
class KN1TagMifareUltralight : public TagMifareUltralight {
public:
    using TagMifareUltralight::TagMifareUltralight;

    static std::shared_ptr<KN1TagMifareUltralight> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<KN1TagMifareUltralight>(reader);
    }

    std::optional<int> getNextUserMemoryBlock(int currentBlock) override;
};

}  // namespace tovo
