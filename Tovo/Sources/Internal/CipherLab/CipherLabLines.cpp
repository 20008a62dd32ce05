/*
 * Cuts a byte stream into lines at the carriage return, tells command replies from tag lines and
 * turns bytes into text. take() serves a receive buffer that grows between calls, while
 * lineLength() judges only the front of some bytes and also ends a reply that broke off. No state
 * is kept between calls: the caller owns the buffer and the searched count and must hand both back
 * together.
 */
#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"

#include "Tovo/Sources/Util/TextEncoding.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tovo {

using platform::Data;

std::vector<Data> CipherLabLines::take(Data& buffer, bool takeRest) {
    size_t searched = 0;
    return take(buffer, takeRest, searched);
}

std::vector<Data> CipherLabLines::take(Data& buffer, bool takeRest, size_t& searched) {
    std::vector<Data> lines;
    size_t start = 0;
    for (size_t index = std::min(searched, buffer.size()); index < buffer.size(); ++index) {
        if (buffer[index] == 0x0D) {
            // Two carriage returns in a row give an empty line, which is kept.
            lines.push_back(buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(index - start)));
            start = index + 1;
        }
    }
    // A buffer that ends in a carriage return has no rest, so no empty last line is added.
    if (takeRest && start < buffer.size()) {
        lines.push_back(buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start)));
        start = buffer.size();
    }
    // A line still arriving stays where it is: copying it on every arrival
    // would cost as much as all of it.
    if (start > 0) {
        buffer = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start));
    }
    // What is left was searched to its end without a hit, so all of it counts as searched.
    searched = buffer.size();
    return lines;
}

namespace cipher_lab_lines_detail {
namespace {

constexpr std::string_view replyLine = "OK";
constexpr uint8_t carriageReturn = 0x0D;

// How many of the first bytes follow the reply line, its CR included.
size_t replyFront(const uint8_t* bytes, size_t size) {
    // Stops at the first byte that differs: "OK" with its CR gives 3, "OX" gives 1 and a tag line
    // such as "E2" gives 0.
    size_t count = 0;
    while (count < size && count <= replyLine.size() &&
           bytes[count] == (count < replyLine.size() ? static_cast<uint8_t>(replyLine[count]) : carriageReturn)) {
        ++count;
    }
    return count;
}

}  // namespace
}  // namespace cipher_lab_lines_detail

std::optional<size_t> CipherLabLines::lineLength(std::span<const uint8_t> bytes) {
    namespace detail = cipher_lab_lines_detail;
    const size_t front = detail::replyFront(bytes.data(), bytes.size());
    if (front == detail::replyLine.size() + 1) {
        return front;
    }
    if (front > 0) {
        // A partial match at the end of the bytes may still grow, so "OK" alone gives none. Once
        // another byte follows, the front is cut off: "OX" gives 1 and "OKE2" gives 2.
        return front < bytes.size() ? std::optional<size_t>(front) : std::nullopt;
    }
    const void* end = std::memchr(bytes.data(), detail::carriageReturn, bytes.size());
    if (!end) {
        return std::nullopt;
    }
    return static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes.data()) + 1;
}

size_t CipherLabLines::replyBytes(const Data& line) {
    namespace detail = cipher_lab_lines_detail;
    // Adds up fronts until a byte fits none: "OKO" counts 2 and then 1, giving 3, while "OKE2"
    // stops at 2.
    size_t at = 0;
    while (at < line.size()) {
        // Without its CR the line's end stands where the reply's would.
        const size_t front = std::min(detail::replyFront(line.data() + at, line.size() - at), detail::replyLine.size());
        if (front == 0) {
            break;
        }
        at += front;
    }
    return at;
}

bool CipherLabLines::isReply(const Data& line) {
    namespace detail = cipher_lab_lines_detail;
    return line.size() == detail::replyLine.size() && mayBeReply(line);
}

bool CipherLabLines::mayBeReply(const Data& start) {
    namespace detail = cipher_lab_lines_detail;
    // Empty bytes pass, as nothing speaks against the reply yet. The size test must come first: it
    // keeps the comparison from running past the end of the reply text.
    return start.size() <= detail::replyLine.size() &&
           std::equal(start.begin(), start.end(), detail::replyLine.begin());
}

std::optional<std::string> CipherLabLines::decode(const Data& bytes) {
    return TextEncoding(TextEncoding::big5).decode(bytes);
}

std::vector<std::string> CipherLabLines::parts(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // There is one piece more than there are carriage returns: "a\rb\r" gives "a", "b" and an
    // empty piece, and an empty text gives one empty piece.
    while (true) {
        const size_t end = text.find('\r', start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string CipherLabLines::droppingFirst(const std::string& text, size_t count) {
    // Split into characters first, so that a count cannot cut a multi-byte character in two.
    const auto characters = utf8::characters(text);
    std::string rest;
    for (size_t index = count; index < characters.size(); ++index) {
        rest += characters[index];
    }
    return rest;
}

}  // namespace tovo
