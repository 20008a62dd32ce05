/*
 * Builds the command lines for the reader and interprets its replies. parse() splits a reply into
 * lines and collects their values by key; replyError(), readResult() and writeResult() then look
 * up the keys that tell success from failure and turn codes into error texts. entry() is the one
 * reader of a single line, shared by parse() and by the functions that find a reply's end, so both
 * see the same keys. The two readLine() overloads are unrelated: one reads a reply line, the other
 * builds a read command.
 */
#include "Tovo/Sources/Internal/Tsl/TslProtocol.hpp"

#include "Platform/Core/Integers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovo {

namespace tsl_protocol_detail {
namespace {

struct ErrorRow {
    std::string_view code;
    std::string_view text;
    // Whether the reply's "ME" text is appended; the texts that take it end in a colon and a
    // space.
    bool withMessage;
};

// Codes are compared as text, leading zeros included: "005" matches, "5" does not.
constexpr std::array<ErrorRow, 19> errorRows{{
    {"001", "Syntax Error: ", true},
    {"002", "Parameter not supported: ", true},
    {"003", "Action not enabled: ", true},
    {"004", "Command not supported by hardware: ", true},
    {"005", "No transponder found", false},
    {"006", "No Barcode found: ", true},
    {"007", "Parameter configuration invalid: ", true},
    {"008", "Antenna/Radio Error (Wrong region or Antenna/Radio Not Fitted): ", true},
    {"009", "Battery level too low: ", true},
    {"010", "Scanner not ready: ", true},
    {"011", "Command not supported on interface: ", true},
    {"012", "Command not supported from Autorun file: ", true},
    {"013", "Write Failure: ", true},
    {"014", "Switch already in use: ", true},
    {"015", "Command Aborted: ", true},
    {"016", "Lock Failure: ", true},
    {"017", "Bluetooth\u00ae Error: ", true},
    {"018", "Licence Key is not blank: ", true},
    {"255", "System Error.: ", true},
}};

struct MemoryErrorRow {
    std::string_view code;
    std::string_view text;
};

// Codes of the "EB" line, kept apart from the "ER" codes because the same number differs: 003 is a
// memory that does not exist here and an action not enabled there.
constexpr std::array<MemoryErrorRow, 5> memoryErrorRows{{
    {"000", "General error"},
    {"003", "Memory does not exist or the PC value is not supported"},
    {"004", "Memory is lock or permalocked"},
    {"011", "Transponder has insufficient power"},
    {"015", "Transponder does not support error specific codes"},
}};

std::string_view trimmed(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative char values.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Neighbouring separators give empty pieces, and text without one comes back as a single piece.
// The pieces are views, valid only as long as the text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// One line without its CR LF: the first of its pieces between colons that
// are not empty is the key, the second the value when there are exactly two.
std::optional<TslProtocol::Line> entry(std::string_view line) {
    std::string_view pieces[2];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t colon = line.find(':', start);
        const auto piece = line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // Tested before trimming, so a piece of blanks counts: "OK: " has two pieces and an empty
        // value. Pieces past the second are counted but not kept, which is how "ME: a:b", with
        // three, ends up with no value.
        if (!piece.empty()) {
            if (count < 2) {
                pieces[count] = trimmed(piece);
            }
            ++count;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count == 0) {
        return std::nullopt;
    }
    return TslProtocol::Line{pieces[0], count == 2 ? pieces[1] : std::string_view()};
}

std::string hex2(int64_t value) {
    return platform::hex(value, 2, true);
}

std::optional<std::string> selectTail(std::string_view epc) {
    // Two hex digits make a byte, so 24 digits are 96 bits. The length field has two hex digits:
    // 62 digits (248 bits) still fit, 64 (256 bits) are refused.
    const auto bits = static_cast<int64_t>(epc.size() / 2 * 8);
    if (bits > 0xFF) {
        return std::nullopt;
    }
    return " -sb epc -sd " + std::string(epc) + " -sl " + hex2(bits) + " -so 0020  -st s3";
}

}  // namespace
}  // namespace tsl_protocol_detail

std::optional<platform::Data> TslProtocol::frame(std::string_view command) {
    const auto text = tsl_protocol_detail::trimmed(command);
    // Refuses the whole command when it holds a byte outside ASCII, before anything is encoded.
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    auto bytes = platform::Data::fromString(text);
    bytes.append(lineEnd);
    return bytes;
}

TslProtocol::Reply TslProtocol::parse(std::string_view asciiPacket) {
    Reply reply;
    for (const auto line : tsl_protocol_detail::split(asciiPacket, "\r\n")) {
        const auto entry = tsl_protocol_detail::entry(line);
        if (!entry) {
            continue;
        }
        if (entry->key == "OK" && !entry->value.empty()) {
            log("[tovo] OK is " + std::string(entry->value));
        }
        // A repeated key keeps its values in order of arrival: "EP: A", "EP: B" and "OK:" give EP
        // the values A and B, and OK one empty value, which is enough for the contains("OK")
        // checks. Keys and values are copied, so the reply outlives the packet.
        reply[std::string(entry->key)].emplace_back(entry->value);
    }
    return reply;
}

std::optional<TslProtocol::Line> TslProtocol::readLine(std::string_view line) {
    // A line holds no CR LF but at its end, so parse() reads it as one.
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    }
    return tsl_protocol_detail::entry(line);
}

