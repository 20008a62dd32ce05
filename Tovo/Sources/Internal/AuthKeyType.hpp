#pragma once

#include <cstdint>
#include <optional>

namespace tovo {

// Key types of the readers' authenticate commands; the raw values are the
// command codes.
enum class AuthKeyType : int64_t {
    picoPassDebitKey = 0,
    picoPassCreditKey = 1,
    mifareKeyA = 0x60,
    mifareKeyB = 0x61,
};

constexpr std::optional<AuthKeyType> authKeyType(int64_t rawValue) {
    switch (rawValue) {
    case 0:
    case 1:
    case 0x60:
    case 0x61:
        return static_cast<AuthKeyType>(rawValue);
    default:
        return std::nullopt;
    }
}

}  // namespace tovo
