#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// Where the card number (PAC) lies in an access-control credential of a
// given bit count: `length` bits from bit `startBit`, bit 0 being the most
// significant bit of the first byte.
class PacsProfile {
public:
    PacsProfile(int format, int startBit, int length) : format_(format), startBit_(startBit), length_(length) {}

    int format() const { return format_; }
    int startBit() const { return startBit_; }
    int length() const { return length_; }

    std::string description() const;
    std::string details() const;

    // The PAC as upper-case hex; none when the data is shorter than the window.
    std::optional<std::string> getPac(const platform::Data& data) const;

    // Keyed form with "format", "startBit" and "length".
    platform::Value encode() const;
    static std::expected<PacsProfile, platform::Error> decode(const platform::Value& value);

    // A new list of the ten built-in profiles on every call.
    static std::vector<PacsProfile> defaults();

    // The PAC of `data` by the first profile whose format is `bitCount`.
    // Throws the TovoError (as platform::Error) when no profile matches or the
    // matching one does not fit the data.
    static std::string apply(const std::vector<PacsProfile>& profiles, const platform::Data& data, int bitCount);

    // Groups of four binary digits as hex digits, padded with zeros in front
    // to whole groups; a group with another character gives nothing.
    static std::string hexString(std::string_view binary);

    friend bool operator==(const PacsProfile&, const PacsProfile&) = default;

private:
    int format_;
    int startBit_;
    int length_;
};

}  // namespace tovo
