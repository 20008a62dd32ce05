/*
 * Cuts a card number out of a credential's bits and writes it as hex. apply() picks the profile by
 * bit count, getPac() turns the data into a string of binary digits and takes the window, and
 * hexString() converts that window. getPac() reports data that is too short by returning none,
 * which apply() turns into an exception. encode() and decode() carry a profile through its keyed
 * form.
 */
#include "Tovo/Sources/Scans/PacsProfile.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/DecodingError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <climits>

namespace tovo {

std::string PacsProfile::description() const {
    return "PACS " + std::to_string(format_) + "-bit";
}

std::string PacsProfile::details() const {
    return "Start bit: " + std::to_string(startBit_) + ", Bit count: " + std::to_string(length_);
}

std::optional<std::string> PacsProfile::getPac(const platform::Data& data) const {
    std::string binary;
    binary.reserve(data.size() * 8);
    for (const auto& bits : data.bitStrings()) {
        binary += bits;
    }
    const auto count = static_cast<int64_t>(binary.size());
    // The sum is taken in 64 bits so that large settings cannot overflow int. A window from bit 9
    // with 16 bits needs at least 25 digits.
    if (count < int64_t{startBit_} + length_) {
        log("[tovo] pac not found: binary.count=" + std::to_string(count) + ", startBit=" + std::to_string(startBit_) +
            ", length=" + std::to_string(length_));
        return std::nullopt;
    }
    return hexString(carrowin::substring(binary, startBit_, length_));
}

platform::Value PacsProfile::encode() const {
    return platform::Value::Dictionary{{"format", format_}, {"startBit", startBit_}, {"length", length_}};
}

std::expected<PacsProfile, platform::Error> PacsProfile::decode(const platform::Value& value) {
    const auto* dictionary = value.dictionary();
    if (!dictionary) {
        return std::unexpected(DecodingError::typeMismatch("Expected to decode Dictionary but found another value."));
    }
    int fields[3] = {};
    int index = 0;
    // The key order must match the constructor's parameters, since the values are stored by
    // position. The first key that fails decides the error.
    for (const std::string_view key : {"format", "startBit", "length"}) {
        const auto* field = value.find(key);
        if (!field) {
            return std::unexpected(DecodingError::keyNotFound(key));
        }
        const auto number = field->type() == platform::Value::Type::integer ? field->asInt() : std::nullopt;
        // The range is checked before the value is narrowed to int.
        if (!number || *number < INT32_MIN || *number > INT32_MAX) {
            return std::unexpected(DecodingError::typeMismatch("Expected to decode Int but found another value."));
        }
        fields[index++] = static_cast<int>(*number);
    }
    return PacsProfile(fields[0], fields[1], fields[2]);
}

std::vector<PacsProfile> PacsProfile::defaults() {
    // Each row is bit count, start bit and length. Three rows share 37 bits; apply() takes the
    // first match, so with this order it uses start bit 1 and 24 bits.
    return {{26, 9, 16},  {32, 16, 16}, {33, 8, 21},  {35, 14, 20}, {36, 7, 20},
            {37, 1, 24},  {37, 13, 23}, {37, 12, 24}, {40, 16, 16}, {56, 33, 22}};
}

std::string PacsProfile::apply(const std::vector<PacsProfile>& profiles, const platform::Data& data, int bitCount) {
    const auto match = std::ranges::find(profiles, bitCount, &PacsProfile::format);
    if (match == profiles.end()) {
        const std::string message = "PAC profile for " + std::to_string(bitCount) + "-bit credential not found.";
        log("[tovo] " + message);
        throw TovoError::other(message).error();
    }
    log("[tovo] found profile: " + match->description() + " " + match->details());
    if (auto pac = match->getPac(data)) {
        log("[tovo] pacs = " + *pac);
        return *pac;
    }
    const std::string message =
        "Unable to get PAC data.\nInvalid PAC Profile setting for " + std::to_string(bitCount) + "-bit credential.";
    log("[tovo] " + message);
    throw TovoError::other(message).error();
}

std::string PacsProfile::hexString(std::string_view binary) {
    // The outer remainder keeps whole groups from gaining four extra zeros. "10110" is padded to
    // "00010110" and gives "16"; a 21-bit window gives six digits, leading zeros included.
    std::string padded((4 - binary.size() % 4) % 4, '0');
    padded += binary;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t group = 0; group < padded.size(); group += 4) {
        int value = 0;
        bool valid = true;
        for (size_t i = group; i < group + 4; ++i) {
            if (padded[i] != '0' && padded[i] != '1') {
                valid = false;
                break;
            }
            value = value * 2 + (padded[i] - '0');
        }
        // A group that broke off early is left out, which makes the result shorter. Four valid
        // digits give at most 15, the last index of the digit table.
        if (valid) {
            out.push_back(digits[value]);
        }
    }
    return out;
}

}  // namespace tovo
