/*
 * Converts between NDEF message bytes, record objects and JSON. For writing, the records are
 * serialized with fresh begin and end flags and then wrapped in a tag, a length and a terminator.
 * For reading, the wrapper can be located in a longer block and checked for completeness before
 * the parser takes records one by one through a bounds-checked reader. The wrapper helpers share
 * one length rule: one byte, or 0xFF followed by two bytes, high byte first.
 */
#include "Tovo/Sources/Scans/NDEFMessage.hpp"

#include "Kx/CarrowinFoundation/UriPrefix.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tovo {

using platform::Data;

namespace ndef_message_detail {
namespace {

constexpr uint8_t ndefMessageTag = 0x03;
constexpr uint8_t terminatorTag = 0xFE;

// Reads a record's fields off the message bytes; every read is checked
// against the end, so a header that claims more than is there stops the
// parse instead of reading past it.
class Reader {
public:
    explicit Reader(const Data& bytes) : bytes_(bytes) {}

    bool atEnd() const { return offset_ >= bytes_.size(); }
    // Cannot wrap below zero, as offset_ moves only after a check that enough bytes are left.
    size_t left() const { return bytes_.size() - offset_; }

    std::optional<uint64_t> integer(size_t width) {
        if (left() < width) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            // The high byte comes first: 00 00 01 2C gives 300.
            value = value << 8 | bytes_[offset_++];
        }
        return value;
    }

    std::optional<Data> bytes(size_t length) {
        if (left() < length) {
            return std::nullopt;
        }
        Data field(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + length));
        offset_ += length;
        return field;
    }

private:
    // Only a reference, so the message bytes must outlive the reader.
    const Data& bytes_;
    size_t offset_ = 0;
};

// The URL text of a URI record with a known prefix, as the description
// shows it.
std::optional<std::string> uriText(const NDEFRecord& record) {
    // The payload needs its prefix byte and at least one more byte to count as a URL.
    if (record.tnf != NDEFRecord::TypeNameField::wellKnown || record.type() != Data{'U'} || record.payload.size() < 2 ||
        !carrowin::uriPrefix(record.payload[0])) {
        return std::nullopt;
    }
    return record.urlFromPayload();
}

}  // namespace
}  // namespace ndef_message_detail


std::shared_ptr<NDEFMessage> NDEFMessage::withText(const std::string& text) {
    auto message = create();
    // If no record can be made from the text, the message is returned without records, not as
    // null.
    if (auto record = NDEFRecord::text(text, NDEFRecord::TextEncoding::utf8, "en")) {
        message->records.push_back(std::move(*record));
    }
    return message;
}

std::shared_ptr<NDEFMessage> NDEFMessage::withUrl(std::string_view url) {
    return create({NDEFRecord::url(url)});
}

// Gives the records' bytes without the wrapper that dump() adds. It rewrites the flags in the
// records themselves, since records may have been added, removed or moved: the first gets MB, the
// last ME, and a single record both.
Data NDEFMessage::clearDump() {
    Data bytes;
    for (size_t i = 0; i < records.size(); ++i) {
        auto& flags = records[i].flags_;
        flags.remove(NDEFFlag::MB | NDEFFlag::ME);
        flags.set(NDEFFlag::MB, i == 0);
        flags.set(NDEFFlag::ME, i + 1 == records.size());
        bytes.append(records[i].serialized());
    }
    return bytes;
}

std::optional<Data> NDEFMessage::dump() {
    const Data message = clearDump();
    const size_t length = message.size();
    // The long form has two length bytes, so 65535 is the largest message that can be wrapped.
    if (length > 0xFFFF) {
        return std::nullopt;
    }
    Data bytes{ndef_message_detail::ndefMessageTag};
    // 0xFF announces the long form, so 254 is the largest one-byte length. A message of 300 bytes
    // gets FF 01 2C.
    if (length < 0xFF) {
        bytes.append(static_cast<uint8_t>(length));
    } else {
        bytes.append(0xFF);
        bytes.append(static_cast<uint8_t>(length >> 8));
        bytes.append(static_cast<uint8_t>(length & 0xFF));
    }
    bytes.append(message);
    bytes.append(ndef_message_detail::terminatorTag);
    return bytes;
}

