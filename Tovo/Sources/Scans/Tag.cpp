/*
 * Chooses the tag class for a card from its ATR, restores and archives tags by class name, and
 * holds the shared block bookkeeping for reads and writes. The set...Params methods prepare a job
 * by setting offsets, limits and the NDEF-only flag; getNextUserMemoryBlock then steps through the
 * blocks, and appendData collects the bytes and looks for a complete message that can end the read
 * early. A tag without a reader, as restored from an archive, can still be stored and shown.
 */
#include "Tovo/Sources/Scans/Tag.hpp"

#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"
#include "Tovo/Sources/Internal/KN1/KN1TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/KT2/TagDesfire.hpp"
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifare4k.hpp"
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Scans/TagHidProx.hpp"
#include "Tovo/Sources/Scans/TagIClass10301.hpp"
#include "Tovo/Sources/Scans/TagMifare2kS.hpp"
#include "Tovo/Sources/Scans/TagSioCard.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tovo {

using platform::Data;

namespace tag_archive_detail {
namespace {

constexpr std::string_view classKey = "$class";

// The classes an archive may name. A class is found by its exact type, so a
// subclass never passes for its base.
struct TagArchiveFamily {
    std::string_view className;
    // Compared with typeid(*this) when archiving, while className is what unarchiving looks up.
    const std::type_info& type;
    std::shared_ptr<Tag> (*make)();
};

// Restored tags have no reader, hence the null. Tag itself needs its own lambda in the table
// because its constructor also takes a tag type.
template <class Family>
std::shared_ptr<Tag> makeUnlinked() {
    return std::make_shared<Family>(nullptr);
}

// A new subclass needs a row here. Without one it is archived as "Tag" and comes back as a plain
// Tag.
const std::array<TagArchiveFamily, 12> tagArchiveFamilies{{
    {"Tag", typeid(Tag), [] { return Tag::create(TagType::unknown, nullptr); }},
    {"TagMifareUltralight", typeid(TagMifareUltralight), makeUnlinked<TagMifareUltralight>},
    {"KN1TagMifareUltralight", typeid(KN1TagMifareUltralight), makeUnlinked<KN1TagMifareUltralight>},
    {"TagMifare1k", typeid(TagMifare1k), makeUnlinked<TagMifare1k>},
    {"TagMifare4k", typeid(TagMifare4k), makeUnlinked<TagMifare4k>},
    {"TagISO15693", typeid(TagISO15693), makeUnlinked<TagISO15693>},
    {"TagDesfire", typeid(TagDesfire), makeUnlinked<TagDesfire>},
    {"KN1TagDesfire", typeid(KN1TagDesfire), makeUnlinked<KN1TagDesfire>},
    {"TagMifare2kS", typeid(TagMifare2kS), makeUnlinked<TagMifare2kS>},
    {"TagHidProx", typeid(TagHidProx), makeUnlinked<TagHidProx>},
    {"TagIClass10301", typeid(TagIClass10301), makeUnlinked<TagIClass10301>},
    {"TagSioCard", typeid(TagSioCard), makeUnlinked<TagSioCard>},
}};

}  // namespace
}  // namespace tag_archive_detail

// Replaces the defaults of a plain scan, the empty barcode text, with a CSN label and no data.
// Calls made in a constructor do not reach overrides in subclasses, so each subclass has to set
// its own values afterwards.
Tag::Tag(TagType tagType, const std::shared_ptr<TagReaderDevice>& reader) : reader_(reader) {
    setTagType(tagType);
    setTagID(std::nullopt);
    setDataLabel(ScanDataType::csn);
    setData(std::nullopt);
}

std::shared_ptr<Tag> Tag::create(TagType tagType, const std::shared_ptr<TagReaderDevice>& reader) {
    return std::make_shared<Tag>(tagType, reader);
}

