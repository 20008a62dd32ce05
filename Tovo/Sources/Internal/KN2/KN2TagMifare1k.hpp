#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"
#include "Tovo/Sources/Internal/MifareClassicReader.hpp"

#include <memory>

namespace tovo::kn2 {

// An ISO 14443A card that is neither Ultralight/NTAG nor DESFire, read as a
// MIFARE Classic 1K with the reader's keys and block choice.
class TagMifare1k : public Tag {
public:
    using Tag::Tag;
    using Tag::readUserdata;

    // The selected blocks as hex user data; offset and length play no part.
    // NDEF is not read from these cards.
    void readUserdata(bool parseNdef, int64_t offset, int64_t length, Completion complete) override;

    // The read engine's operations as the reader's commands: login,
    // searchTag to reselect, block read. Each fails with deviceNotConnected
    // once the reader is gone.
    static MifareClassicReader::Operations readerOperations(const std::weak_ptr<KarvoKN2Device>& reader);
};

}  // namespace tovo::kn2
