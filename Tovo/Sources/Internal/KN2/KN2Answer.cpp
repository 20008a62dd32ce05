/*
 * Turns the module's text answers into values: a line is cut from the received bytes, its leading
 * hex digit pairs are read as status and, for some commands, a result, and the rest is kept as
 * data text. A status other than zero becomes an error, while a false result is still returned as
 * an answer. A separate check judges from the same line whether its data has the shape the
 * command's answer should have, leaving failures to the parser. Search data is split further into
 * code, bit count and ID text. Nothing here keeps state between calls.
 */
#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"

#include "Tovo/Sources/TovoError.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_answer_detail {
namespace {

// The position in the table must equal the code, because statusName indexes it by status.
constexpr std::array<AnswerStatus, 7> statuses{{
    {0, "success"},
    {1, "unknown function"},
    {2, "missing parameter"},
    {3, "unused parameter"},
    {4, "invalid function"},
    {5, "parser"},
    {6, "unknown"},
}};

// Both the last valid index of the table and the code that parse puts in place of any status above
// 5.
constexpr int64_t unknownStatus = 6;

// Takes exactly two hex digits in either case, so callers cut the pair out first: "1F" gives 1 *
// 16 + 15 = 31. Any other length or character gives none, which keeps a bad pair apart from a real
// zero.
std::optional<int64_t> hexByte(std::string_view text) {
    if (text.size() != 2) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char character : text) {
        int digit = -1;
        if (character >= '0' && character <= '9') {
            digit = character - '0';
        } else if (character >= 'A' && character <= 'F') {
            digit = character - 'A' + 10;
        } else if (character >= 'a' && character <= 'f') {
            digit = character - 'a' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The result is a view into the caller's text, so that text must outlive it. Breaks inside the
// text stay.
std::string_view withoutLineBreaks(std::string_view text) {
    const auto isBreak = [](char character) { return character == '\r' || character == '\n'; };
    while (!text.empty() && isBreak(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBreak(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whole bytes only: an odd number of digits fails, and empty text passes.
bool isHexText(std::string_view text) {
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char character) {
               return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') ||
                      (character >= 'a' && character <= 'f');
           });
}

// A count byte followed by exactly that many bytes, the count equal to
// `expected` when one is given.
bool isCountedBytes(std::string_view text, std::optional<int64_t> expected) {
    // The count is in bytes and the text in digits: "0411223344" has count 4 and 2 + 2 * 4 = 10
    // characters. One digit more or less fails.
    const auto count = text.size() >= 2 ? hexByte(text.substr(0, 2)) : std::nullopt;
    return count && isHexText(text) && text.size() == 2 + 2 * static_cast<size_t>(*count) &&
           (!expected || *count == *expected);
}

// A block of MIFARE Classic, four pages of Ultralight or NTAG.
constexpr size_t readBlockDigits = 32;
// A search answer's tag type, bit count and byte count come before the ID.
constexpr size_t searchHeaderDigits = 6;

}  // namespace
}  // namespace kn2_answer_detail

std::string trimmedText(std::string_view text) {
    const auto isSpace = [](char character) {
        return character == ' ' || character == '\t' || character == '\r' || character == '\n';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string AnswerParser::statusName(int64_t status) {
    if (status >= 0 && status <= kn2_answer_detail::unknownStatus) {
        return std::string(kn2_answer_detail::statuses[static_cast<size_t>(status)].name);
    }
    return std::to_string(status);
}

// Takes the text before the first CR and leaves the buffer as it is, so whatever follows the CR is
// ignored here. A CR at the very front gives an empty line, which parse then refuses for want of a
// status.
platform::Result<std::string> AnswerParser::line(const Data& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0x0D});
    if (end == bytes.end()) {
        return std::unexpected(TovoError::deviceBadResponse("CR not found").error());
    }
    const auto length = static_cast<int64_t>(end - bytes.begin());
    const Data cut = bytes.subdata(0, length);
    for (const auto byte : cut) {
        if (byte >= 0x80) {
            return std::unexpected(TovoError::deviceBadResponse("Bad data from scanner: " + cut.readableString()).error());
        }
    }
    return std::string(reinterpret_cast<const char*>(cut.data()), cut.size());
}

platform::Result<Answer> AnswerParser::parse(const Command& command, std::string_view line) {
    namespace detail = kn2_answer_detail;
    const auto status = line.size() >= 2 ? detail::hexByte(line.substr(0, 2)) : std::nullopt;
    if (!status) {
        return std::unexpected(
            TovoError::deviceBadResponse("Wrong response from scanner: " + std::string(line)).error());
    }
    if (*status != 0) {
        // A status such as "2A" (42) is reported as "unknown", not by its number.
        const int64_t known = *status > 5 ? detail::unknownStatus : *status;
        return std::unexpected(
            TovoError::deviceCommandFailed("error '" + statusName(known) + "' on cmd " + command.text()).error());
    }
    Answer answer;
    size_t dataStart = 2;
    // With a result byte, "0001AB" gives result true and data "AB"; without one, the same line
    // gives data "01AB". A bare "00" where a result is due gives false and empty data, not an
    // error.
    if (command.answersWithResultByte()) {
        answer.result = line.size() >= 4 && detail::hexByte(line.substr(2, 2)) == 1;
        dataStart = 4;
    } else {
        answer.result = true;
    }
    answer.data = std::string(detail::withoutLineBreaks(line.size() > dataStart ? line.substr(dataStart) : ""));
    return answer;
}

bool AnswerParser::fits(const Command& command, std::string_view line) {
    namespace detail = kn2_answer_detail;
    using Kind = Command::Kind;
    // A missing or unreadable status also compares unequal to 0, so such lines are accepted here
    // and parse turns them into errors.
    const auto status = line.size() >= 2 ? detail::hexByte(line.substr(0, 2)) : std::nullopt;
    if (status != 0) {
        return true;
    }
    if (!command.answersWithResultByte()) {
        return (command.kind() != Kind::beep && command.kind() != Kind::setTagTypes) || line.size() == 2;
    }
    // Result false, or none at all, is the parser's to read.
    if (line.size() < 4 || detail::hexByte(line.substr(2, 2)) != 1) {
        return true;
    }
    const std::string_view data = detail::withoutLineBreaks(line.substr(4));
    // Reached only with status 00 and result 01, so the shapes below describe successful answers.
    switch (command.kind()) {
    case Kind::mifareReadData:
    case Kind::mifareUltralightReadData:
    case Kind::ntagReadData: return data.size() == detail::readBlockDigits && detail::isHexText(data);
    case Kind::iso15ReadData:
    case Kind::desfireReadData: return detail::isCountedBytes(data, command.readLength());
    case Kind::mifareLogin:
    case Kind::mifareWriteData:
    case Kind::mifareUltralightWriteData:
    case Kind::ntagWriteData:
    case Kind::iso15WriteData: return data.empty();
    // Shorter texts are the module's own bad answers, which the
    // identification and the search report.
    case Kind::mifareATQA: return data.size() <= 4 && detail::isHexText(data);
    case Kind::mifareSAK: return data.size() <= 2 && detail::isHexText(data);
    case Kind::searchTag:
        // From six digits on, the byte count must match the ID exactly: "02200411223344" fits,
        // since 04 is followed by four bytes.
        return data.size() < detail::searchHeaderDigits ||
               (detail::isHexText(data.substr(0, 4)) && detail::isCountedBytes(data.substr(4), std::nullopt));
    default: return true;
    }
}

platform::Result<SearchAnswer> SearchAnswer::parse(std::string_view data) {
    namespace detail = kn2_answer_detail;
    // Four digits are enough here, and a missing ID leaves idText empty. "02200411223344" gives
    // code 2, bit count 32, fromByteCount "0411223344" and idText "11223344"; the byte count is
    // not compared with the ID here.
    const auto code = data.size() > 3 ? detail::hexByte(data.substr(0, 2)) : std::nullopt;
    const auto bits = data.size() > 3 ? detail::hexByte(data.substr(2, 2)) : std::nullopt;
    if (!code || !bits) {
        return std::unexpected(TovoError::deviceBadResponse("Cant check tag type and tag bits count").error());
    }
    SearchAnswer answer;
    answer.code = *code;
    answer.bitCount = *bits;
    answer.fromByteCount = std::string(data.substr(4));
    answer.idText = data.size() > 6 ? std::string(data.substr(6)) : std::string();
    return answer;
}

}  // namespace tovo::kn2
