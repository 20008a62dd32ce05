#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

namespace tovo::kn2 {

// A MIFARE Ultralight, Ultralight C or NTAG card.
class TagMifareUltra : public Tag {
public:
    using Tag::Tag;

    bool isWritable = false;
};

}  // namespace tovo::kn2
