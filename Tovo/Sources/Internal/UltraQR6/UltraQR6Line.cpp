/*
 * Decodes single reply lines and cuts finished lines and batches out of a receive buffer. parse()
 * works on one whole line, while extractAllFrames() and takeAnswerLines() take what is complete
 * from the buffer and leave the rest for later arrivals. Both keep their places in one
 * UltraQR6BatchSearch and move each other's when they remove bytes, so that search belongs to one
 * buffer, to which bytes may only be added at the end between calls. extractFrames() moves no such
 * places and must not be mixed in.
 */
#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"

#include "Platform/Core/Integers.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TakenRanges.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace tovo {

namespace ultra_qr6_line_detail {
namespace {

using platform::Result;

// Gives none for empty text or any character that is no hex digit; "1F" gives 1 * 16 + 15 = 31.
// Overflow is not checked, which holds because parse() passes two characters at a time.
std::optional<int64_t> hexNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

Result<std::string> returnCodeResult(std::string_view code) {
    const auto rc = hexNumber(code);
    if (!rc) {
        return std::unexpected(TovoError::deviceBadResponse("retCode=" + std::string(code)).error());
    }
    // Code 0 gives an empty string as a mere sign of success, which parse() replaces with the
    // payload. A code not listed is reported in decimal, so "1F" reads "retCode=31".
    switch (*rc) {
    case 0x00: return std::string();
    case 0x01: return std::unexpected(TovoError::deviceInvalidAddressOrLength().error());
    case 0x02: return std::unexpected(TovoError::deviceLockedAddress().error());
    case 0x03: return std::unexpected(TovoError::deviceInventoryError().error());
    case 0x0C: return std::unexpected(TovoError::deviceInvalidParameter().error());
    case 0x0D: return std::unexpected(TovoError::deviceOperationTimeout().error());
    case 0x0E: return std::unexpected(TovoError::deviceUnknownCommand().error());
    case 0x0F: return std::unexpected(TovoError::deviceInvalidCommand().error());
    default: return std::unexpected(TovoError::deviceBadResponse("retCode=" + std::to_string(*rc)).error());
    }
}

std::string printed(const Result<std::string>& result) {
    return result ? "success(\"" + *result + "\")" : "failure(" + result.error().description() + ")";
}

}  // namespace

// Adds `length` dropped bytes to the open run; a line start after them ends it.
void dropRun(UltraQR6Cut& cut, UltraQR6BatchSearch& search, size_t length, bool lineStarts) {
    // A run may span calls: 3 bytes dropped at the end of one arrival and 2 in front of the next
    // one's first line give a single entry of 5. Nothing is recorded for a run of zero.
    search.droppedRun += length;
    if (lineStarts && search.droppedRun > 0) {
        cut.droppedRuns.push_back(std::exchange(search.droppedRun, 0));
    }
}

}  // namespace ultra_qr6_line_detail

using platform::Data;
using platform::Result;

