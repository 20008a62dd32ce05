/*
 * Turns messages into bytes and cuts received bytes back into messages. bytes() writes a header of
 * type, id, vendor and total length, then the pairs; parse() reads that layout and also
 * notifications, whose header is four bytes, and leaves the pairs of both to parseAVPs(). parse()
 * returns leftover bytes beside the message: all bytes without a message means nothing is settled
 * yet, neither bytes nor message means the input was given up. bytesBeforeNextStart() counts the
 * leading bytes that cannot begin a message. Commands share one id counter, and there is one abort
 * message.
 */
#include "Tovo/Sources/Internal/Wex/WexMessage.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

// Atomic, so commands made on different threads get different ids; the first one gets 1.
std::atomic<int64_t> WexMessage::lastMessageId_{0};

namespace wex_message_detail {
namespace {

// Does not check bounds: callers make sure that `at + 1` is inside the data.
uint16_t wordAt(const platform::Data& data, size_t at) {
    return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

uint32_t dwordAt(const platform::Data& data, size_t at) {
    return (static_cast<uint32_t>(wordAt(data, at)) << 16) | wordAt(data, at + 2);
}

// Writes the low 16 bits only, so a length passed in has to fit into 65535.
void appendWord(std::vector<uint8_t>& bytes, uint64_t word) {
    bytes.push_back(static_cast<uint8_t>(word >> 8));
    bytes.push_back(static_cast<uint8_t>(word));
}

// Past the end there is nothing to return, and the iterator arithmetic would be invalid there.
platform::Data tail(const platform::Data& data, size_t from) {
    return from >= data.size() ? platform::Data() : platform::Data(data.begin() + static_cast<ptrdiff_t>(from), data.end());
}

// Whether the bytes are the front of a pair still arriving: two zero bytes,
// a length that holds a word and runs past them, a known attribute type.
bool beginsPair(const platform::Data& data) {
    // Empty data begins no pair, so parse() does not wait for more after a pair that ends exactly
    // with the bytes.
    if (data.empty() || data[0] != 0x00 || (data.size() > 1 && data[1] != 0x00)) {
        return false;
    }
    if (data.size() < 4) {
        return true;
    }
    const uint16_t length = wordAt(data, 2);
    return length >= 8 && data.size() < length && (data.size() < 6 || AVPPacket::attributeType(wordAt(data, 4)));
}

}  // namespace
}  // namespace wex_message_detail

std::string_view WexMessage::name(MessageType type) {
    switch (type) {
    case MessageType::response: return "response";
    case MessageType::command: return "command";
    case MessageType::notification: return "notification";
    }
    return "notification";
}

std::shared_ptr<WexMessage> WexMessage::create(MessageType type, int64_t messageId, Avps avps) {
    return std::make_shared<WexMessage>(type, messageId, std::move(avps));
}

// A command takes the next number from the counter and ignores `id`; the other types keep the `id`
// they are given.
WexMessage::WexMessage(MessageType type, int64_t id, Avps pairs)
    : messageType(type), messageId(type == MessageType::command ? ++lastMessageId_ : id), avps(std::move(pairs)) {}

// Built once, on the first call, and shared from then on, so a change to it would reach every
// user. It uses up a number of the counter, which is not sent: bytes() yields just the abort byte.
const std::shared_ptr<WexMessage>& WexMessage::abort() {
    static const std::shared_ptr<WexMessage> message = [] {
        auto abort = create(MessageType::command, 0, {});
        abort->isAbortCommand = true;
        return abort;
    }();
    return message;
}

platform::Data WexMessage::bytes() const {
    if (isAbortCommand) {
        return platform::Data{abortByte};
    }
    std::vector<uint8_t> body;
    for (const auto& avp : avps) {
        wex_message_detail::appendWord(body, 0);
        // The length counts the pair's own six bytes in front of the value. commandName with the
        // word 124 becomes 00 00 00 08 00 01 00 7C, and a message of that one pair has the total
        // length 10 + 8 = 18.
        wex_message_detail::appendWord(body, 6 + avp->value.size());
        wex_message_detail::appendWord(body, static_cast<uint16_t>(avp->packetType));
        body.insert(body.end(), avp->value.begin(), avp->value.end());
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(headerLength + body.size());
    wex_message_detail::appendWord(bytes, static_cast<uint16_t>(messageType));
    // The counter is wider than the field: id 65537 travels as 1.
    wex_message_detail::appendWord(bytes, static_cast<uint64_t>(messageId) & 0xFFFF);
    wex_message_detail::appendWord(bytes, vendorIdentifier >> 16);
    wex_message_detail::appendWord(bytes, vendorIdentifier & 0xFFFF);
    wex_message_detail::appendWord(bytes, headerLength + body.size());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return platform::Data(std::move(bytes));
}

std::string WexMessage::debugDescription() const {
    std::string text = "[WexMessage: " + std::string(name(messageType)) + ", id: " + std::to_string(messageId) + ", AVPs:\n\t";
    for (size_t i = 0; i < avps.size(); ++i) {
        text += (i ? "\n\t" : "") + avps[i]->debugDescription();
    }
    return text + "]";
}

std::string WexMessage::describe(const Avps& avps) {
    std::string text = "[";
    for (size_t i = 0; i < avps.size(); ++i) {
        text += (i ? ", " : "") + avps[i]->debugDescription();
    }
    return text + "]";
}

// Looks at the type word alone, so true does not mean that the vendor or the length fits.
bool WexMessage::startsWithHeader(const platform::Data& data) {
    if (data.size() < 2) {
        return false;
    }
    const uint16_t first = wex_message_detail::wordAt(data, 0);
    return first == static_cast<uint16_t>(MessageType::response) || first == static_cast<uint16_t>(MessageType::command);
}

WexMessage::ParsedAvps WexMessage::parseAVPs(const platform::Data& data) {
    logLazily([&] { return "[tovo] data: " + data.hexString(); });
    ParsedAvps parsed;
    size_t at = 0;
    // `at` grows only by lengths that fit into what is left, so this subtraction cannot wrap.
    while (data.size() - at >= 4) {
        // The next message's header ends the pairs: its id would read as a
        // pair length and swallow it.
        const uint16_t first = wex_message_detail::wordAt(data, at);
        // The vendor shows only with eight bytes there. With four to seven left a header is not
        // swallowed either, because the smallest pair length, 8, does not fit.
        if (data.size() - at >= 8 && wex_message_detail::dwordAt(data, at + 4) == vendorIdentifier &&
            (first == static_cast<uint16_t>(MessageType::response) || first == static_cast<uint16_t>(MessageType::command))) {
            break;
        }
        const uint16_t length = wex_message_detail::wordAt(data, at + 2);
        // A pair needs at least a two-byte value.
        if (length < 8 || data.size() - at < length) {
            // A pair cut short stays in the returned bytes from its first byte on, so it can be
            // read again once the rest has come.
            break;
        }
        const uint16_t raw = wex_message_detail::wordAt(data, at + 4);
        if (auto type = AVPPacket::attributeType(raw)) {
            auto avp = AVPPacket::create(*type);
            avp->value = data.subdata(static_cast<int64_t>(at + 6), length - 6);
            parsed.avps.push_back(std::move(avp));
        } else {
            // The pair is dropped but still stepped over, so `avps` can hold fewer pairs than the
            // bytes did.
            log("[tovo] UNKNOWN PACKET TYPE: " + std::to_string(raw));
        }
        at += length;
    }
    parsed.data = wex_message_detail::tail(data, at);
    return parsed;
}

// Gives 0 when the data may begin a message at its front, and the full size when no position may.
size_t WexMessage::bytesBeforeNextStart(const platform::Data& data) {
    // Compares the bytes present at `at` with a pattern, unknown bytes (-1)
    // matching anything.
    const auto matches = [&data](size_t at, std::initializer_list<int> pattern) {
        size_t i = 0;
        for (const int expected : pattern) {
            if (at + i >= data.size()) {
                // Running out of bytes counts as a match, so a possible start at the very end is
                // kept: for FF 12 00 the result is 2.
                return true;
            }
            if (expected >= 0 && data[at + i] != expected) {
                return false;
            }
            ++i;
        }
        return true;
    };
    const auto mayStart = [&](size_t at) {
        const size_t left = data.size() - at;
        // A pair: two zero bytes, a length that holds at least a word, a
        // known attribute type.
        if (matches(at, {0x00, 0x00}) && (left < 4 || wex_message_detail::wordAt(data, at + 2) >= 8) &&
            (left < 6 || AVPPacket::attributeType(wex_message_detail::wordAt(data, at + 4)))) {
            return true;
        }
        // A notification's header.
        if (matches(at, {0x00, 0x00, 0x00, 0x08})) {
            // Needs its own test: the zeros of the pair behind this header stand where the pair
            // test looks for an attribute type, and 0 is not a known one.
            return true;
        }
        // A header: response or command type, any id, the vendor.
        constexpr uint32_t vendor = vendorIdentifier;
        const std::initializer_list<int> vendorBytes{-1, -1, static_cast<int>(vendor >> 24),
                                                     static_cast<int>((vendor >> 16) & 0xFF),
                                                     static_cast<int>((vendor >> 8) & 0xFF),
                                                     static_cast<int>(vendor & 0xFF)};
        return (matches(at, {0x00, 0x01}) || matches(at, {0x80, 0x01})) && matches(at + 2, vendorBytes);
    };
    size_t at = 0;
    while (at < data.size() && !mayStart(at)) {
        ++at;
    }
    return at;
}

WexMessage::Parsed WexMessage::parse(const platform::Data& data) {
    logLazily([&] { return "[tovo] IN DATA: (" + std::to_string(data.size()) + " bytes) " + data.hexString(); });
    // Eight bytes cover the type, the id and the vendor, which the checks below read without
    // further tests.
    if (data.size() < 8) {
        log("[tovo] data len < 8, wait for more");
        return {data, nullptr};
    }
    const uint16_t first = wex_message_detail::wordAt(data, 0);
    const auto type = first == 0x0001   ? MessageType::response
                      : first == 0x8001 ? MessageType::command
                                        : MessageType::notification;
    if (type == MessageType::notification && wex_message_detail::wordAt(data, 2) == 8) {
        // Skips the four header bytes only; what follows them is already the first pair.
        auto [rest, avps] = parseAVPs(wex_message_detail::tail(data, 4));
        // A report cut just after its first pair looks like a one-pair
        // message until the next pair is all there.
        if (avps.size() == 1 && wex_message_detail::beginsPair(rest)) {
            log("[tovo] incomplete notification, wait for more");
            return {data, nullptr};
        }
        if (avps.size() == 1) {
            log("[tovo] notification is KillMessage???");
            return {};
        }
        // The result pair closes a report, so without it as the last known pair the report counts
        // as unfinished and all bytes go back.
        if (avps.size() >= 2 && avps.back()->packetType == AVPPacket::AttributeType::resultCode) {
            auto message = create(MessageType::notification, 0, std::move(avps));
            logLazily([&] { return "[tovo] !N parsed: " + message->debugDescription(); });
            return {std::move(rest), std::move(message)};
        }
        log("[tovo] incomplete notification, wait for more");
        return {data, nullptr};
    }
    // The length word is not 8, so this is no notification header; the bytes go back untouched and
    // can still be read as bare pairs.
    if (type == MessageType::notification) {
        log("[tovo] unknown data. maybe only AVPs");
        return {data, nullptr};
    }
    if (wex_message_detail::dwordAt(data, 4) != vendorIdentifier) {
        log("[tovo] no vendorID, failure");
        return {};
    }
    // The length word is at bytes 8 and 9 and must be there before it is read.
    if (data.size() < headerLength) {
        log("[tovo] response len < 10, wait for more");
        return {data, nullptr};
    }
    const uint16_t length = wex_message_detail::wordAt(data, 8);
    log("[tovo] messageLength = " + std::to_string(length) + ", data.count=" + std::to_string(data.size()));
    // A length below the header's size never waits here, since the whole header has already come.
    if (length != 0 && data.size() < length) {
        log("[tovo] data.count < messageLength, wait for more");
        return {data, nullptr};
    }
    // A message ends at its length: what follows is the next message, not
    // more pairs of this one. A length that cannot hold the header says
    // nothing, and the pairs run to the end of the bytes.
    const bool bounded = length >= headerLength;
    // With length 18 and 30 bytes of data, the body is the 8 bytes after the header and the last
    // 12 are returned as the rest.
    const platform::Data body = bounded ? data.subdata(headerLength, length - headerLength) : wex_message_detail::tail(data, headerLength);
    auto [pairRest, avps] = parseAVPs(body);
    if (avps.empty()) {
        log("[tovo] AVPs not complete, wait fopr more");
        return {data, nullptr};
    }
    auto message = create(type, wex_message_detail::wordAt(data, 2), std::move(avps));
    logLazily([&] { return "[tovo] !R parsed: " + message->debugDescription(); });
    // A bounded message is left at its stated length, even where its pairs stopped earlier;
    // otherwise the rest is whatever parseAVPs() did not use.
    return {bounded ? wex_message_detail::tail(data, length) : std::move(pairRest), std::move(message)};
}

}  // namespace tovo
