/*
 * Handles cards with 4-byte pages in two phases. Setting up a job records its data, marks the kind
 * of job and selects pages 2 to 5; parseTagDataInfo takes the lock state and the card size from
 * those 16 bytes. A read then starts afresh at page 4, while a write gets its start page, an NDEF
 * container where one is needed and a capacity check before the reader is told to begin. The size
 * found in the first phase bounds both.
 */
#include "Tovo/Sources/Internal/KT2/TagMifareUltralight.hpp"

#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tovo {

using platform::Data;

TagMifareUltralight::TagMifareUltralight(const std::shared_ptr<TagReaderDevice>& reader)
    : Tag(TagType::mifareUltralight, reader) {
    blockLen = 4;
    blockNumber = 15;
    readBufferOffset = 4;
    writeBufferOffset = 4;
}

void TagMifareUltralight::selectTagInfoPages() {
    setReadTagInfoDataParams(2, 6);
}

std::optional<int> TagMifareUltralight::getNextUserMemoryBlockToWrite(int currentBlock) {
    const int next = currentBlock + 1;
    if (!blockNumber || next >= *blockNumber) {
        return std::nullopt;
    }
    return next;
}

void TagMifareUltralight::appendData(const Data& data, int) {
    readBuffer.append(data);
    logLazily([&] { return "[tovo] readBuffer: " + readBuffer.readableString() + ", hex: " + readBuffer.hexString(); });
    // The 4 container bytes come off only once a message has been found and the buffer begins with
    // the container; a read that starts at page 4 never held one.
    if (checkNDEFMessageFound(readBuffer) && readBuffer.size() >= 2 && readBuffer[0] == 0xE1 && readBuffer[1] == 0x10) {
        readBuffer = readBuffer.subdata(4, static_cast<int64_t>(readBuffer.size()) - 4);
    }
}

void TagMifareUltralight::setReadDataParams(int size) {
    Tag::setReadDataParams(size);
    isReadingOnlyNDEF = false;
    setWaiting(true, false, false);
    selectTagInfoPages();
}

void TagMifareUltralight::setWriteDataParams(const Data& data, int offset) {
    writeFailure.reset();
    isReadingOnlyNDEF = false;
    writeBufferOriginal = data;
    // Only negative offsets are corrected here; setWriteDataAfterGetTagInfoParams raises anything
    // below page 4.
    writeBufferOffset = std::max(offset, 0);
    writeBuffer = paddedToBlockLength(data);
    setWaiting(false, true, false);
    selectTagInfoPages();
}

void TagMifareUltralight::setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset) {
    writeFailure.reset();
    const auto tlv = ndef ? ndef->dump() : std::nullopt;
    writeBufferOriginal = tlv;
    writeBuffer = tlv;
    writeBufferOffset = std::max(offset, 0);
    setWaiting(false, false, true);
    selectTagInfoPages();
    // Without a TLV the write buffer is absent too, so setWriteDataAfterGetTagInfoParams would
    // return before starting a write.
    if (!tlv) {
        refuseWrite(TovoError::deviceInvalidAddressOrLength().error());
    }
}

