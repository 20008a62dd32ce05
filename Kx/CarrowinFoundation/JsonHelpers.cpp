/*
 * Turns bytes into Base64 and back, maps Apple model identifiers to marketing names, and gives
 * buffers and dates their JSON form. Encoder and decoder share one 64-character table, so a
 * character's position in it is its six-bit value in both directions. Strict and blank-skipping
 * decoding run through one helper and differ only in a flag. The JSON functions sit in the
 * platform namespace beside their types, where nlohmann's argument-dependent lookup finds them.
 * They report bad input by throwing, which the decode template in the header catches and turns
 * into an absent result.
 */
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"

#include <array>
#include <unordered_map>
#include <utility>

namespace carrowin {
namespace {

// The order is the code itself: the encoder indexes this text with six-bit values and the decoder
// searches it for a character's position. Moving one character would change both directions alike,
// so data would still round-trip here but no longer match other Base64 software.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Apple TV, HomePod, iPhone, iPod, iPad and Apple Watch, in that order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 196> modelNames = {{
    {"AppleTV1,1", "Apple TV"},
    {"AppleTV2,1", "Apple TV 2"},
    {"AppleTV3,1", "Apple TV 3"},
    {"AppleTV3,2", "Apple TV 3 (2013)"},
    {"AppleTV5,3", "Apple TV 4"},
    {"AppleTV6,2", "Apple TV 4K"},
    {"AppleTV11,1", "Apple TV 4K 2"},
    {"AudioAccessory1,1", "HomePod"},
    {"AudioAccessory1,2", "HomePod"},
    {"AudioAccessory5,1", "HomePod mini"},
    {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4 GSM Rev A"},
    {"iPhone3,3", "iPhone 4 CDMA"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
    {"iPhone5,3", "iPhone 5C (GSM)"},
    {"iPhone5,4", "iPhone 5C (Global)"},
    {"iPhone6,1", "iPhone 5S (GSM)"},
    {"iPhone6,2", "iPhone 5S (Global)"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE (GSM)"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X Global"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,6", "iPhone X GSM"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max Global"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE 2nd Gen"},
    {"iPhone13,1", "iPhone 12 Mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,4", "iPhone 13 Mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,6", "iPhone SE 3rd Gen"},
    {"iPhone14,7", "iPhone 14"},
    {"iPhone14,8", "iPhone 14 Plus"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPhone15,4", "iPhone 15"},
    {"iPhone15,5", "iPhone 15 Plus"},
    {"iPhone16,1", "iPhone 15 Pro"},
    {"iPhone16,2", "iPhone 15 Pro Max"},
    {"iPod1,1", "iPod 1st Gen"},
    {"iPod2,1", "iPod 2nd Gen"},
    {"iPod3,1", "iPod 3rd Gen"},
    {"iPod4,1", "iPod 4th Gen"},
    {"iPod5,1", "iPod 5th Gen"},
    {"iPod7,1", "iPod 6th Gen"},
    {"iPod9,1", "iPod 7th Gen"},
    {"iPad1,1", "iPad"},
    {"iPad1,2", "iPad 3G"},
    {"iPad2,1", "2nd Gen iPad"},
    {"iPad2,2", "2nd Gen iPad GSM"},
    {"iPad2,3", "2nd Gen iPad CDMA"},
    {"iPad2,4", "2nd Gen iPad New Revision"},
    {"iPad3,1", "3rd Gen iPad"},
    {"iPad3,2", "3rd Gen iPad CDMA"},
    {"iPad3,3", "3rd Gen iPad GSM"},
    {"iPad2,5", "iPad mini"},
    {"iPad2,6", "iPad mini GSM+LTE"},
    {"iPad2,7", "iPad mini CDMA+LTE"},
    {"iPad3,4", "4th Gen iPad"},
    {"iPad3,5", "4th Gen iPad GSM+LTE"},
    {"iPad3,6", "4th Gen iPad CDMA+LTE"},
    {"iPad4,1", "iPad Air (WiFi)"},
    {"iPad4,2", "iPad Air (GSM+CDMA)"},
    {"iPad4,3", "1st Gen iPad Air (China)"},
    {"iPad4,4", "iPad mini Retina (WiFi)"},
    {"iPad4,5", "iPad mini Retina (GSM+CDMA)"},
    {"iPad4,6", "iPad mini Retina (China)"},
    {"iPad4,7", "iPad mini 3 (WiFi)"},
    {"iPad4,8", "iPad mini 3 (GSM+CDMA)"},
    {"iPad4,9", "iPad Mini 3 (China)"},
    {"iPad5,1", "iPad mini 4 (WiFi)"},
    {"iPad5,2", "4th Gen iPad mini (WiFi+Cellular)"},
    {"iPad5,3", "iPad Air 2 (WiFi)"},
    {"iPad5,4", "iPad Air 2 (Cellular)"},
    {"iPad6,3", "iPad Pro (9.7 inch, WiFi)"},
    {"iPad6,4", "iPad Pro (9.7 inch, WiFi+LTE)"},
    {"iPad6,7", "iPad Pro (12.9 inch, WiFi)"},
    {"iPad6,8", "iPad Pro (12.9 inch, WiFi+LTE)"},
    {"iPad6,11", "iPad (2017)"},
    {"iPad6,12", "iPad (2017)"},
    {"iPad7,1", "iPad Pro 2nd Gen (WiFi)"},
    {"iPad7,2", "iPad Pro 2nd Gen (WiFi+Cellular)"},
    {"iPad7,3", "iPad Pro 10.5-inch 2nd Gen"},
    {"iPad7,4", "iPad Pro 10.5-inch 2nd Gen"},
    {"iPad7,5", "iPad 6th Gen (WiFi)"},
    {"iPad7,6", "iPad 6th Gen (WiFi+Cellular)"},
    {"iPad7,11", "iPad 7th Gen 10.2-inch (WiFi)"},
    {"iPad7,12", "iPad 7th Gen 10.2-inch (WiFi+Cellular)"},
    {"iPad8,1", "iPad Pro 11 inch (WiFi)"},
    {"iPad8,2", "iPad Pro 11 inch (1TB, WiFi)"},
    {"iPad8,3", "iPad Pro 11 inch (WiFi+Cellular)"},
    {"iPad8,4", "iPad Pro 11 inch (1TB, WiFi+Cellular)"},
    {"iPad8,5", "iPad Pro 12.9 inch 3rd Gen (WiFi)"},
    {"iPad8,6", "iPad Pro 12.9 inch 3rd Gen (1TB, WiFi)"},
    {"iPad8,7", "iPad Pro 12.9 inch 3rd Gen (WiFi+Cellular)"},
    {"iPad8,8", "iPad Pro 12.9 inch 3rd Gen (1TB, WiFi+Cellular)"},
    {"iPad8,9", "iPad Pro 11 inch 4th Gen (WiFi)"},
    {"iPad8,10", "iPad Pro 11 inch 4th Gen (WiFi+Cellular)"},
    {"iPad8,11", "iPad Pro 12.9 inch 4th Gen (WiFi)"},
    {"iPad8,12", "iPad Pro 12.9 inch 4th Gen (WiFi+Cellular)"},
    {"iPad11,1", "iPad mini 5th Gen (WiFi)"},
    {"iPad11,2", "iPad mini 5th Gen"},
    {"iPad11,3", "iPad Air 3rd Gen (WiFi)"},
    {"iPad11,4", "iPad Air 3rd Gen"},
    {"iPad11,6", "iPad 8th Gen (WiFi)"},
    {"iPad11,7", "iPad 8th Gen (WiFi+Cellular)"},
    {"iPad12,1", "iPad 9th Gen (WiFi)"},
    {"iPad12,2", "iPad 9th Gen (WiFi+Cellular)"},
    {"iPad14,1", "iPad mini 6th Gen (WiFi)"},
    {"iPad14,2", "iPad mini 6th Gen (WiFi+Cellular)"},
    {"iPad13,1", "iPad Air 4th Gen (WiFi)"},
    {"iPad13,2", "iPad Air 4th Gen (WiFi+Cellular)"},
    {"iPad13,4", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,5", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,6", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,7", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,8", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,9", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,10", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,11", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,16", "iPad Air 5th Gen (WiFi)"},
    {"iPad13,17", "iPad Air 5th Gen (WiFi+Cellular)"},
    {"iPad13,18", "iPad 10th Gen"},
    {"iPad13,19", "iPad 10th Gen"},
    {"iPad14,3", "iPad Pro 11 inch 4th Gen"},
    {"iPad14,4", "iPad Pro 11 inch 4th Gen"},
    {"iPad14,5", "iPad Pro 12.9 inch 6th Gen"},
    {"iPad14,6", "iPad Pro 12.9 inch 6th Gen"},
    {"Watch1,1", "Apple Watch 38mm case"},
    {"Watch1,2", "Apple Watch 42mm case"},
    {"Watch2,6", "Apple Watch Series 1 38mm case"},
    {"Watch2,7", "Apple Watch Series 1 42mm case"},
    {"Watch2,3", "Apple Watch Series 2 38mm case"},
    {"Watch2,4", "Apple Watch Series 2 42mm case"},
    {"Watch3,1", "Apple Watch Series 3 38mm case (GPS+Cellular)"},
    {"Watch3,2", "Apple Watch Series 3 42mm case (GPS+Cellular)"},
    {"Watch3,3", "Apple Watch Series 3 38mm case (GPS)"},
    {"Watch3,4", "Apple Watch Series 3 42mm case (GPS)"},
    {"Watch4,1", "Apple Watch Series 4 40mm case (GPS)"},
    {"Watch4,2", "Apple Watch Series 4 44mm case (GPS)"},
    {"Watch4,3", "Apple Watch Series 4 40mm case (GPS+Cellular)"},
    {"Watch4,4", "Apple Watch Series 4 44mm case (GPS+Cellular)"},
    {"Watch5,1", "Apple Watch Series 5 40mm case (GPS)"},
    {"Watch5,2", "Apple Watch Series 5 44mm case (GPS)"},
    {"Watch5,3", "Apple Watch Series 5 40mm case (GPS+Cellular)"},
    {"Watch5,4", "Apple Watch Series 5 44mm case (GPS+Cellular)"},
    {"Watch5,9", "Apple Watch SE 40mm case (GPS)"},
    {"Watch5,10", "Apple Watch SE 44mm case (GPS)"},
    {"Watch5,11", "Apple Watch SE 40mm case (GPS+Cellular)"},
    {"Watch5,12", "Apple Watch SE 44mm case (GPS+Cellular)"},
    {"Watch6,1", "Apple Watch Series 6 40mm case (GPS)"},
    {"Watch6,2", "Apple Watch Series 6 44mm case (GPS)"},
    {"Watch6,3", "Apple Watch Series 6 40mm case (GPS+Cellular)"},
    {"Watch6,4", "Apple Watch Series 6 44mm case (GPS+Cellular)"},
    {"Watch6,6", "Apple Watch Series 7 41mm case (GPS)"},
    {"Watch6,7", "Apple Watch Series 7 45mm case (GPS)"},
    {"Watch6,8", "Apple Watch Series 7 41mm case (GPS+Cellular)"},
    {"Watch6,9", "Apple Watch Series 7 45mm case (GPS+Cellular)"},
    {"Watch6,10", "Apple Watch SE 40mm case (GPS)"},
    {"Watch6,11", "Apple Watch SE 44mm case (GPS)"},
    {"Watch6,12", "Apple Watch SE 40mm case (GPS+Cellular)"},
    {"Watch6,13", "Apple Watch SE 44mm case (GPS+Cellular)"},
    {"Watch6,14", "Apple Watch Series 8 41mm case (GPS)"},
    {"Watch6,15", "Apple Watch Series 8 45mm case (GPS)"},
    {"Watch6,16", "Apple Watch Series 8 41mm case (GPS+Cellular)"},
    {"Watch6,17", "Apple Watch Series 8 45mm case (GPS+Cellular)"},
    {"Watch6,18", "Apple Watch Ultra"},
    {"Watch7,1", "Apple Watch Series 9 41mm case (GPS)"},
    {"Watch7,2", "Apple Watch Series 9 45mm case (GPS)"},
    {"Watch7,3", "Apple Watch Series 9 41mm case (GPS+Cellular)"},
    {"Watch7,4", "Apple Watch Series 9 45mm case (GPS+Cellular)"},
    {"Watch7,5", "Apple Watch Ultra 2"},
}};

} // namespace

// Works in groups of three bytes, 24 bits, each written as four characters of six bits. "Man" is
// 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu". One or two bytes left at the end
// are filled with zero bits and marked with "=". Any byte value is accepted, so the input need not
// be text.
std::string base64(std::string_view bytes) {
    std::string result;
    // Rounds up to whole groups, so the buffer is sized exactly: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters, and 0 bytes give 0.
    result.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The condition adds to i rather than subtracting from the size, which is unsigned and would
    // wrap round for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each char goes through uint8_t first. Where char is signed, a byte such as 0xFF would
        // otherwise widen to a negative number and its sign bits would overwrite the neighbouring
        // bytes.
        const uint32_t triple = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<uint8_t>(bytes[i + 2]);
        result.push_back(alphabet[(triple >> 18) & 0x3F]);
        result.push_back(alphabet[(triple >> 12) & 0x3F]);
        result.push_back(alphabet[(triple >> 6) & 0x3F]);
        result.push_back(alphabet[triple & 0x3F]);
    }
    // Since the loop took every whole group, this is 0, 1 or 2.
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The leftover bytes take the same high places as in a full group, so the same shifts
        // apply and the unfilled low bits are zero.
        uint32_t triple = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) {
            triple |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        result.push_back(alphabet[(triple >> 18) & 0x3F]);
        result.push_back(alphabet[(triple >> 12) & 0x3F]);
        // Two bytes fill 16 bits and need three characters; one byte needs only two. "Ma" gives
        // "TWE=" and "M" gives "TQ==".
        result.push_back(rest == 2 ? alphabet[(triple >> 6) & 0x3F] : '=');
        result.push_back('=');
    }
    return result;
}

// Absent and empty texts both end up as an empty string, so the result does not tell them apart.
// The explicit string_view selects the other overload; a plain std::string would convert equally
// well to either parameter and the call would be ambiguous.
std::string base64(const std::optional<std::string>& text) {
    return text ? base64(std::string_view(*text)) : std::string();
}

namespace {

// Compares against four fixed characters instead of using isspace, so the locale has no influence
// and negative char values need no care.
bool isBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Groups of four characters of the alphabet, "=" only in the last group's
// last one or two places; with `skipBlanks`, white space anywhere is passed
// over as if it were not there.
std::optional<platform::Data> decodedBase64(std::string_view text, bool skipBlanks) {
    // In strict mode the length alone rules out incomplete groups. With blanks allowed the length
    // includes them and says nothing, so that case is left to the check after the loop. An empty
    // text passes and yields an empty buffer, not an absent one.
    if (!skipBlanks && text.size() % 4 != 0) {
        return std::nullopt;
    }
    platform::Data result;
    // Only whole groups produce bytes, at most three each, so this is an upper bound; padding and
    // skipped blanks make the result smaller.
    result.reserve(text.size() / 4 * 3);
    // Collects the current group's bits, six per character, until inGroup reaches four. Both are
    // reset after each group, while padding keeps its count because no group may follow a padded
    // one.
    uint32_t triple = 0;
    size_t inGroup = 0;
    int padding = 0;
    bool ended = false;
    for (const char c : text) {
        // Blanks must be passed over before the check for ended, or a line break after the final
        // "=" would make a wrapped text invalid.
        if (skipBlanks && isBase64Blank(c)) {
            continue;
        }
        // A padded group has already closed the text, so anything further is refused: "TQ==TQ=="
        // is absent, not two joined pieces.
        if (ended) {
            return std::nullopt;
        }
        uint32_t value = 0;
        if (c == '=') {
            // A group needs at least two characters, 12 bits, to hold one byte, so "=" in the
            // first or second place is refused.
            if (inGroup < 2) {
                return std::nullopt;
            }
            ++padding;
        } else {
            // Within a group, "=" may be followed only by another "=": "TQ=A" is refused here.
            if (padding > 0) {
                return std::nullopt;
            }
            // The position found, 0 to 63, is the six-bit value. A blank in strict mode is not in
            // the table and so fails here.
            const auto at = alphabet.find(c);
            if (at == std::string_view::npos) {
                return std::nullopt;
            }
            value = static_cast<uint32_t>(at);
        }
        // A "=" shifts in six zero bits, so the real bytes still land in their usual places when
        // the group is complete.
        triple = (triple << 6) | value;
        if (++inGroup < 4) {
            continue;
        }
        // The cast keeps the low eight bits of each shift, giving the bytes from high to low. Each
        // "=" drops one from the end: "TWE=" becomes 0x4D6100 and yields 0x4D and 0x61, while
        // "TQ==" yields only 0x4D.
        result.append(static_cast<uint8_t>(triple >> 16));
        if (padding < 2) {
            result.append(static_cast<uint8_t>(triple >> 8));
        }
        if (padding < 1) {
            result.append(static_cast<uint8_t>(triple));
        }
        // Padding ends the text.
        ended = padding > 0;
        triple = 0;
        inGroup = 0;
    }
    // Catches a text that stops inside a group, such as "TWF" followed by a line break. This can
    // happen only when blanks are skipped, since the strict mode has checked the length.
    if (inGroup != 0) {
        return std::nullopt;
    }
    return result;
}

} // namespace

// Blanks count as invalid characters here, so wrapped Base64 has to go through the variant below.
std::optional<platform::Data> base64Decoded(std::string_view text) { return decodedBase64(text, false); }

// Blanks may fall even inside a group: "TW", a line break and "Fu" decode like "TWFu".
std::optional<platform::Data> base64DecodedSkippingBlanks(std::string_view text) { return decodedBase64(text, true); }

// Looks the identifier up in a hash map built from the table above. "iPad7,5" gives "iPad 6th Gen
// (WiFi)", and an identifier without a row comes back as it was passed.
std::string findDeviceName(std::string_view modelNumber) {
    // Built once, on the first call, with initialization that C++ makes thread-safe, and only read
    // afterwards. The map holds views, not copies, which works because the table's string literals
    // live as long as the program.
    static const std::unordered_map<std::string_view, std::string_view> lookup(modelNames.begin(), modelNames.end());
    const auto it = lookup.find(modelNumber);
    // Copies into an owned string, so an unknown identifier returned here does not depend on the
    // caller's buffer staying alive.
    return std::string(it == lookup.end() ? modelNumber : it->second);
}

} // namespace carrowin

