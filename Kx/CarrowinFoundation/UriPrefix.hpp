#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace carrowin {

// The identifier codes of NDEF URI records (0x00 to 0x22) and their prefixes.
enum class UriPrefix : uint8_t {
    empty = 0x00,
    httpwww,
    httpswww,
    http,
    https,
    tel,
    mailto,
    ftpanonymous,
    ftpftp,
    ftps,
    sftp,
    smb,
    nfs,
    ftp,
    dav,
    news,
    telnet,
    imap,
    rtsp,
    urn,
    pop,
    sip,
    sips,
    tftp,
    btspp,
    btl2cap,
    btgoep,
    tcpobex,
    irdaobex,
    file,
    urnepcid,
    urnepctag,
    urnepcpat,
    urnepcraw,
    urnepc,
};

// The case for codes 0x00...0x22; later codes (urn:nfc: included) are unknown.
std::optional<UriPrefix> uriPrefix(uint8_t rawValue);
constexpr uint8_t rawValue(UriPrefix prefix) { return static_cast<uint8_t>(prefix); }
// The prefix text; empty for UriPrefix::empty.
std::string_view description(UriPrefix prefix);
// Every case in code order.
const std::array<UriPrefix, 35>& allUriPrefixes();

struct UriPrefixSplit {
    UriPrefix scheme = UriPrefix::empty;
    std::string str;
    friend bool operator==(const UriPrefixSplit&, const UriPrefixSplit&) = default;
};

// The code of the first prefix, in code order, that begins the text (letter
// case ignored), and the text after it in its own letter case. Longer
// prefixes come first in the table, so "urn:epc:id:x" splits as urn.
UriPrefixSplit removePrefix(std::string_view uri);

// The value of a hex digit '0'-'9', 'A'-'F', 'a'-'f'; absent otherwise.
std::optional<uint8_t> hexNibble(char32_t scalar);

} // namespace carrowin
