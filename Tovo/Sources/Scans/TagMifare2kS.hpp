#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// A MIFARE Plus S 2K card: the base tag's behaviour under its own type.
class TagMifare2kS : public Tag {
public:
    explicit TagMifare2kS(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::mifarePlusS2K, reader) {}

    static std::shared_ptr<TagMifare2kS> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagMifare2kS>(reader);
    }
};

}  // namespace tovo
