#pragma once

#include "Tovo/Sources/Scans/Tag.hpp"

#include <memory>

namespace tovo {

// A 125 kHz HID Prox credential: read only; its blocks arrive least
// significant byte first and are stored the other way round.
class TagHidProx : public Tag {
public:
    explicit TagHidProx(const std::shared_ptr<TagReaderDevice>& reader) : Tag(TagType::hidProx, reader) {}

    static std::shared_ptr<TagHidProx> create(const std::shared_ptr<TagReaderDevice>& reader) {
        return std::make_shared<TagHidProx>(reader);
    }

    bool supportsWriting() const override { return false; }
    void appendData(const platform::Data& data, int at) override;
};

}  // namespace tovo
