/*
 * Reads and writes Ultralight and NTAG cards by page. Both directions first fetch pages 2 to 5,
 * from which the lock state, the size limits and the tag type are set; the type then picks NTAG or
 * Ultralight commands, so this step has to come first. A read gathers four pages per command until
 * a message is found, the card refuses or the page numbers run out. A write checks lock and room
 * before it changes anything, then sends one chunk per page, each after the last has succeeded.
 */
#include "Tovo/Sources/Internal/KN2/KN2TagMifareUltra.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_tag_mifare_ultra_detail {
namespace {

constexpr uint8_t tagDataInfoPage = 2;
constexpr uint8_t tagDataInfoPages = 4;
// Four pages of four bytes, so bytes 0 to 3 are page 2 with the lock bytes and bytes 4 to 7 are
// page 3 with the capability container.
constexpr size_t tagDataInfoLength = 16;
constexpr int64_t pagesPerRead = 4;
constexpr int64_t pageLength = 4;
// The container gives its data area in these units: a size byte of 0x12 is 18 × 8 = 144 bytes.
constexpr int64_t bytesPerDataAreaUnit = 8;

// What the capability container's size byte makes of a card.
struct UltraKind {
    uint8_t sizeByte;
    TagType tagType;
    int64_t totalBlocks;
    const char* name;
};
// For these three cards the data area is the tighter limit: 0x06 allows 48 bytes, while 15 blocks
// would allow just under 60. The block count still matters as a separate bound in hasRoomFor.
constexpr UltraKind ultraKinds[] = {
    {0x6D, TagType::ntag216, 221, "NTAG216"},
    {0x12, TagType::mifareUltralightC, 39, "Ultralight C"},
    {0x06, TagType::mifareUltralight, 15, "Ultralight"},
};

const Data blankUltralightPages{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

std::string upperHex(uint8_t value) {
    // Room for two digits and the closing null. There is no zero padding, so 0x06 prints as 6.
    char text[3];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

platform::Error noRoom() {
    return TovoError::deviceCommandFailed("Tag has not enough space to save NDEF").error();
}

}  // namespace
}  // namespace kn2_tag_mifare_ultra_detail

void TagMifareUltra::readUserdata(bool parseNdef, Completion complete) {
    auto self = std::static_pointer_cast<TagMifareUltra>(shared_from_this());
    readTagDataInfo([self, parseNdef, complete](platform::Result<void> info) {
        if (!info) {
            complete(info);
            return;
        }
        // No page count means reading on until something else ends it. The fixed true lets the
        // read stop at the first complete message even when the caller wants raw bytes; parseNdef
        // only affects how the bytes are handled afterwards.
        self->read(firstDataPage, std::nullopt, true, [self, parseNdef, complete](platform::Result<Data> pages) {
            if (!pages) {
                log("[tovo] [KN2] error = " + pages.error().localizedDescription());
                complete(std::unexpected(pages.error()));
                return;
            }
            self->readUserdataCompletetionBlock(parseNdef, *pages, true, complete);
        });
    });
}

void TagMifareUltra::write(const std::shared_ptr<NDEFMessage>& ndef, Completion complete) {
    namespace detail = kn2_tag_mifare_ultra_detail;
    const auto tlv = tlvToWrite(ndef, complete);
    if (!tlv) {
        return;
    }
    log("[tovo] [KN2] write " + std::to_string(tlv->size()) + " bytes");
    auto self = std::static_pointer_cast<TagMifareUltra>(shared_from_this());
    readTagDataInfo([self, tlv = *tlv, complete](platform::Result<void> info) {
        if (!info) {
            complete(info);
            return;
        }
        // Lock state and limits are those just read from this card. Nothing has been written yet,
        // so either refusal leaves the card unchanged.
        if (!self->isWritable) {
            complete(std::unexpected(TovoError::deviceCommandFailed("Tag is locked").error()));
            return;
        }
        // The whole TLV is measured up front, because finding the end of the card midway would
        // leave a partial message behind.
        if (!self->hasRoomFor(tlv)) {
            complete(std::unexpected(detail::noRoom()));
            return;
        }
        self->write(tlv, firstDataPage, complete);
    });
}

void TagMifareUltra::readTagDataInfo(Completion complete) {
    namespace detail = kn2_tag_mifare_ultra_detail;
    auto self = std::static_pointer_cast<TagMifareUltra>(shared_from_this());
    // A count of four pages is met by a single command. Looking for a message is off, as these
    // pages are wanted whole.
    read(detail::tagDataInfoPage, detail::tagDataInfoPages, false, [self, complete](platform::Result<Data> pages) {
        // A card that refuses these pages gives no bytes: as unreadable as
        // one whose read fails.
        if (!pages || pages->size() != detail::tagDataInfoLength) {
            const auto failure = TovoError::deviceCommandFailed("Nothing to write").error();
            // The real cause goes only to the log; the caller gets the same error for a failed
            // exchange and for a short answer.
            log("[tovo] [KN2] error = " + (pages ? failure : pages.error()).localizedDescription());
            complete(std::unexpected(failure));
            return;
        }
        self->parseTagDataInfo(*pages);
        complete({});
    });
}

bool TagMifareUltra::hasRoomFor(const Data& tlv) const {
    namespace detail = kn2_tag_mifare_ultra_detail;
    // With 15 blocks, 59 bytes divide to 14 and pass, while 60 divide to 15 and are refused.
    const auto length = static_cast<int64_t>(tlv.size());
    // length >= totalBlocks × 4 without the product, which overflows for
    // cards of no known size.
    if (length / detail::pageLength >= totalBlocks) {
        return false;
    }
    // Set only for cards with a recognised container. At 48 bytes, a TLV of 48 fits and one of 49
    // does not.
    if (dataAreaLength && length > *dataAreaLength) {
        return false;
    }
    // The bound that also holds for cards of no known size: the data must end within the pages a
    // one-byte number can reach.
    return length <= (lastPage - firstDataPage + 1) * detail::pageLength;
}

void TagMifareUltra::parseTagDataInfo(const Data& blocks) {
    namespace detail = kn2_tag_mifare_ultra_detail;
    // The fixed indexes below rely on this length. Otherwise the earlier state is left untouched.
    if (blocks.size() != detail::tagDataInfoLength) {
        return;
    }
    // Bytes 2 and 3 of page 2 are the lock bytes. A single bit set, even for one page, makes the
    // whole tag count as locked.
    isWritable = blocks[2] == 0x00 && blocks[3] == 0x00;
    log(std::string("[tovo] [KN2] tag writeable: ") + (isWritable ? "true" : "false"));
    // Stands for no known limit, yet is small enough that multiplying it by chunkLength stays
    // within int64_t. The lower bound of 1 prevents a division by zero.
    const int64_t unlimited = (std::numeric_limits<int64_t>::max() - 1) / std::max<int64_t>(chunkLength, 1);
    // Both the NFC Forum magic and version 1.0 must match; a container with 0x11 as its version is
    // handled as blank.
    if (blocks[4] != 0xE1 || blocks[5] != 0x10) {
        log(blocks.subdata(4, 8) == detail::blankUltralightPages ? "[tovo] [KN2] TAG is BLANK Ultralight"
                                                                 : "[tovo] [KN2] TAG is BLANK");
        totalBlocks = unlimited;
        // Clears a limit left from an earlier parse, which would otherwise restrict this card. The
        // tag type is not changed on this path.
        dataAreaLength.reset();
        return;
    }
    const uint8_t sizeByte = blocks[6];
    log("[tovo] [KN2] TAG is NDEF formatted: " + detail::upperHex(sizeByte));
    // Set before the table lookup, so cards missing from the table are limited too: 0x3E gives 62
    // × 8 = 496 bytes.
    dataAreaLength = sizeByte * detail::bytesPerDataAreaUnit;
    const auto* kind = std::find_if(std::begin(detail::ultraKinds), std::end(detail::ultraKinds),
                                    [sizeByte](const auto& candidate) { return candidate.sizeByte == sizeByte; });
    if (kind == std::end(detail::ultraKinds)) {
        // An unlisted size byte means Ultralight commands from here on, with the data area and the
        // page range as the effective limits.
        setTagType(TagType::mifareUltralight);
        totalBlocks = unlimited;
        log("[tovo] [KN2] TAG is Ultralight Family");
        return;
    }
    setTagType(kind->tagType);
    totalBlocks = kind->totalBlocks;
    log(std::string("[tovo] [KN2] TAG is ") + kind->name);
}

void TagMifareUltra::write(const Data& data, uint8_t page, Completion complete) {
    namespace detail = kn2_tag_mifare_ultra_detail;
    log("[tovo] [KN2] write ultralight " + std::string(tovo::description(tagType())) +
        ": at page: " + std::to_string(page));
    const Data bytes = chunk(data);
    log("[tovo] [KN2] write ultralight: chunk: " + bytes.hexString());
    // Depends on the type set by parseTagDataInfo; without that step, a card would be written with
    // whatever type it had before.
    const auto command = tagType() == TagType::ntag216 ? Command::ntagWriteData(page, bytes)
                                                       : Command::mifareUltralightWriteData(page, bytes);
    auto self = std::static_pointer_cast<TagMifareUltra>(shared_from_this());
    sendChunkWrite(command, "write ultralight", complete, [self, data, page, complete] {
        // With a chunkLength of 4, ten bytes from page 4 take pages 4, 5 and 6, the last with two
        // bytes of data.
        if (static_cast<int64_t>(data.size()) <= self->chunkLength) {
            complete({});
            return;
        }
        // Page numbers are one byte: the next one would be page 0.
        if (page >= lastPage) {
            // hasRoomFor already turns away such a message in the NDEF write, so this stops only a
            // call that did not pass through it. The pages before it have been written by then.
            complete(std::unexpected(detail::noRoom()));
            return;
        }
        self->write(data.subdata(self->chunkLength, static_cast<int64_t>(data.size())),
                    static_cast<uint8_t>(page + 1), complete);
    });
}

void TagMifareUltra::read(uint8_t page, std::optional<uint8_t> pageCount, bool parseNdef, PagesCompletion complete) {
    log("[tovo] [KN2] mifare ultralight " + std::string(tovo::description(tagType())) +
        ": read at " + std::to_string(page));
    readPages(page, pageCount, parseNdef, Data(), std::move(complete));
}

void TagMifareUltra::readPages(int64_t page, std::optional<int64_t> pageCount, bool parseNdef, Data accumulated,
                               PagesCompletion complete) {
    namespace detail = kn2_tag_mifare_ultra_detail;
    // The cast loses nothing, because the recursion stops before a page above lastPage. The page
    // is carried as int64_t so that the next number can exceed a byte and be compared before it
    // wraps.
    const auto pageByte = static_cast<uint8_t>(page);
    const auto command = tagType() == TagType::ntag216 ? Command::ntagReadData(pageByte)
                                                       : Command::mifareUltralightReadData(pageByte);
    auto self = std::static_pointer_cast<TagMifareUltra>(shared_from_this());
    send(command, [self, page, pageCount, parseNdef, accumulated = std::move(accumulated),
                   complete](platform::Result<Answer> answer) mutable {
        if (!answer) {
            complete(std::unexpected(answer.error()));
            return;
        }
        if (!answer->result) {
            // A refusal ends the read successfully with what has been gathered, possibly nothing.
            // That is why readTagDataInfo checks the length itself.
            complete(std::move(accumulated));
            return;
        }
        accumulated.append(Data::fromHex(answer->data));
        log("[tovo] [KN2] data page " + std::to_string(page) + " received (" +
            std::to_string(answer->data.size() / 2) + " bytes): " + answer->data);
        // Tried on all bytes so far after each answer, so a short message near the start spares
        // reading the rest of the card.
        if (parseNdef && NDEFMessage::extractMessage(accumulated)) {
            complete(std::move(accumulated));
            return;
        }
        // The count falls by four per command, so requests are rounded up to whole reads: a count
        // of 6 takes two commands and returns eight pages.
        if (pageCount && *pageCount <= detail::pagesPerRead) {
            complete(std::move(accumulated));
            return;
        }
        const int64_t next = page + detail::pagesPerRead;
        // The next page number would not fit its byte and wrap to page 0.
        if (next > lastPage) {
            complete(std::move(accumulated));
            return;
        }
        // An absent count stays absent, leaving the message, a refusal or the last page to end the
        // read.
        self->readPages(next, pageCount ? std::optional<int64_t>(*pageCount - detail::pagesPerRead) : std::nullopt,
                        parseNdef, std::move(accumulated), std::move(complete));
    });
}

}  // namespace tovo::kn2
