#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

namespace tovo::kn2 {

// An ISO 14443A card that is neither Ultralight/NTAG nor DESFire, read as a
// MIFARE Classic 1K.
class TagMifare1k : public Tag {
public:
    using Tag::Tag;
};

}  // namespace tovo::kn2
