#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

#include <cstdint>

namespace tovo::kn2 {

// A MIFARE DESFire card.
class TagDesfire : public Tag {
public:
    using Tag::Tag;

    int64_t softwareMajorVersion = 0;
    int64_t storageSize = 0;
};

}  // namespace tovo::kn2
