/*
 * Turns a numeric status into a readable text. Two code ranges share the one integer: values up to
 * 0x3F index a dense table of HCI texts, and larger ones are searched for in a list of platform
 * I/O return codes. A status that neither table names comes back as its hexadecimal value, so the
 * caller gets a non-empty string for every input.
 */
#include "Tovo/Sources/Transports/BluetoothStatusText.hpp"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace tovo {

namespace {

// The position of a text is its status code, so an entry added or removed in the middle shifts the
// meaning of all that follow. For example, index 0x13 holds the text for a connection ended by the
// user at the other end. The empty entries at 0x2B, 0x32 and 0x33 keep the later ones in place and
// mark codes that have no text here.
constexpr std::array<std::string_view, 64> hciTexts{
    "Success",
    "Unknown HCI command",
    "No connection",
    "Hardware failure",
    "Connection timeout",
    "Authentication failure",
    "Key missing",
    "Memory full",
    "Connection timeout",
    "Max number of connections",
    "Max number of SCO connections to a device",
    "ACL connection already exists",
    "Command disallowed",
    "Host rejected limited resources",
    "Host rejected security reasons",
    "Host rejected remote device is personal",
    "Host timeout",
    "Unsupported feature or parameter value",
    "Invalid HCI command parameters",
    "Other end terminated connection user ended",
    "Other end terminated connection low resources",
    "Other end terminated connection about to power off",
    "Connection terminated by local host",
    "Repeated attempts",
    "Pairing not allowed",
    "Unknown LMPPDU",
    "Unsupported remote feature",
    "SCO offset rejected",
    "SCO interval rejected",
    "SCO AirMode rejected",
    "Invalid LMP parameters",
    "Unspecified error",
    "Unsupported LMP parameter value",
    "Role change not allowed",
    "LMP response timeout",
    "LMP error transaction collision",
    "LMPPDU not allowed",
    "Encryption mode not acceptable",
    "Unit key used",
    "QoS not supported",
    "Instant passed",
    "Pairing with unit key not supported",
    "Different transaction collision",
    {},
    "QoS unacceptable parameter",
    "QoS rejected",
    "Channel classification not Supported",
    "Insufficient security",
    "Parameter out of mandatory range",
    "Role switch pending",
    {},
    {},
    "Reserved slot violation",
    "Role switch failed",
    "Extended inquiry response too large",
    "Secure simple pairing not supported by host",
    "Host busy pairing",
    "Connection rejected due to no suitable channel found",
    "Controller busy",
    "Unacceptable connection interval",
    "Directed advertising timeout",
    "Connection terminated due to MIC failure",
    "Connection failed to be established",
    "MAC connection failed",
};

// The platform's I/O return codes: sys_iokit | sub_iokit_common | code.
constexpr uint32_t ioReturn(uint32_t code) { return 0xE0000000u | code; }

// Searched by value, so gaps such as 0x2CB and 0x2DC need no placeholder and the order carries no
// meaning. The keys are full 32-bit values: 0x2D6 is stored as 0xE00002D6. Some texts end in a
// space, which is returned with them.
constexpr std::pair<uint32_t, std::string_view> ioReturnTexts[] = {
    {ioReturn(0x2BC), "General error"},
    {ioReturn(0x2BD), "Can't allocate memory"},
    {ioReturn(0x2BE), "Resource shortage"},
    {ioReturn(0x2BF), "Error during IPC"},
    {ioReturn(0x2C0), "no such device "},
    {ioReturn(0x2C1), "privilege violation "},
    {ioReturn(0x2C2), "invalid argument "},
    {ioReturn(0x2C3), "device read locked "},
    {ioReturn(0x2C4), "device write locked "},
    {ioReturn(0x2C5), "exclusive access and device already open "},
    {ioReturn(0x2C6), "sent/received messages had different msg_id"},
    {ioReturn(0x2C7), "unsupported function "},
    {ioReturn(0x2C8), "misc. VM failure "},
    {ioReturn(0x2C9), "internal error "},
    {ioReturn(0x2CA), "General I/O error "},
    {ioReturn(0x2CC), "can't acquire lock"},
    {ioReturn(0x2CD), "device not open "},
    {ioReturn(0x2CE), "read not supported "},
    {ioReturn(0x2CF), "write not supported "},
    {ioReturn(0x2D0), "alignment error "},
    {ioReturn(0x2D1), "Media Error "},
    {ioReturn(0x2D2), "device(s) still open "},
    {ioReturn(0x2D3), "rld failure "},
    {ioReturn(0x2D4), "DMA failure "},
    {ioReturn(0x2D5), "Device Busy "},
    {ioReturn(0x2D6), "I/O Timeout "},
    {ioReturn(0x2D7), "device offline "},
    {ioReturn(0x2D8), "not ready "},
    {ioReturn(0x2D9), "device not attached "},
    {ioReturn(0x2DA), "no DMA channels left"},
    {ioReturn(0x2DB), "no space for data "},
    {ioReturn(0x2DD), "port already exists"},
    {ioReturn(0x2DE), "can't wire down physical memory"},
    {ioReturn(0x2DF), "no interrupt attached"},
    {ioReturn(0x2E0), "no DMA frames enqueued"},
    {ioReturn(0x2E1), "oversized msg received on interrupt port"},
    {ioReturn(0x2E2), "not permitted"},
    {ioReturn(0x2E3), "no power to device"},
    {ioReturn(0x2E4), "media not present"},
    {ioReturn(0x2E5), "media not formatted"},
    {ioReturn(0x2E6), "no such mode"},
    {ioReturn(0x2E7), "data underrun"},
    {ioReturn(0x2E8), "data overrun"},
    {ioReturn(0x2E9), "the device is not working properly!"},
    {ioReturn(0x2EA), "a completion routine is required"},
    {ioReturn(0x2EB), "operation aborted"},
    {ioReturn(0x2EC), "bus bandwidth would be exceeded"},
    {ioReturn(0x2ED), "device not responding"},
    {ioReturn(0x2EE), "isochronous I/O request for distant past!"},
    {ioReturn(0x2EF), "isochronous I/O request for distant future"},
    {ioReturn(0x2F0), "data was not found"},
    {ioReturn(0x001), "should never be seen"},
};

} // namespace

std::string hciErrorText(int32_t status) {
    // The I/O codes have the top bit set and so arrive as negative numbers. The cast restores the
    // form of the table keys: -536870212 becomes 0xE00002BC, "General error". It also keeps
    // negative input from passing the range check below as a small index.
    auto code = static_cast<uint32_t>(status);
    // The range check must come first, because it guards the index into the 64 entries.
    if (code <= 0x3F && !hciTexts[code].empty()) {
        return std::string(hciTexts[code]);
    }
    // Small codes with an empty text skip the search, since every key in the list is above 0x3F.
    if (code > 0x3F) {
        for (auto [value, text] : ioReturnTexts) {
            if (value == code) {
                return std::string(text);
            }
        }
    }
    // The longest result is "0x" with eight digits and the terminator, 11 characters, so it fits.
    // Code 0x2B, whose entry is empty, ends up here as "0x2b".
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return text;
}

} // namespace tovo
