/*
 * Filters stray ACK and NAK bytes out of a growing buffer in one pass, carrying the in-line state
 * from call to call so that bytes already searched are not looked at again.
 */
#include "Tovo/Sources/Internal/SmartZ90/SmartZ90LineAnswers.hpp"

#include <algorithm>

namespace tovo {

using platform::Data;

size_t SmartZ90LineAnswers::dropBetweenLines(Data& buffer, size_t searched, std::optional<uint8_t> startByte,
                                             uint8_t endByte, const std::vector<uint8_t>& trim) {
    const size_t from = std::min(searched, buffer.size());
    bool inLine = from > 0 && inLine_;
    // Copied only once a byte goes, which is rare.
    std::optional<Data> kept;
    size_t dropped = 0;
    // With end byte 0D and no start byte, 06 31 06 0D 15 becomes 31 06 0D and the result is 2: 31
    // opens a line, which protects the second 06, and 0D closes it before 15.
    for (size_t at = from; at < buffer.size(); ++at) {
        const uint8_t byte = buffer[at];
        if (byte == endByte) {
            inLine = false;
        } else if (startByte) {
            inLine = inLine || byte == *startByte;
        } else if (!inLine && byte != ack && byte != nak) {
            inLine = std::find(trim.begin(), trim.end(), byte) == trim.end();
        }
        if (!inLine && byte != endByte && (byte == ack || byte == nak)) {
            if (!kept) {
                kept = buffer.subdata(0, static_cast<int64_t>(at));
                kept->reserve(buffer.size() - 1);
            }
            ++dropped;
            continue;
        }
        if (kept) {
            kept->append(byte);
        }
    }
    inLine_ = inLine;
    if (kept) {
        buffer = std::move(*kept);
    }
    return dropped;
}

}  // namespace tovo
