/*
 * Converts a key kind to "a" or "b" and back; the match is exact, so "A" or "ab" gives no kind.
 */
#pragma once

#include <optional>
#include <string_view>

namespace tovo {

// Which configured key a length error concerns.
enum class MifareClassicKeyKind { a, b };

constexpr std::string_view rawValue(MifareClassicKeyKind kind) {
    return kind == MifareClassicKeyKind::a ? "a" : "b";
}

constexpr std::optional<MifareClassicKeyKind> mifareClassicKeyKind(std::string_view rawValue) {
    if (rawValue == "a") return MifareClassicKeyKind::a;
    if (rawValue == "b") return MifareClassicKeyKind::b;
    return std::nullopt;
}

}  // namespace tovo
