#pragma once

#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"

namespace tovo::kn2 {

// An ISO 15693 vicinity card.
class TagIso15693 : public Tag {
public:
    using Tag::Tag;
};

}  // namespace tovo::kn2
