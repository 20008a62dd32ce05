/*
 * Turns numbers into built-in keys and looks up a key's name and bytes. Both tables are indexed by
 * the enum value, so their order must follow the enumerators.
 */
#include "Tovo/Sources/Internal/MifareKey.hpp"

#include <array>

namespace tovo {

std::optional<MifareKey> mifareKey(int64_t rawValue) {
    // Accepts 0 to 2; a new last key needs this bound and both tables extended.
    if (rawValue < 0 || rawValue > static_cast<int64_t>(MifareKey::nfcForum)) {
        return std::nullopt;
    }
    return static_cast<MifareKey>(rawValue);
}

std::string_view keyName(MifareKey key) {
    static constexpr std::array<std::string_view, 3> names{"default", "applicationDirectory", "nfcForum"};
    return names[static_cast<size_t>(key)];
}

const platform::Data& keyData(MifareKey key) {
    static const std::array<platform::Data, 3> keys{
        platform::Data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        platform::Data{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
        platform::Data{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7},
    };
    return keys[static_cast<size_t>(key)];
}

}  // namespace tovo
