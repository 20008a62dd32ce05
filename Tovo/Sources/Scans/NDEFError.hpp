#pragma once

#include <string_view>

namespace tovo {

// Why NDEFMessage::parse refused its input. Some cases are never raised:
// the parser does not join chunked records.
enum class NDEFError {
    payloadIncomplete,
    emptyType,
    badRecordType,
    emptyPayload,
    notFoundMessageBegin,
    unexpectedMessageBegin,
    unexpectedIdLengthInNonLeadingChunk,
    unexpectedMessageEndInNonTrailingChunk,
    notFoundTnfUnchangedInNonLeadingChunk,
    unexpectedTnfUnchangedInFirstChunk,
    nonZeroTypeLengthInNonLeadingChunk,
    payloadLengthTooBig,
    badRecordPayloadLangth,
};

// The case name, for log lines.
std::string_view description(NDEFError error);

}  // namespace tovo