std::shared_ptr<Tag> Tag::createTag(const std::shared_ptr<TagReaderDevice>& reader, const std::optional<Data>& atr) {
    if (!atr || atr->empty()) {
        return create(TagType::unknown, reader);
    }
    log("[tovo] atr: " + atr->hexString());
    // PC/SC contactless storage card: byte 12 the standard, byte 14 the
    // card name.
    if (atr->size() == 20) {
        // The size check above makes both indexes valid. Each branch of the switch returns, so a
        // 20-byte ATR never reaches the comparisons further down.
        const uint8_t standard = (*atr)[12];
        const uint8_t cardName = (*atr)[14];
        log("[tovo] tagType: " + std::to_string(standard));
        switch (standard) {
        case 0x03:
            if (cardName == 0x01 || cardName == 0x02) {
                std::shared_ptr<Tag> classic;
                if (cardName == 0x01) {
                    classic = TagMifare1k::create(reader);
                } else {
                    classic = TagMifare4k::create(reader);
                }
                if (reader) {
                    // The authentication state belongs to the reader and outlives a single tag, so
                    // it is reset when a new card of these two kinds is created.
                    reader->mifareAuth.resetAll();
                }
                return classic;
            }
            if (cardName == 0x03 || cardName == 0x3A) {
                return TagMifareUltralight::create(reader);
            }
            return create(TagType::unknown, reader);
        case 0x0A:
            return TagIClass10301::create(reader);
        case 0x0B:
            return TagISO15693::create(reader);
        case 0x40:
            return TagHidProx::create(reader);
        default:
            return create(TagType::unknown, reader);
        }
    }
    // The remaining cards are recognised by their complete ATR; one byte more or less gives an
    // unknown tag.
    if (*atr == Data{0x3B, 0x80, 0x80, 0x01, 0x01}) {
        return TagSioCard::create(reader);
    }
    if (*atr == Data{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}) {
        return TagDesfire::create(reader);
    }
    if (*atr == Data{0x3B, 0x87, 0x80, 0x01, 0xC1, 0x05, 0x2F, 0x2F, 0x00, 0x35, 0xC7, 0x30}) {
        return TagMifare2kS::create(reader);
    }
    return create(TagType::unknown, reader);
}

std::shared_ptr<Tag> Tag::unarchived(const platform::Value& archive) {
    using tag_archive_detail::tagArchiveFamilies;
    const platform::Value* className = archive.find(tag_archive_detail::classKey);
    const auto name = className ? className->asString() : std::nullopt;
    const auto family = std::ranges::find_if(
        tagArchiveFamilies, [&](const auto& entry) { return name && entry.className == *name; });
    // A missing, mistyped or unlisted class name gives a plain Tag, so restoring does not fail on
    // it.
    auto tag = family == tagArchiveFamilies.end() ? create(TagType::unknown, nullptr) : family->make();
    // Block state is not archived: every Tag field, the family's creation
    // layout included, starts again from a new tag's value.
    static_cast<Tag&>(*tag) = Tag(TagType::unknown, nullptr);
    // Must come after the assignment above, which also resets the Scan part and would wipe the
    // restored values. Assigning through a base reference replaces only that part, so the object
    // keeps its subclass.
    static_cast<Scan&>(*tag) = *Scan::unarchived(archive);
    return tag;
}

platform::Value Tag::archived() const {
    using tag_archive_detail::tagArchiveFamilies;
    // typeid on the dereferenced pointer gives the actual class of the object, even though this
    // code runs in Tag.
    const auto family = std::ranges::find_if(tagArchiveFamilies,
                                             [this](const auto& entry) { return entry.type == typeid(*this); });
    auto archive = *Scan::archived().asDictionary();
    archive.insert_or_assign(std::string(tag_archive_detail::classKey),
                             platform::Value(std::string(family == tagArchiveFamilies.end() ? "Tag" : family->className)));
    return platform::Value(std::move(archive));
}

// Does nothing when there is no reader or no current job, so the error is then not kept anywhere.
void Tag::failCurrentJob(const platform::Error& error) {
    if (const auto tagReader = reader(); tagReader && tagReader->currentJob) {
        tagReader->currentJob->result = std::unexpected(error);
    }
}

// Drops both buffers so that no data is left to write, and keeps the reason in writeFailure.
void Tag::refuseWrite(const platform::Error& error) {
    writeBuffer.reset();
    writeBufferOriginal.reset();
    writeFailure = error;
}

void Tag::logNotImplemented() {
    log("[tovo] WARN: not implemented");
}

// Both limits are exclusive: with lastReadBlock 8 and a larger blockNumber, block 6 leads to 7 and
// block 7 to no value. An unknown blockNumber also ends the run. In an NDEF-only read it stops as
// soon as the message is complete.
std::optional<int> Tag::getNextUserMemoryBlock(int currentBlock) {
    const int next = currentBlock + 1;
    if (lastReadBlock && next >= *lastReadBlock) {
        return std::nullopt;
    }
    if (!blockNumber || next >= *blockNumber) {
        return std::nullopt;
    }
    if (isReadingOnlyNDEF && isNDEFMessageFound) {
        return std::nullopt;
    }
    return next;
}

