#include "Tovo/Sources/Scans/Tag.hpp"

#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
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

std::shared_ptr<Tag> Tag::unarchived(const platform::Value& archive) {
    auto tag = create(TagType::unknown, nullptr);
    static_cast<Scan&>(*tag) = *Scan::unarchived(archive);
    return tag;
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
