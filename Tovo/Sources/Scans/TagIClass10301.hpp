#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// An HID iCLASS credential: read only; its blocks arrive least significant
// byte first and are stored the other way round.
class TagIClass10301 : public Tag {
public:
    explicit TagIClass10301(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::hidIClass, reader) {}

    static std::shared_ptr<TagIClass10301> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagIClass10301>(reader);
    }

    bool supportsWriting() const override { return false; }
    void appendData(const platform::Data& data, int at) override;
};

}  // namespace tovo
