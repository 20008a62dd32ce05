#include "Tovo/Sources/Scans/Tag.hpp"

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
#include <string>

namespace tovo {

using platform::Data;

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
    auto tag = create(TagType::unknown, nullptr);
    static_cast<Scan&>(*tag) = *Scan::unarchived(archive);
    return tag;
}

void Tag::failCurrentJob(const platform::Error& error) {
    if (const auto tagReader = reader(); tagReader && tagReader->currentJob) {
        tagReader->currentJob->result = std::unexpected(error);
    }
}

void Tag::refuseWrite(const platform::Error& error) {
    writeBuffer.reset();
    writeBufferOriginal.reset();
    writeFailure = error;
}

void Tag::logNotImplemented() {
    log("[tovo] WARN: not implemented");
}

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
    blockNumber = size / blockLen + 1;
    readBufferOffset = std::max(readBufferOffset, 1);
    log("[tovo] [READ] size " + std::to_string(size) + ": from " + std::to_string(readBufferOffset) + " to block " +
        std::to_string(*blockNumber));
}

void Tag::setWriteDataParams(const Data& data, int offset) {
    logLazily([&] { return "[tovo] data = " + data.hexString() + ", offset = " + std::to_string(offset); });
    isReadingOnlyNDEF = false;
    writeBufferOffset = std::max(writeBufferOffset, offset);
    writeBuffer = data;
}

void Tag::setReadTagInfoDataParams(int first, int end) {
    clearReadBuffer();
    isReadingOnlyNDEF = false;
    readBufferOffset = first;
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
    isReadingOnlyNDEF = true;
    setReadDataWithoutTagInfoParams();
}

void Tag::setLockTagParams() {
    logNotImplemented();
}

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
    if (message == buffer.end() || terminator == buffer.end() || message > terminator) {
        return false;
    }
    isNDEFMessageFound = NDEFMessage::isPayloadComplete(buffer);
    return isNDEFMessageFound;
}

}  // namespace tovo