bool UltraQR6Line::isBatchLine(const Data& line) {
    const auto holdsAt = [&line](size_t at, std::string_view text) {
        return line.size() >= at + text.size() &&
               std::equal(text.begin(), text.end(), line.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Both tests need eight bytes, so a shorter front gives false.
    // UltraQR6AnswerWatch::isBatchLine() makes the same test and has to change along with this
    // one.
    return holdsAt(0, "$:080000") || (holdsAt(0, "$:") && holdsAt(6, "22"));
}

std::string UltraQR6Line::hex2(int64_t value) {
    // Higher bits are cut off: 0x1A2 gives "A2" and -1 gives "FF".
    return platform::hex(static_cast<uint8_t>(value & 0xFF), 2, true);
}

Result<std::string> UltraQR6Line::parse(const Data& response) {
    namespace detail = ultra_qr6_line_detail;
    const auto text = response.string(platform::StringEncoding::ascii);
    // The minimum of eight characters also keeps the substr() calls below within the text.
    if (!text || text->size() < 8 || !text->starts_with("$:") || !text->ends_with("\r\n")) {
        return std::unexpected(TovoError::deviceIncompleteData().error());
    }
    // The return code is read before the length field, so a reader error is reported even when the
    // length does not fit. Only a line with code 0 can fail the length check.
    Result<std::string> result = detail::returnCodeResult(std::string_view(*text).substr(6, 2));
    if (result) {
        const auto length = detail::hexNumber(std::string_view(*text).substr(2, 2));
        // The length counts what follows "$:", line end included. "$:0C0100ABCD\r\n" has 14
        // characters and 0x0C + 2 = 14, so it passes with the payload "ABCD". A line longer than
        // its field says passes too.
        if (!length || *length < 6 || static_cast<int64_t>(text->size()) < *length + 2) {
            result = std::unexpected(TovoError::deviceIncompleteData().error());
        } else {
            result = detail::trimmed(std::string_view(*text).substr(8));
        }
    }
    log("[tovo] " + detail::printed(result));
    return result;
}

std::vector<platform::Data> UltraQR6Line::extractFrames(Data& buffer, std::string_view separator,
                                                                std::string_view endMarker) {
    const auto first = buffer.range(separator);
    const auto end = buffer.range(endMarker);
    // A missing separator or marker means an open batch, and the buffer stays unchanged.
    if (buffer.empty() || !first || !end) {
        return {};
    }
    const auto lineEnd = buffer.range("\r\n", 0, Data::Range{end->lowerBound, buffer.size()});
    if (!lineEnd) {
        return {};
    }
    const Data batch = buffer.subdata(static_cast<int64_t>(first->lowerBound),
                                      static_cast<int64_t>(end->lowerBound - first->lowerBound));
    std::vector<Data> pieces = batch.components(separator);
    // Unlike in extractAllFrames(), the bytes in front of the batch are kept and joined to those
    // after its closing line.
    Data rest = buffer.subdata(0, static_cast<int64_t>(first->lowerBound));
    rest.append(buffer.subdata(static_cast<int64_t>(lineEnd->upperBound),
                               static_cast<int64_t>(buffer.size() - lineEnd->upperBound)));
    buffer = std::move(rest);
    return pieces;
}

UltraQR6Cut UltraQR6Line::extractAllFrames(Data& buffer, std::string_view separator, std::string_view endMarker) {
    // This search starts at the first byte and ends with the call, so dropped bytes that no line
    // start has followed by then do not show in the result.
    UltraQR6BatchSearch search;
    return extractAllFrames(buffer, separator, endMarker, search);
}

UltraQR6Cut UltraQR6Line::extractAllFrames(Data& buffer, std::string_view separator, std::string_view endMarker,
                                           UltraQR6BatchSearch& search) {
    using ultra_qr6_line_detail::dropRun;
    UltraQR6Cut cut;
    size_t at = 0;
    const size_t size = buffer.size();
    for (;;) {
        if (!search.marker) {
            // A marker may have begun in the last bytes searched before.
            const size_t resume = search.searched >= endMarker.size() ? search.searched - (endMarker.size() - 1) : 0;
            // With an eight-byte marker and 20 bytes searched, this resumes at 13, as up to seven
            // bytes of a marker may already be there. `at` keeps it from reaching back into a
            // batch already taken.
            const auto end = buffer.range(endMarker, 0, Data::Range{std::max(at, resume), size});
            if (!end) {
                search.searched = size;
                break;
            }
            search.marker = end->lowerBound;
            search.searched = end->lowerBound;
        }
        // Its CR may have been the last byte searched before.
        const size_t lineFrom = std::max(*search.marker, search.searched > 0 ? search.searched - 1 : 0);
        // The marker alone does not close a batch; the line end must have come as well. Until then
        // `search.marker` stays set, and the next call looks only for the line end.
        const auto lineEnd = buffer.range("\r\n", 0, Data::Range{lineFrom, size});
        if (!lineEnd) {
            search.searched = size;
            break;
        }
        const auto first = buffer.range(separator, 0, Data::Range{at, size});
        if (!first) {
            break;
        }
        const Data batch = buffer.subdata(static_cast<int64_t>(first->lowerBound),
                                          static_cast<int64_t>(*search.marker - first->lowerBound));
        auto batchPieces = batch.components(separator);
        std::move(batchPieces.begin(), batchPieces.end(), std::back_inserter(cut.pieces));
        // The bytes between the last closing line and this batch's first line end a run here,
        // together with any still open from earlier calls.
        dropRun(cut, search, first->lowerBound - at, true);
        at = lineEnd->upperBound;
        search.searched = at;
        search.marker.reset();
    }
    // What is left is kept from its first line on. Without one, its last
    // bytes stay when they may begin the next arrival's first line.
    size_t from = size;
    const auto first = buffer.range(separator, 0, Data::Range{at, size});
    if (first) {
        from = first->lowerBound;
    } else {
        // The longest match is tried first. With the separator "$:" a last "$" is kept, since a
        // ":" may follow; `size - at` keeps bytes of a batch already taken out of the comparison.
        for (size_t length = std::min(separator.size() - 1, size - at); length > 0; --length) {
            if (buffer.hasSuffix(separator.substr(0, length))) {
                from = size - length;
                break;
            }
        }
    }
    dropRun(cut, search, from - at, first.has_value());
    if (from > 0) {
        // The places count from the front of the buffer, so they move down by what is cut off, but
        // not below zero: cutting 30 bytes turns 50 into 20 and 25 into 0. An open line that began
        // in the part cut off is forgotten.
        search.searched -= std::min(search.searched, from);
        if (search.marker) {
            *search.marker -= std::min(*search.marker, from);
        }
        search.linesSearched -= std::min(search.linesSearched, from);
        if (search.line && *search.line < from) {
            search.line.reset();
        } else if (search.line) {
            *search.line -= from;
        }
        buffer = buffer.subdata(static_cast<int64_t>(from), static_cast<int64_t>(size - from));
    }
    return cut;
}

std::vector<size_t> UltraQR6Line::takeAnswerLines(Data& buffer, UltraQR6BatchSearch& search,
                                                  const std::function<bool(const Data&)>& isAnswer) {
    // The bytes taken, each line from its "$:" up to and including its LF.
    TakenRanges taken;
    std::vector<size_t> lengths;
    const size_t size = buffer.size();
    size_t at = std::min(search.linesSearched, size);
    std::optional<size_t> line = search.line;
    for (; at < size; ++at) {
        const uint8_t byte = buffer[at];
        if (byte == '$') {
            if (at + 1 == size) {
                // It may begin a line with the next bytes.
                break;
            }
            if (buffer[at + 1] == ':') {
                // A newer "$:" replaces an open line, so the one cut short is never passed to
                // `isAnswer`.
                line = at;
                ++at;
            }
        } else if (byte == '\n' && line) {
            // A line that is refused stays in the buffer for the batch search, and is not offered
            // again.
            if (isAnswer(buffer.subdata(static_cast<int64_t>(*line), static_cast<int64_t>(at + 1 - *line)))) {
                // A "$" right in front would meet the bytes after the line,
                // and might begin a line with them: the run of them there,
                // which begins no line, is dropped with it.
                size_t from = *line;
                // The walk back stops at the end of the last line taken, so no byte is taken
                // twice.
                const size_t front = taken.end();
                while (from > front && buffer[from - 1] == '$') {
                    --from;
                    ++search.droppedRun;
                }
                taken.add(from, at + 1);
                // For "$$$:080100\r\n" twelve bytes are taken and two count as dropped, but the
                // length given is 10, that of the line alone.
                lengths.push_back(at + 1 - *line);
            }
            line.reset();
        }
    }
    // Saved even when nothing was taken. After a stop at a last "$" this points at it, so it is
    // looked at again with the byte that follows.
    search.linesSearched = at;
    search.line = line;
    if (taken.empty()) {
        return {};
    }
    // The places go with the bytes; one inside a line taken goes to where
    // that line was.
    search.searched = taken.placeWithout(std::min(search.searched, size));
    if (search.marker) {
        search.marker = taken.placeWithout(*search.marker);
    }
    search.linesSearched = taken.placeWithout(search.linesSearched);
    if (search.line) {
        search.line = taken.placeWithout(*search.line);
    }
    // The buffer is cut only now, once every place has been moved. Cutting during the scan would
    // shift the bytes under `at`, `line` and the ranges in `taken`.
    buffer = taken.rest(buffer);
    return lengths;
}

}  // namespace tovo
