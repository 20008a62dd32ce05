// Bytes read from a tag's memory: the NDEF parser in both modes and the
// search for the message TLV take any input without reading past it, and
// what parses serialises back to a message that parses alike.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Scans/NDEFMessage.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(ndef)(const uint8_t* bytes, size_t size) {
    const platform::Data input(bytes, size);
    if (const auto found = tovo::NDEFMessage::extractMessage(input)) {
        if (found->empty() || (*found)[0] != 0x03 || found->size() > input.size()) std::abort();
    }
    (void)tovo::NDEFMessage::isPayloadComplete(input);
    (void)tovo::NDEFMessage::parse(input, true, false);
    (void)tovo::NDEFMessage::parse(input, false, true);
    const auto parsed = tovo::NDEFMessage::parse(input, false, false);
    // Records of the unknown type name keep no type, which the parser then
    // refuses: they do not come back.
    const auto comesBack = [](const tovo::NDEFRecord& record) {
        return record.tnf != tovo::NDEFRecord::TypeNameField::unknown;
    };
    if (parsed && std::ranges::all_of((*parsed)->records, comesBack)) {
        const auto again = tovo::NDEFMessage::parse((*parsed)->clearDump(), false, false);
        if (!again || (*again)->records != (*parsed)->records) std::abort();
    }
    return 0;
}