namespace platform {
namespace {
// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double referenceDateOffset = 978307200;
} // namespace

// JSON strings must be valid UTF-8, which arbitrary bytes are not; Base64 keeps the text plain
// ASCII so that writing it cannot fail on the content.
void to_json(nlohmann::json& json, const Data& data) {
    json = carrowin::base64(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void from_json(const nlohmann::json& json, Data& data) {
    // Asking for a string reference makes nlohmann throw its own type error when the JSON value is
    // not a string. Decoding is strict, so line breaks inside the text are refused.
    auto decoded = carrowin::base64Decoded(json.get_ref<const std::string&>());
    if (!decoded) {
        // 302 is the number nlohmann gives its own type mismatches, so callers see this failure as
        // one of the same kind.
        throw nlohmann::json::type_error::create(302, "text is not Base64", &json);
    }
    // Reached only after successful decoding; on failure the caller's buffer keeps its old
    // contents.
    data = std::move(*decoded);
}

// Moves the zero point from 1970 to 2001: one second after 2001-01-01 00:00 UTC is written as 1,
// and earlier dates come out negative. Fractions of a second are kept.
void to_json(nlohmann::json& json, const Date& date) {
    json = date.timeIntervalSince1970() - referenceDateOffset;
}

void from_json(const nlohmann::json& json, Date& date) {
    // Integers and reals both pass, so 1 and 1.0 read as the same date; a date written as text is
    // refused.
    if (!json.is_number()) {
        throw nlohmann::json::type_error::create(302, "date is not a number", &json);
    }
    // The same offset is added that writing subtracts; the two must change together, or stored
    // dates would shift.
    date = Date(json.get<double>() + referenceDateOffset);
}

} // namespace platform
