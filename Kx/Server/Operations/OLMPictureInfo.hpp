#pragma once

#include "Kx/Server/ServerText.hpp"

#include <string>
#include <string_view>

namespace kx {

// What the service tells about one picture, all as its texts: the byte
// count, the date as "yyyy-MM-dd HH:mm:ss" and the md5 in hexadecimal. A
// local file's info takes the same form, to be compared with it.
struct OLMPictureInfo {
    ServerText size;
    ServerText date;
    ServerText md5;

    friend bool operator==(const OLMPictureInfo&, const OLMPictureInfo&) = default;

    // All three keys are required texts; throws the JSON reader's error.
    static OLMPictureInfo decode(const ServerText& json);
    // Compact JSON with the keys in the order size, date, md5.
    std::string encode() const;
};

} // namespace kx