std::optional<int> Tag::getNextUserMemoryBlockToWrite(int currentBlock) {
    return getNextUserMemoryBlock(currentBlock);
}

void Tag::appendData(const Data& data, int at) {
    logLazily([&] { return "[tovo] data: " + data.hexString() + ", block: " + std::to_string(at); });
    readBuffer.append(data);
    // Checks everything collected so far and not just the new block, because a message can span
    // several blocks.
    checkNDEFMessageFound(readBufferContents());
}

void Tag::clearReadBuffer() {
    readBuffer.clear();
}

Data Tag::readBufferContents() const {
    return readBuffer;
}

void Tag::setWriteNdefParams(const std::shared_ptr<NDEFMessage>&, int) {
    logNotImplemented();
}

void Tag::setReadDataParams(int size) {
    clearReadBuffer();
    isReadingOnlyNDEF = false;
    // The extra one pairs with starting at block 1: size 48 with blockLen 4 gives 13, and as the
    // limit is exclusive, blocks 1 to 12 are read, which is 48 bytes. blockLen must not be 0 here.
    blockNumber = size / blockLen + 1;
    readBufferOffset = std::max(readBufferOffset, 1);
    log("[tovo] [READ] size " + std::to_string(size) + ": from " + std::to_string(readBufferOffset) + " to block " +
        std::to_string(*blockNumber));
}

void Tag::setWriteDataParams(const Data& data, int offset) {
    logLazily([&] { return "[tovo] data = " + data.hexString() + ", offset = " + std::to_string(offset); });
    isReadingOnlyNDEF = false;
    // An offset already set acts as a lower bound: with 4 stored, a request for 2 still starts at
    // 4.
    writeBufferOffset = std::max(writeBufferOffset, offset);
    writeBuffer = data;
}

void Tag::setReadTagInfoDataParams(int first, int end) {
    clearReadBuffer();
    isReadingOnlyNDEF = false;
    readBufferOffset = first;
    // This end is exclusive. blockNumber is not set here, yet getNextUserMemoryBlock needs it to
    // move past the first block.
    lastReadBlock = end;
    log("[tovo] [READ TAG INFO] from " + std::to_string(first) + " to block " + std::to_string(end));
}

void Tag::setWriteDataAfterGetTagInfoParams() {
    logNotImplemented();
}

void Tag::setReadDataWithoutTagInfoParams() {
    logNotImplemented();
}

void Tag::setReadNdefWithoutTagInfoParams() {
    // Set before the call, so the flag is already in place there. It is what lets
    // checkNDEFMessageFound report a message.
    isReadingOnlyNDEF = true;
    setReadDataWithoutTagInfoParams();
}

void Tag::setLockTagParams() {
    logNotImplemented();
}

// Without an argument the stored write buffer is used; an empty argument counts as given. With
// blockLen 4, 6 bytes get two zeros, while 8 bytes or none stay as they are.
Data Tag::paddedToBlockLength(const std::optional<Data>& data) const {
    Data padded = data ? *data : writeBuffer.value_or(Data());
    if (blockLen > 0) {
        const size_t remainder = padded.size() % static_cast<size_t>(blockLen);
        if (remainder != 0) {
            padded.append(Data(std::vector<uint8_t>(static_cast<size_t>(blockLen) - remainder, 0x00)));
        }
    }
    return padded;
}

void Tag::parseTagDataInfo(const Data&) {
    logNotImplemented();
}

bool Tag::checkNDEFMessageFound(const Data& buffer) {
    // Cleared first, so that a message found in an earlier buffer cannot end the current read.
    isNDEFMessageFound = false;
    if (!isReadingOnlyNDEF) {
        return false;
    }
    const auto tagReader = reader();
    if (!tagReader || !tagReader->currentTask ||
        tagReader->currentTask->taskId == TagReaderDevice::TaskType::getTagInfoDataBlocks) {
        return false;
    }
    const auto message = std::ranges::find(buffer, uint8_t{0x03});
    const auto terminator = std::ranges::find(buffer, uint8_t{0xFE});
    // A quick test before the full one: the message marker 0x03 and the terminator 0xFE must both
    // occur, with the first 0x03 ahead of the first 0xFE. These values can also occur as ordinary
    // data, so isPayloadComplete makes the final decision.
    if (message == buffer.end() || terminator == buffer.end() || message > terminator) {
        return false;
    }
    isNDEFMessageFound = NDEFMessage::isPayloadComplete(buffer);
    return isNDEFMessageFound;
}

}  // namespace tovo
