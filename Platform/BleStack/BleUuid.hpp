#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A Bluetooth UUID. 16- and 32-bit UUIDs are stored in their 128-bit form on
// the Bluetooth base UUID, so 180D and 0000180D-0000-1000-8000-00805F9B34FB
// are the same value; the text form takes the short form back where it can.
// The same type serves as a peripheral identifier.
class BleUuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    constexpr BleUuid() = default;
    explicit constexpr BleUuid(const Bytes& bytes) : bytes_(bytes) {}

    // 4 or 8 hex digits (a UUID on the base UUID) or the 36-character form,
    // either case; absent for anything else.
    static std::optional<BleUuid> fromString(std::string_view text);
    // Only the 36-character form: what a peripheral identifier must look like.
    static std::optional<BleUuid> fromFullString(std::string_view text);
    static BleUuid from16(uint16_t value);
    static BleUuid from32(uint32_t value);
    // A random (version 4) UUID.
    static BleUuid random();

    const Bytes& bytes() const { return bytes_; }
    // Upper case; "180D" for a 16-bit UUID, "12345678" for a 32-bit one, the
    // 36-character form otherwise.
    std::string uuidString() const;
    // Always the 36-character upper-case form.
    std::string fullString() const;
    // 2, 4 or 16.
    size_t shortLength() const;

    friend constexpr bool operator==(const BleUuid&, const BleUuid&) = default;
    friend constexpr auto operator<=>(const BleUuid&, const BleUuid&) = default;

private:
    Bytes bytes_{};
};

} // namespace platform

template <>
struct std::hash<platform::BleUuid> {
    size_t operator()(const platform::BleUuid& uuid) const noexcept;
};
