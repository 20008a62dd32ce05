#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovo::kn2 {

// One answer of the module: the result flag and the data text after it.
struct Answer {
    bool result = false;
    std::string data;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// The module's status codes with their names; codes above 5 count as
// "unknown".
struct AnswerStatus {
    int64_t code;
    std::string_view name;
};

class AnswerParser {
public:
    // The name of a status: the table's for 0 to 6, else the code in decimal.
    static std::string statusName(int64_t status);
    // The ASCII text before the first CR of what the module sent.
    static platform::Result<std::string> line(const platform::Data& bytes);
    // Status, result byte and data of one smart-mode answer line to `command`.
    static platform::Result<Answer> parse(const Command& command, std::string_view line);
    // Whether a success line has the form of an answer to `command`: the
    // module's lines carry no sequence number, so a late answer to another
    // command shows only by a form its own command cannot answer (the data
    // length a block or page read fixes, a count byte that must match the
    // bytes behind it, nothing after a login or write, nothing at all after a
    // beep). Failure lines, and forms this driver does not rely on, fit.
    static bool fits(const Command& command, std::string_view line);
};

// The text without white space and line breaks at either end.
std::string trimmedText(std::string_view text);

// The data text of a search answer: tag-type code (2 hex digits), ID bit
// count (2), ID byte count (2), then the ID bytes.
struct SearchAnswer {
    int64_t code = 0;
    int64_t bitCount = 0;
    // From the byte count on, and from the ID bytes on.
    std::string fromByteCount;
    std::string idText;

    // Fails with "Cant check tag type and tag bits count" when the text is too
    // short for the two leading numbers or they are not hex.
    static platform::Result<SearchAnswer> parse(std::string_view data);
};

}  // namespace tovo::kn2
