/*
 * Reads and writes a card one block per command, each step started from the answer to the one
 * before. A read collects blocks until the card refuses one, the block limit is reached or, for
 * NDEF, the message is complete, and then hands the bytes to the base class. A write turns the
 * message into a TLV, reads block 0 to see whether the card already has a capability container,
 * and sends the TLV in chunks behind the old container or a new one. The callbacks hold a shared
 * pointer to the tag, which keeps it alive until the sequence ends.
 */
#include "Tovo/Sources/Internal/KN2/KN2TagIso15693.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_tag_iso15693_detail {
namespace {

constexpr uint8_t ndefTlvTag = 0x03;
constexpr uint8_t terminatorTlvTag = 0xFE;
constexpr uint8_t capabilityContainerMagic = 0xE1;
constexpr uint8_t fourByteBlock = 0x04;

// A terminator behind the first NDEF TLV tag. One that comes before it
// belongs to the capability container (a data-area size of 0xFE × 8 bytes)
// and says nothing about the message.
bool mayHoldWholeMessage(const Data& bytes) {
    // In E1 FE 0E 01 03 the FE does not count, because the search for a terminator starts only
    // after the first 03. An FE inside the message itself does count, so a hit is a hint and not
    // proof.
    const auto tlv = std::find(bytes.begin(), bytes.end(), ndefTlvTag);
    return tlv != bytes.end() && std::find(tlv + 1, bytes.end(), terminatorTlvTag) != bytes.end();
}

// The bytes an NDEF message is parsed from: a formatted card's memory
// without its capability container.
Data ndefCandidate(const Data& bytes) {
    // E1 40 0E 01 03 05 becomes 03 05: four bytes are dropped, and only when the first is the
    // magic. The test for empty guards the access to byte 0.
    return !bytes.empty() && bytes[0] == capabilityContainerMagic ? bytes.subdata(4, static_cast<int64_t>(bytes.size()))
                                                                  : bytes;
}

}  // namespace
}  // namespace kn2_tag_iso15693_detail

const Data& TagIso15693::capabilityContainer() {
    static const Data container{0xE1, 0x40, 0x0E, 0x01};
    return container;
}

void TagIso15693::readUserdata(bool parseNdef, Completion complete) {
    readBlocks(0, Data(), parseNdef, std::move(complete));
}

void TagIso15693::readBlocks(int64_t block, Data accumulated, bool parseNdef, Completion complete) {
    namespace detail = kn2_tag_iso15693_detail;
    // A message without a terminator is parsed from all that was read, past
    // the container as well.
    const auto finish = [parseNdef](const std::shared_ptr<TagIso15693>& tag, const Data& bytes,
                                    const Completion& done) {
        // Without parseNdef the bytes are passed on whole, container included.
        tag->readUserdataCompletetionBlock(parseNdef, parseNdef ? detail::ndefCandidate(bytes) : bytes, true, done);
    };
    auto self = std::static_pointer_cast<TagIso15693>(shared_from_this());
    // Block 2047 is the last one requested. Reaching the limit is a normal end, and what was
    // collected is still delivered.
    if (block >= maximumBlockCount) {
        finish(self, accumulated, complete);
        return;
    }
    send(Command::iso15ReadData(block), [self, block, accumulated = std::move(accumulated), parseNdef, finish,
                                         complete](platform::Result<Answer> answer) mutable {
        if (!answer) {
            // A failed exchange drops the blocks collected so far, while a refusal by the card,
            // handled next, delivers them.
            complete(std::unexpected(answer.error()));
            return;
        }
        if (!answer->result) {
            // Refusal is how the end of memory shows, so it is no error here. If block 0 is
            // refused, the bytes passed on are empty.
            finish(self, accumulated, complete);
            return;
        }
        // The answer leads with the block's length byte.
        accumulated.append(Data::fromHex(std::string_view(answer->data).substr(std::min<size_t>(2, answer->data.size()))));
        // The terminator scan runs first and spares a parse after every block. Since an FE may be
        // payload, isPayloadComplete has the final say, and an incomplete message simply leads to
        // the next block.
        if (parseNdef && detail::mayHoldWholeMessage(accumulated)) {
            const Data candidate = detail::ndefCandidate(accumulated);
            if (NDEFMessage::isPayloadComplete(candidate)) {
                self->readUserdataCompletetionBlock(parseNdef, candidate, true, complete);
                return;
            }
        }
        self->readBlocks(block + 1, std::move(accumulated), parseNdef, std::move(complete));
    });
}

void TagIso15693::write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    namespace detail = kn2_tag_iso15693_detail;
    const auto tlv = tlvToWrite(ndef, complete);
    // The completion went into tlvToWrite, so it is not called again here.
    if (!tlv) {
        return;
    }
    auto self = std::static_pointer_cast<TagIso15693>(shared_from_this());
    send(Command::iso15ReadData(0), [self, tlv = *tlv, complete](platform::Result<Answer> answer) {
        if (!answer) {
            complete(std::unexpected(answer.error()));
            return;
        }
        if (!answer->result) {
            complete(std::unexpected(TovoError::deviceCommandFailed("Failed to read CC bytes").error()));
            return;
        }
        const Data block = Data::fromHex(answer->data);
        // The first byte is the answer's length byte, so 04 E1 40 0E 01 is a four-byte block that
        // starts with the magic. Its container is kept and the TLV goes to block 1 onwards.
        if (block.size() >= 2 && block[0] == detail::fourByteBlock && block[1] == detail::capabilityContainerMagic) {
            self->write(tlv, 1, complete);
            return;
        }
        // Any other content of block 0 is treated as blank and overwritten. The container is four
        // bytes long, so with four-byte chunks it fills block 0 and the TLV again starts at block
        // 1.
        self->write(capabilityContainer() + tlv, 0, complete);
    });
}

void TagIso15693::write(const Data& data, int64_t at, Completion complete) {
    log("[tovo] [KN2] write iso15: at page: " + std::to_string(at));
    auto self = std::static_pointer_cast<TagIso15693>(shared_from_this());
    sendChunkWrite(Command::iso15WriteData(at, chunk(data)), "write iso15", complete, [self, data, at, complete] {
        // The chunk just sent was the last if no more than chunkLength bytes were left. With a
        // chunkLength of 4, ten bytes from block 1 take blocks 1, 2 and 3, the last carrying two
        // bytes and padding. The next chunk is sent only from this continuation, so a failure
        // midway leaves the earlier blocks written.
        if (static_cast<int64_t>(data.size()) <= self->chunkLength) {
            complete({});
            return;
        }
        self->write(data.subdata(self->chunkLength, static_cast<int64_t>(data.size())), at + 1, complete);
    });
}

}  // namespace tovo::kn2
