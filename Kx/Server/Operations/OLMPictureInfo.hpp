#pragma once

#include <string>
#include <string_view>

namespace kx {

// What the service tells about one picture, all as texts: the byte count,
// the date as "yyyy-MM-dd HH:mm:ss" and the md5 in hexadecimal.
struct OLMPictureInfo {
    std::string size;
    std::string date;
    std::string md5;

    friend bool operator==(const OLMPictureInfo&, const OLMPictureInfo&) = default;

    // All three keys are required texts; throws the JSON reader's error.
    static OLMPictureInfo decode(std::string_view json);
    // Compact JSON with the keys in the order size, date, md5.
    std::string encode() const;
};

} // namespace kx
