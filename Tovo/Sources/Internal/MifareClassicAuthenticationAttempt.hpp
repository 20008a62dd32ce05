#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"

namespace tovo {

// One key to try on a sector.
struct MifareClassicAuthenticationAttempt {
    AuthKeyType keyType = AuthKeyType::mifareKeyA;
    platform::Data key;

    friend bool operator==(const MifareClassicAuthenticationAttempt&,
                           const MifareClassicAuthenticationAttempt&) = default;
};

}  // namespace tovo
