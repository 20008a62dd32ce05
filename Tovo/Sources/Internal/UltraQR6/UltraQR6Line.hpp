#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// How far a search of a receive buffer for the end of its first batch got:
// its leading `searched` bytes hold no whole end marker line, and `marker` is
// where the end marker among them begins, whose line has not ended yet.
// Counted from the front of the buffer as it is kept.
struct UltraQR6BatchSearch {
    size_t searched = 0;
    std::optional<size_t> marker;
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
    // The pieces of every batch the buffer holds, in order: each batch is
    // found from where the one before ended, and what is left (the bytes
    // before each batch, then the open one) is kept once at the end rather
    // than copied after each batch.
    static std::vector<platform::Data> extractAllFrames(platform::Data& buffer, std::string_view separator,
                                                        std::string_view endMarker);
    // The same, going on from where the search of the bytes before stopped,
    // so that each byte is searched once however many arrivals a batch takes.
    static std::vector<platform::Data> extractAllFrames(platform::Data& buffer, std::string_view separator,
                                                        std::string_view endMarker, UltraQR6BatchSearch& search);
    // How many leading bytes come before the first place where a line may
    // begin: bytes no batch can use.
    static size_t bytesBeforeLine(const platform::Data& buffer);
    // Two upper-case hex digits of the low byte.
    static std::string hex2(int64_t value);

    UltraQR6Line() = delete;
};

}  // namespace tovo