// Returns the header size and the value length, with or without the leading tag. 03 05 gives 2 and
// 5, 03 FF 01 2C gives 4 and 300, and 05 alone in front gives 1 and 5. Callers must make sure of
// at least 4 bytes first, as the long form reads up to index 3.
std::pair<size_t, size_t> NDEFMessage::tlvHeader(const Data& data) {
    const size_t tagSize = data[0] == ndef_message_detail::ndefMessageTag ? 1 : 0;
    const uint8_t length = data[tagSize];
    if (length != 0xFF) {
        return {tagSize + 1, length};
    }
    return {tagSize + 3, static_cast<size_t>(data[tagSize + 1]) << 8 | data[tagSize + 2]};
}

bool NDEFMessage::isPayloadComplete(const Data& data) {
    if (data.size() < 4) {
        return false;
    }
    const auto [headerLength, valueLength] = tlvHeader(data);
    // Bytes after the value, such as the terminator, do no harm.
    return data.size() >= headerLength + valueLength;
}

std::optional<Data> NDEFMessage::extractMessage(const Data& fromTLV) {
    const Data& data = fromTLV;
    if (data.size() < 4) {
        return std::nullopt;
    }
    // The first tag byte whose length fits wins. In 01 03 A0 16 03 02 AA BB the 03 at index 1
    // claims 160 bytes and is passed over; the one at index 4 claims 2, and 4 + 2 + 2 = 8 fits.
    for (size_t k = 0; k < data.size(); ++k) {
        if (data[k] != ndef_message_detail::ndefMessageTag || k + 1 >= data.size()) {
            continue;
        }
        size_t headerLength = 2;
        size_t valueLength = data[k + 1];
        if (valueLength == 0xFF) {
            if (k + 3 >= data.size()) {
                continue;
            }
            headerLength = 4;
            valueLength = static_cast<size_t>(data[k + 2]) << 8 | data[k + 3];
        }
        // The TLV must fit after its own position: a reader that stops as
        // soon as this answers must have the whole message.
        if (k + headerLength + valueLength > data.size()) {
            continue;
        }
        // The copy starts at the tag and runs to the end of the data, so it can go to parse() with
        // its length check on.
        return Data(data.begin() + static_cast<std::ptrdiff_t>(k), data.end());
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<NDEFMessage>, NDEFError> NDEFMessage::parse(const std::optional<Data>& data,
                                                                          bool ignoreBeginEnd, bool checkLength) {
    using TNF = NDEFRecord::TypeNameField;
    if (!data) {
        return std::unexpected(NDEFError::emptyPayload);
    }
    logLazily([&data] { return "[tovo] [ndef] bytes: " + data->hexString() + "\n(readable: " + data->readableString() + ")"; });
    Data messageBytes;
    if (checkLength) {
        if (!isPayloadComplete(*data)) {
            return std::unexpected(NDEFError::payloadIncomplete);
        }
        const auto [headerLength, valueLength] = tlvHeader(*data);
        // Only the value is parsed; the completeness check above ensures that all of it is there.
        messageBytes = data->subdata(static_cast<int64_t>(headerLength), static_cast<int64_t>(valueLength));
    } else {
        messageBytes = *data;
    }
    if (messageBytes.size() < 4) {
        return std::unexpected(NDEFError::emptyPayload);
    }

    auto message = create();
    ndef_message_detail::Reader reader(messageBytes);
    while (true) {
        // The bytes ended between records before one carried ME.
        if (reader.atEnd()) {
            return std::unexpected(NDEFError::payloadIncomplete);
        }
        const NDEFFlag header{static_cast<uint8_t>(*reader.integer(1))};
        const uint8_t tnfRaw = header.rawValue & 0x07;
        const uint8_t flags = header.rawValue & 0xF8;
        const NDEFFlag headerFlags{flags};
        if (!ignoreBeginEnd) {
            if (headerFlags.contains(NDEFFlag::MB) && !message->records.empty()) {
                return std::unexpected(NDEFError::unexpectedMessageBegin);
            }
            if (!headerFlags.contains(NDEFFlag::MB) && message->records.empty()) {
                return std::unexpected(NDEFError::notFoundMessageBegin);
            }
        }
        // Tests for both bits together, so a record with only one of them passes.
        if (headerFlags.contains(NDEFFlag::ME | NDEFFlag::CF)) {
            return std::unexpected(NDEFError::unexpectedMessageEndInNonTrailingChunk);
        }
        if (tnfRaw == static_cast<uint8_t>(TNF::unchanged)) {
            return std::unexpected(NDEFError::unexpectedTnfUnchangedInFirstChunk);
        }
        // A header, type or ID cut short runs past the message bytes just as
        // a payload does.
        const auto typeLength = reader.integer(1);
        // The reads must follow the layout: type length, payload length, ID length, type, ID,
        // payload. In D1 01 02 55 01 61 the header has SR but not IL, so the payload length is the
        // single byte 02, the type is 55 ('U') and the payload is 01 61.
        const auto payloadLength = reader.integer(headerFlags.contains(NDEFFlag::SR) ? 1 : 4);
        const auto idLength = headerFlags.contains(NDEFFlag::IL) ? reader.integer(1) : std::optional<uint64_t>(0);
        if (!typeLength || !payloadLength || !idLength) {
            return std::unexpected(NDEFError::badRecordPayloadLangth);
        }
        auto type = reader.bytes(*typeLength);
        auto id = reader.bytes(*idLength);
        if (!type || !id) {
            return std::unexpected(NDEFError::badRecordPayloadLangth);
        }
        // Tested before the payload is read, so an oversized claim is reported as too big and not
        // as cut short.
        if (*payloadLength > MaxPayloadSize) {
            return std::unexpected(NDEFError::payloadLengthTooBig);
        }
        auto payload = reader.bytes(*payloadLength);
        if (!payload) {
            return std::unexpected(NDEFError::badRecordPayloadLangth);
        }
        // An empty record is accepted without type or payload; should it carry any, they have been
        // read past and are dropped.
        if (tnfRaw == static_cast<uint8_t>(TNF::empty)) {
            message->records.push_back(NDEFRecord::empty());
        } else if (type->empty() && tnfRaw != static_cast<uint8_t>(TNF::unknown)) {
            // An unknown-type record has no type by definition.
            return std::unexpected(NDEFError::badRecordType);
        } else if (payload->empty()) {
            return std::unexpected(NDEFError::emptyPayload);
        } else {
            std::optional<Data> recId;
            if (!id->empty()) {
                recId = std::move(*id);
            }
            const auto tnf = NDEFRecord::typeNameField(tnfRaw).value_or(TNF::unknown);
            message->records.emplace_back(tnf, std::move(*type), std::move(recId), std::move(*payload));
        }
        // With ignoreBeginEnd the first record ends the parse, whatever follows it. Otherwise ME
        // does, and bytes after that record are ignored.
        if (ignoreBeginEnd || headerFlags.contains(NDEFFlag::ME)) {
            return message;
        }
    }
}

std::string NDEFMessage::description() const {
    std::string text;
    for (const auto& record : records) {
        std::optional<std::string> part;
        // A record is tried as text first, then as a URL; one that is neither adds nothing to the
        // result.
        if (auto textAndLanguage = record.textAndLangFromPayload()) {
            part = std::move(textAndLanguage->text);
        } else {
            part = ndef_message_detail::uriText(record);
        }
        if (part && !part->empty()) {
            text += (text.empty() ? "" : "; ") + *part;
        }
    }
    return text;
}

std::string NDEFMessage::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = "NDEFMessage (" + std::string(address) + "): (" + std::to_string(records.size()) + " records)\n\t";
    for (size_t i = 0; i < records.size(); ++i) {
        text += (i ? "\n\t" : "") + records[i].description();
    }
    return text;
}

nlohmann::json NDEFMessage::json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : records) {
        list.push_back(record.json());
    }
    // The inner braces form a key and value pair, which nlohmann::json turns into an object with
    // the key that fromJson() looks up.
    return nlohmann::json{{"records", std::move(list)}};
}

std::shared_ptr<NDEFMessage> NDEFMessage::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return nullptr;
    }
    const auto list = json.find("records");
    if (list == json.end() || !list->is_array()) {
        return nullptr;
    }
    auto message = create();
    for (const auto& item : *list) {
        auto record = NDEFRecord::fromJson(item);
        if (!record) {
            // One unreadable record refuses the whole list, so no partial message is returned. An
            // empty list gives a message without records.
            return nullptr;
        }
        message->records.push_back(std::move(*record));
    }
    return message;
}

}  // namespace tovo
