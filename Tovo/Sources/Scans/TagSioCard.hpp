#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// An iCLASS Seos card: the base tag's behaviour under its own type.
class TagSioCard : public Tag {
public:
    explicit TagSioCard(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::iClassSeos, reader) {}

    static std::shared_ptr<TagSioCard> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagSioCard>(reader);
    }
};

}  // namespace tovo
