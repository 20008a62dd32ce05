/*
 * Turns a parse error into its case name for the log by using the enum value as an index into a
 * table.
 */
#include "Tovo/Sources/Scans/NDEFError.hpp"

#include <array>
#include <cstddef>

namespace tovo {

std::string_view description(NDEFError error) {
    // The names must stand in the order of the enum: badRecordType is its third case, value 2, and
    // reads names[2]. A case added to the enum needs its name at the same place here, or later
    // errors get the wrong name and the last one reads past the array.
    static constexpr std::array<std::string_view, 13> names{"payloadIncomplete",
                                                            "emptyType",
                                                            "badRecordType",
                                                            "emptyPayload",
                                                            "notFoundMessageBegin",
                                                            "unexpectedMessageBegin",
                                                            "unexpectedIdLengthInNonLeadingChunk",
                                                            "unexpectedMessageEndInNonTrailingChunk",
                                                            "notFoundTnfUnchangedInNonLeadingChunk",
                                                            "unexpectedTnfUnchangedInFirstChunk",
                                                            "nonZeroTypeLengthInNonLeadingChunk",
                                                            "payloadLengthTooBig",
                                                            "badRecordPayloadLangth"};
    // The view points to a string literal, so it stays valid after the return.
    return names[static_cast<size_t>(error)];
}

}  // namespace tovo
