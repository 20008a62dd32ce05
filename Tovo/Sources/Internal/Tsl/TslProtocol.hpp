#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// The TSL 1128 reader's text protocol: command lines out, answers of
// "KEY:value" lines in, ended by an "OK" or "ER" line and an empty line.
class TslProtocol {
public:
    // Key to its values, one per answer line, in line order.
    using Reply = std::map<std::string, std::vector<std::string>>;

    static constexpr std::string_view lineEnd = "\r\n\r\n";

    // The command trimmed, with CR LF CR LF; none for text that is not
    // ASCII, which the reader would misread.
    static std::optional<platform::Data> frame(std::string_view command);
    static Reply parse(std::string_view asciiPacket);

    // One received line, up to and including its LF, as parse() reads it.
    struct Line {
        std::string_view key;
        std::string_view value;
    };
    // None for a line that holds no key.
    static std::optional<Line> readLine(std::string_view line);
    // Whether a received line is a reply's "OK" or "ER" line.
    static bool endsReply(std::string_view line);
    // Whether a received line holds line ends alone.
    static bool blankLine(std::string_view line);
    // The answer's "ER" line as an error; none without one.
    static std::optional<platform::Error> replyError(const Reply& reply);
    // The read data of a memory read answer, or why there is none.
    static platform::Result<std::string> readResult(const Reply& reply);
    static platform::Result<void> writeResult(const Reply& reply);
    static std::string describe(const Reply& reply);
    static std::optional<std::string> first(const Reply& reply, const std::string& key);

    static std::string inventoryLine(int64_t outputPower);
    // Memory lines. EPCs over 255 bits, lengths over 0xFF words and offsets
    // over 0xFFFF words do not fit their fields and give none, so that a tag
    // is never selected by a cut length.
    static std::optional<std::string> readLine(std::string_view bank, int64_t offsetWords, int64_t lengthWords,
                                               std::string_view epc);
    static std::optional<std::string> writeLine(int64_t offsetWords, int64_t lengthWords, std::string_view data,
                                                std::string_view epc);
};

}  // namespace tovo
