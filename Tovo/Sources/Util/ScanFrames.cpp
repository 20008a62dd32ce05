/*
 * Splits a receive buffer at each end byte, cuts every piece down to its frame and hands back the
 * unended tail. position marks where the next piece begins, searchFrom where the search for its
 * end byte begins. Dropped bytes gather in a count that the next non-empty frame moves into
 * droppedRuns; the count lives with the caller when droppedRun is given, so a run can span calls.
 */
#include "Tovo/Sources/Util/ScanFrames.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <utility>

namespace tovo {

using platform::Data;

ScanFrames getScans(Data data, std::optional<uint8_t> startByte, uint8_t endByte,
                    const std::optional<std::vector<uint8_t>>& trim, size_t searchedBytes, const QuoteLine& quoteLine,
                    size_t* droppedRun) {
    const auto quote = [&](const std::function<std::string()>& line) {
        if (quoteLine) {
            quoteLine(line);
        } else {
            logLazily(line);
        }
    };
    Data trimSet{endByte};
    if (trim) {
        for (const uint8_t byte : *trim) {
            trimSet.append(byte);
        }
    }
    if (startByte) {
        trimSet.append(*startByte);
    }
    quote([&] { return "[tovo] [split] in: " + logQuote(data, false) + " (" + std::to_string(data.size()) + " bytes)"; });
    ScanFrames result;
    size_t ownRun = 0;
    // Without a caller's counter, a run still open at the return is forgotten.
    size_t& run = droppedRun ? *droppedRun : ownRun;
    const auto trimmed = [&](uint8_t byte) { return std::find(trimSet.begin(), trimSet.end(), byte) != trimSet.end(); };
    const auto drop = [&](Data::const_iterator from, Data::const_iterator to) {
        // One byte outside the trim set makes the whole stretch count, its trimmed bytes included.
        if (!std::all_of(from, to, trimmed)) {
            run += static_cast<size_t>(to - from);
        }
    };
    size_t position = 0;
    size_t searchFrom = std::min(searchedBytes, data.size());
    const auto begin = data.begin();
    while (position < data.size()) {
        const auto found = std::find(begin + static_cast<ptrdiff_t>(searchFrom), data.end(), endByte);
        if (found == data.end()) {
            break;
        }
        // For "AB\rCD\rE" with end byte \r, the ends found at 2 and 5 both give index 2, position
        // goes to 3 and then 6, and "E" is the rest.
        const auto index = static_cast<size_t>(found - begin) - position;
        Data chunk(begin + static_cast<ptrdiff_t>(position), found + 1);
        logLazily([&] {
            return "[tovo] [split] endIdx = " + std::to_string(index) +
                   ", lastIdx = " + std::to_string(position + index + 1) + ", data = " + logQuote(chunk);
        });
        if (startByte) {
            const auto start = std::find(chunk.begin(), chunk.end(), *startByte);
            // With no start byte in the piece, start is its end, so the whole piece is dropped.
            drop(chunk.begin(), start);
            chunk = start == chunk.end() ? Data() : Data(start, chunk.end());
        }
        chunk = chunk.trimming(trimSet);
        if (!chunk.empty()) {
            if (run > 0) {
                result.droppedRuns.push_back(std::exchange(run, 0));
            }
            result.frames.push_back(std::move(chunk));
        }
        position += index + 1;
        // searchedBytes spoke for the first piece only; later pieces are searched from their own
        // beginning.
        searchFrom = position;
    }
    quote([&] { return "[tovo] [split] out: " + logQuote(data); });
    if (position == 0) {
        result.rest = std::move(data);
    } else {
        result.rest = Data(begin + static_cast<ptrdiff_t>(std::min(position, data.size())), data.end());
    }
    return result;
}

}  // namespace tovo
