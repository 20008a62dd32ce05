#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// How far a search of a receive buffer for the end of its first batch got:
// its leading `searched` bytes hold no whole end marker line, and `marker` is
// where the end marker among them begins, whose line has not ended yet.
// Counted from the front of the buffer as it is kept. `droppedRun` counts the
// bytes dropped since the last line start: their run goes on, over as many
// arrivals as it takes, until a line starts.
//
// The search for answer lines keeps its own place: its leading
// `linesSearched` bytes hold no whole line it takes, and `line` is where the
// "$:" line among them begins whose LF has not come yet.
struct UltraQR6BatchSearch {
    size_t searched = 0;
    std::optional<size_t> marker;
    size_t droppedRun = 0;
    size_t linesSearched = 0;
    std::optional<size_t> line;
};

// What a cut of the receive buffer took out of it: the pieces of the batches
// it closed, each without its separator, and the length of each run of
// dropped bytes a line start ended, in order.
struct UltraQR6Cut {
    std::vector<platform::Data> pieces;
    std::vector<size_t> droppedRuns;
};

// The Glacio Ultra-QR6's line codec: "$:" lines of hex text ended by CR LF.
class UltraQR6Line {
public:
    // A reply's payload, its reader error by return code, or
    // deviceIncompleteData while the line is not all there.
    static platform::Result<std::string> parse(const platform::Data& response);
    // Cuts the pieces of the first batch closed by `endMarker` and its CR LF
    // out of `buffer`, each without its separator; leaves `buffer` as it is
    // while the batch is open.
    static std::vector<platform::Data> extractFrames(platform::Data& buffer, std::string_view separator,
                                                     std::string_view endMarker);
    // The pieces of every batch the buffer holds, in order, each batch found
    // from where the one before ended. Bytes before a batch's first line, and
    // those before the first line of what is left, belong to no batch: they
    // are dropped at once, so that they never meet the bytes after them.
    // What is left (the open batch) is kept once at the end rather than
    // copied after each batch.
    static UltraQR6Cut extractAllFrames(platform::Data& buffer, std::string_view separator,
                                        std::string_view endMarker);
    // The same, going on from where the search of the bytes before stopped,
    // so that each byte is searched once however many arrivals a batch takes.
    static UltraQR6Cut extractAllFrames(platform::Data& buffer, std::string_view separator, std::string_view endMarker,
                                        UltraQR6BatchSearch& search);
    // Takes every whole "$:" line for which `isAnswer` holds out of `buffer`,
    // as soon as its LF has come, going on from where the search before
    // stopped; gives the length of each with its line ends, in order. A line
    // runs from its "$:" to the next LF; one that another "$:" cuts short is
    // no whole line. The "$" bytes right in front of a line taken go with it,
    // counted as dropped, so that they never begin a line with the bytes
    // after it. The batch search's places are moved with the bytes.
    static std::vector<size_t> takeAnswerLines(platform::Data& buffer, UltraQR6BatchSearch& search,
                                               const std::function<bool(const platform::Data&)>& isAnswer);
    // A tag line ("$:" LL, two digits, the code "22", then the tag) or the
    // closing line of a batch, told by its first eight bytes.
    static bool isBatchLine(const platform::Data& line);
    // Two upper-case hex digits of the low byte.
    static std::string hex2(int64_t value);

    UltraQR6Line() = delete;
};

}  // namespace tovo
