#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Scans/NDEFError.hpp"
#include "Tovo/Sources/Scans/NDEFRecord.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovo {

// An NDEF message: its records in order, and their way into tag memory (the
// NDEF message TLV) and back. Shared by reference; two messages are the same
// message only when they are the same object.
class NDEFMessage {
public:
    // The largest payload one record may declare to the parser.
    static constexpr size_t MaxPayloadSize = 0x200000;

    NDEFMessage() = default;
    explicit NDEFMessage(std::vector<NDEFRecord> records) : records(std::move(records)) {}

    static std::shared_ptr<NDEFMessage> create(std::vector<NDEFRecord> records = {}) {
        return std::make_shared<NDEFMessage>(std::move(records));
    }
    // One UTF-8 Text record in "en"; no records when it cannot be made.
    static std::shared_ptr<NDEFMessage> withText(const std::string& text);
    // One URI record.
    static std::shared_ptr<NDEFMessage> withUrl(std::string_view url);

    // The records' bytes, MB on the first and ME on the last (the records'
    // stored flags are updated).
    platform::Data clearDump();
    // clearDump as an NDEF message TLV with terminator; none past 65,535
    // bytes, which the TLV's length cannot describe.
    std::optional<platform::Data> dump();

    // Bytes read from a tag into a message. With checkLength the input is an
    // NDEF message TLV (the tag byte may be missing) that must be whole.
    static std::expected<std::shared_ptr<NDEFMessage>, NDEFError> parse(const std::optional<platform::Data>& data,
                                                                        bool ignoreBeginEnd, bool checkLength);
    // Whether the TLV at the start of the input is whole; false under 4 bytes.
    static bool isPayloadComplete(const platform::Data& data);
    // Raw tag memory from the first NDEF message TLV that fits in the input
    // to the input's end; none when there is none.
    static std::optional<platform::Data> extractMessage(const platform::Data& fromTLV);
    // (header length, value length) of the TLV at the input's start, which
    // must hold at least 4 bytes.
    static std::pair<size_t, size_t> tlvHeader(const platform::Data& data);

    // The records' texts and URLs joined with "; ".
    std::string description() const;
    std::string debugDescription() const;
    // Structured form: {"records": [...]}.
    nlohmann::json json() const;
    static std::shared_ptr<NDEFMessage> fromJson(const nlohmann::json& json);

    std::vector<NDEFRecord> records;
};

}  // namespace tovo