bool TslProtocol::endsReply(std::string_view line) {
    const auto entry = readLine(line);
    // The whole key has to match, so a line that merely begins with these letters does not end a
    // reply.
    return entry && (entry->key == "OK" || entry->key == "ER");
}

bool TslProtocol::blankLine(std::string_view line) {
    // An empty view counts as blank too; a line of spaces does not.
    return line.find_first_not_of("\r\n") == std::string_view::npos;
}

std::optional<std::string> TslProtocol::first(const Reply& reply, const std::string& key) {
    const auto it = reply.find(key);
    // An empty string means the key came without a value, no result that it did not come at all.
    return it == reply.end() || it->second.empty() ? std::nullopt : std::optional(it->second.front());
}

std::optional<platform::Error> TslProtocol::replyError(const Reply& reply) {
    const auto code = first(reply, "ER");
    if (!code) {
        return std::nullopt;
    }
    const std::string message = first(reply, "ME").value_or("");
    for (const auto& row : tsl_protocol_detail::errorRows) {
        if (row.code == *code) {
            return TovoError::deviceCommandFailed(std::string(row.text) + (row.withMessage ? message : "")).error();
        }
    }
    // A code without a row keeps its number: "ER: 042" with "ME: x" reads "Unknown error: 042 -
    // x".
    return TovoError::deviceCommandFailed("Unknown error: " + *code + " - " + message).error();
}

platform::Result<std::string> TslProtocol::readResult(const Reply& reply) {
    // "OK" alone is not enough: without an "RD" line the reply goes on to the "EB" check and ends
    // as an error.
    if (reply.contains("OK")) {
        if (auto data = first(reply, "RD")) {
            return *data;
        }
    }
    if (auto code = first(reply, "EB")) {
        for (const auto& row : tsl_protocol_detail::memoryErrorRows) {
            if (row.code == *code) {
                return std::unexpected(TovoError::deviceCommandFailed(std::string(row.text)).error());
            }
        }
        return std::unexpected(TovoError::deviceCommandFailed("Unknown read error: " + *code).error());
    }
    return std::unexpected(TovoError::deviceCommandFailed("Unknown read error: " + describe(reply)).error());
}

platform::Result<void> TslProtocol::writeResult(const Reply& reply) {
    if (reply.contains("OK")) {
        return {};
    }
    // "OK" was ruled out above, so an "ER" line decides the text, and a reply with neither still
    // fails.
    return std::unexpected(replyError(reply).value_or(TovoError::deviceCommandFailed("Write failed").error()));
}

std::string TslProtocol::describe(const Reply& reply) {
    if (reply.empty()) {
        return "[:]";
    }
    std::string text = "[";
    for (const auto& [key, values] : reply) {
        // The text starts as a lone bracket, so a size above 1 means a key has been written and a
        // comma is due. EP with the values A and B gives ["EP": ["A", "B"]].
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\": [";
        for (size_t i = 0; i < values.size(); ++i) {
            text += (i ? ", \"" : "\"") + values[i] + "\"";
        }
        text += "]";
    }
    return text + "]";
}

std::string TslProtocol::inventoryLine(int64_t outputPower) {
    // The power is written in decimal, unlike the hexadecimal offsets and lengths of the read and
    // write lines.
    return ".iv -x -o" + std::to_string(outputPower) + " -sa3 -qss0 -qlnsl -ron";
}

std::optional<std::string> TslProtocol::readLine(std::string_view bank, int64_t offsetWords, int64_t lengthWords,
                                                 std::string_view epc) {
    auto tail = tsl_protocol_detail::selectTail(epc);
    // The limits match the field widths, four hex digits for the offset and two for the length.
    if (!tail || offsetWords < 0 || offsetWords > 0xFFFF || lengthWords < 0 || lengthWords > 0xFF) {
        return std::nullopt;
    }
    std::string upper(bank);
    // The bank is needed in both cases: "usr" gives ".rd USRDATA -x -db usr". The unsigned char
    // parameter keeps std::toupper defined for every byte.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ".rd " + upper + "DATA -x -db " + std::string(bank) + " -do " + platform::hex(offsetWords, 4, true) +
           " -ql all -dl " + tsl_protocol_detail::hex2(lengthWords) + " -qs s3" + *tail;
}

std::optional<std::string> TslProtocol::writeLine(int64_t offsetWords, int64_t lengthWords, std::string_view data,
                                                  std::string_view epc) {
    auto tail = tsl_protocol_detail::selectTail(epc);
    if (!tail || offsetWords < 0 || offsetWords > 0xFFFF || lengthWords < 0 || lengthWords > 0xFF) {
        return std::nullopt;
    }
    // The bank is fixed to usr. The length is not compared with the data here, so the caller has
    // to keep the two in step.
    return ".wr USR -x -db usr -do " + platform::hex(offsetWords, 4, true) + " -dl " +
           tsl_protocol_detail::hex2(lengthWords) + " -da " + std::string(data) + " -ql all -qs s3" + *tail;
}

}  // namespace tovo