void TagMifareUltralight::parseTagDataInfo(const Data& blocks) {
    // Four pages of 4 bytes: page 2 at index 0, page 3 at 4, page 4 at 8. Any other length leaves
    // the writable flag and the card size as they were.
    if (blocks.size() != 16) {
        log("[tovo] [Error] need 16 bytes");
        return;
    }
    // These are the lock bytes of page 2; a single set bit marks the whole tag as not writable.
    isUserDataWritable = blocks[2] == 0x00 && blocks[3] == 0x00;
    log(std::string("[tovo] tag writeable: ") + (isUserDataWritable ? "true" : "false"));
    // Page 3 holds the capability container: the NDEF magic, version 1.0, then the data size in
    // units of 8 bytes, so 0x12 stands for 18 × 8 = 144 bytes.
    if (blocks[4] == 0xE1 && blocks[5] == 0x10) {
        char size[8];
        std::snprintf(size, sizeof size, "%X", static_cast<unsigned>(blocks[6]));
        log(std::string("[tovo] TAG is NDEF formatted: ") + size);
        switch (blocks[6]) {
        case 0x6D:
            log("[tovo] TAG is NTAG216");
            blockNumber = ntag216BlockNumber;
            setTagType(TagType::ntag216);
            break;
        case 0x12:
            log("[tovo] TAG is Ultralight C");
            blockNumber = ultralightCBlockNumber;
            break;
        case 0x06:
            log("[tovo] TAG is Ultralight");
            blockNumber = 15;
            break;
        default:
            log("[tovo] TAG is Ultralight Family");
            blockNumber = 15;
            break;
        }
    } else if (blocks.subdata(4, 8) == Data{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) {
        log("[tovo] TAG is BLANK Ultralight");
        // Reached when page 3 is all zeros and page 4 all 0xFF. Other unformatted content keeps
        // the earlier size.
        blockNumber = 15;
    }
}

void TagMifareUltralight::setReadDataWithoutTagInfoParams() {
    // Drops the tag-info pages; otherwise pages 2 to 5 would stand in front of the data, and pages
    // 4 and 5 would appear twice.
    clearReadBuffer();
    readBufferOffset = 4;
    lastReadBlock = blockNumber;
    isReadingOnlyNDEF = false;
}

void TagMifareUltralight::setReadNdefWithoutTagInfoParams() {
    setReadDataWithoutTagInfoParams();
    // Has to come after the call above, which clears the flag.
    isReadingOnlyNDEF = true;
}

void TagMifareUltralight::setWriteDataAfterGetTagInfoParams() {
    if (!writeBuffer || writeBuffer->empty()) {
        log("[tovo] user data IS NULL!!!");
        // Nothing to write still ends the waiting state, and no task is started.
        isWaitingWriteNDEFData = false;
        isWaitingWriteData = false;
        return;
    }
    log("[tovo] set offset = 3");
    // User data goes to the page asked for, but never below the user memory.
    writeBufferOffset = std::max(writeBufferOffset, 4);
    Data image;
    if (isWaitingWriteNDEFData) {
        if (blockNumber == ntag216BlockNumber) {
            // Page 3 is one-time programmable and already holds the card's
            // own container; OR-ing another into it would corrupt it.
            writeBufferOffset = 4;
        } else if (blockNumber == ultralightCBlockNumber) {
            log("[tovo] UltralightC");
            // The container goes to page 3, in front of the message, so the message itself begins
            // at page 4; an NDEF write ignores the offset asked for.
            writeBufferOffset = 3;
            image = otpNfcPageUltralightC;
        } else {
            log("[tovo] Ultralight");
            writeBufferOffset = 3;
            image = otpNfcPageUltralight;
        }
    }
    const Data prepared = *writeBuffer;
    image.append(prepared);
    writeBuffer = paddedToBlockLength(image);
    logLazily([&] {
        return "[tovo] writeData = " + prepared.hexString() + ", data size is " + std::to_string(prepared.size());
    });
    // The container page counts: what is written runs from the start page to
    // the last page of user memory.
    const int64_t capacity = int64_t{blockNumber.value_or(0) - writeBufferOffset} * blockLen;
    // With 15 as the page limit and a start at page 3 there is room for 12 × 4 = 48 bytes,
    // container included. A start at or past the limit gives zero or less, which the signed
    // comparison refuses.
    if (capacity < static_cast<int64_t>(writeBuffer->size())) {
        log("[tovo] [Error] Data to write is bigger than tag capacity !!!!!!!");
        failCurrentJob(TovoError::deviceInvalidAddressOrLength().error());
    } else if (const auto tagReader = reader()) {
        // The write begins only after the size check has passed and while the reader still exists.
        tagReader->start(TagReaderDevice::TaskType::updateUserdata);
    }
    isWaitingWriteNDEFData = false;
    isWaitingWriteData = false;
}

void TagMifareUltralight::setLockTagParams() {
    // Page 2 carries the lock bytes that parseTagDataInfo tests. Lock bits cannot be cleared once
    // set, so this write is permanent.
    writeBufferOffset = 2;
    writeBuffer = lockTAGBlock2Data;
}

}  // namespace tovo
