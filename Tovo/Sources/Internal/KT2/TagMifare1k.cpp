/*
 * Runs each job on the card in two phases. The set-up methods record the job, mark it as waiting
 * and select blocks 1 to 3; parseTagDataInfo then learns from those whether a directory exists and
 * which keys open the sectors. After that, one of the follow-up methods fixes the real block
 * range, or the bytes to write, and ends the waiting state. The waiting flags also decide whether
 * trailers are part of the read result, so the moment at which they are cleared matters.
 */
#include "Tovo/Sources/Internal/KT2/TagMifare1k.hpp"

#include "Tovo/Sources/Internal/MifareClassicGeometry.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <string>

namespace tovo {
namespace tag_mifare_1k_detail {
namespace {

constexpr int classicBlockLen = 16;

bool isTrailer(int block) {
    return mifare_classic::isTrailer(block);
}

// Whole 16-byte blocks that hold `size` bytes.
int blocksHolding(int size) {
    // Widened to 64 bits so that adding 15 cannot overflow; 17 bytes need 2 blocks and 0 bytes
    // need none.
    return static_cast<int>((int64_t{size} + classicBlockLen - 1) / classicBlockLen);
}

// The end (exclusive) of the first `count` data blocks from `first`, the
// trailers between them skipped; never past `end`.
int dataBlocksEnd(int first, int count, int end) {
    // From block 4 with a count of 4, blocks 4, 5 and 6 count, trailer 7 does not, and 8 is the
    // last, so the result is 9. A count of 0 returns `first` unchanged.
    int block = first;
    for (; count > 0 && block < end; ++block) {
        if (!isTrailer(block)) {
            --count;
        }
    }
    return block;
}

// A sector trailer: key A, access bits, general-purpose byte, key B.
platform::Data classicTrailer(MifareKey keyA, uint8_t gbp) {
    // Key B is the default key in each trailer built here, whichever key A is given.
    return keyData(keyA) + platform::Data{0xFF, 0x07, 0x80, gbp} + keyData(MifareKey::default_);
}

}  // namespace
}  // namespace tag_mifare_1k_detail

namespace detail = tag_mifare_1k_detail;
using platform::Data;

TagMifare1k::TagMifare1k(const std::shared_ptr<TagReaderDevice>& reader, TagType tagType) : Tag(tagType, reader) {
    blockLen = detail::classicBlockLen;
    blockNumber = 64;
}

// Files each block under its sector, trailers apart from data, so that readBufferContents can
// leave the trailers out later. The end check matters when sector 0 already satisfies the request:
// for 16 bytes on a card without a directory the end is 4, yet block 4 still arrives and has to be
// dropped.
void TagMifare1k::appendData(const Data& data, int at) {
    // A read always starts at its first block, even when the data blocks of
    // sector 0 already give the bytes asked for: such a block is not kept.
    if (lastReadBlock && at >= *lastReadBlock) {
        return;
    }
    const int sector = sectorOf(at);
    const bool trailer = detail::isTrailer(at);
    // Blocks arrive in ascending order, so a sector is the last entry or new.
    if (memory.empty() || memory.back().sectorIndex != sector) {
        memory.emplace_back(sector, trailer ? std::optional<Data>(data) : std::nullopt,
                            trailer ? std::nullopt : std::optional<Data>(data));
    } else if (trailer) {
        memory.back().trailer = data;
    } else {
        memory.back().blocks.push_back(data);
    }
    checkNDEFMessageFound(readBufferContents());
}

void TagMifare1k::clearReadBuffer() {
    memory.clear();
}

// The same memory reads differently by phase. While a job waits for tag info, blocks 1 to 3 give
// 48 bytes, the length parseTagDataInfo insists on; once the waiting flags are cleared the trailer
// drops out and 32 bytes remain.
Data TagMifare1k::readBufferContents() const {
    const bool withTrailers = resultHoldsTrailers();
    Data contents;
    for (const auto& sector : memory) {
        for (const auto& block : sector.blocks) {
            contents.append(block);
        }
        if (withTrailers && sector.trailer) {
            contents.append(*sector.trailer);
        }
    }
    return contents;
}

void TagMifare1k::setReadDataParams(int size) {
    // blockNumber stays the card's end: the size counts data blocks, which
    // the trailers between them push further out than size / 16 blocks.
    readSize = std::max(size, 0);
    readBufferOffset = 4;
    log("[tovo] from " + std::to_string(readBufferOffset) + " to " +
        std::to_string(detail::dataBlocksEnd(readBufferOffset, detail::blocksHolding(*readSize),
                                             blockNumber.value_or(0))) +
        ", size: " + std::to_string(size));
    isReadingOnlyNDEF = false;
    // Blocks left from an earlier read would otherwise be joined to this one, since appendData
    // only adds.
    memory.clear();
    setWaiting(true, false, false);
    isCardUsesMAD1 = false;
    selectTagInfoBlocks();
}

void TagMifare1k::setWriteDataParams(const Data& data, int offset) {
    writeFailure.reset();
    // A size left from an earlier read would make dataReadEnd cut a later read short.
    readSize.reset();
    writeBufferOriginal = data;
    // Writes stay within the first 64 blocks, also for a subclass that starts out with 256.
    blockNumber = 64;
    isReadingOnlyNDEF = false;
    writeBufferOffset = offset;
    writeBuffer = paddedToBlockLength(data);
    setWaiting(false, true, false);
    isCardUsesMAD1 = false;
    isWritingNDEFMessageToAllBlocks = false;
    selectTagInfoBlocks();
}

void TagMifare1k::setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int offset) {
    writeFailure.reset();
    readSize.reset();
    const auto tlv = ndef ? ndef->dump() : std::nullopt;
    // A missing message, or one that cannot be dumped, is refused before the buffers change and
    // before any tag-info read is selected.
    if (!tlv) {
        refuseWrite(TovoError::deviceInvalidAddressOrLength().error());
        return;
    }
    writeBufferOriginal = tlv;
    // Kept unpadded, because setWriteDataAfterGetTagInfoParams decides between padding it and
    // building a whole-card image from it.
    writeBuffer = tlv;
    blockNumber = 64;
    writeBufferOffset = offset;
    isReadingOnlyNDEF = false;
    isCardUsesMAD1 = false;
    isWritingNDEFMessageToAllBlocks = false;
    setWaiting(false, false, true);
    selectTagInfoBlocks();
}

void TagMifare1k::parseTagDataInfo(const Data& blocks) {
    const auto tagReader = reader();
    if (tagReader) {
        // Keys chosen for the previous card are dropped first, even when the blocks turn out to be
        // unusable.
        tagReader->mifareAuth.resetAll();
    }
    // Two data blocks and the trailer of sector 0 make 3 × 16 = 48 bytes.
    if (blocks.size() != 48) {
        isUserDataWritable = false;
        log("[tovo] MAD1 sector not received so we don't know info about tag and can't write");
        return;
    }
    log("[tovo] length correct");
    // Index 41 is byte 9 of the trailer in block 3. Its top bit announces a directory: the 0xC1
    // that buildNdefCardImage writes there has it set.
    isCardUsesMAD1 = (blocks[MAD1::gbp] & 0x80) != 0;
    log(std::string("[tovo] isMAD1 found: ") + (isCardUsesMAD1 ? "true" : "false"));
    if (isCardUsesMAD1) {
        log("[tovo] as sector -key map");
        if (tagReader) {
            // The directory sector opens with its own key and the 15 sectors behind it with the
            // NFC Forum key.
            tagReader->mifareAuth.put(MifareKey::applicationDirectory, 0);
            for (int sector = 1; sector <= 15; ++sector) {
                tagReader->mifareAuth.put(MifareKey::nfcForum, sector);
            }
        }
    }
    isUserDataWritable = true;
}

void TagMifare1k::setReadDataWithoutTagInfoParams() {
    // Clearing this flag also takes the trailers out of the read result.
    isWaitingReadData = false;
    if (isCardUsesMAD1) {
        // With a directory, sector 0 is not user data and goes. Without one, blocks 1 and 2 are
        // the first user data, so they stay and the read continues at block 4.
        memory.clear();
    }
    readBufferOffset = 4;
    // Has to follow the clearing above, because dataReadEnd counts the sector 0 blocks still in
    // memory.
    lastReadBlock = dataReadEnd();
    isReadingOnlyNDEF = false;
}

// For 40 bytes, 3 blocks are wanted. With a directory memory is empty, so blocks 4, 5 and 6 are
// read and the end is 7; without one, blocks 1 and 2 are already held, only block 4 is missing and
// the end is 5.
int TagMifare1k::dataReadEnd() {
    const int end = blockNumber.value_or(0);
    if (!readSize) {
        return end;
    }
    size_t wanted = static_cast<size_t>(detail::blocksHolding(*readSize));
    if (!memory.empty() && memory.front().sectorIndex == 0) {
        auto& held = memory.front().blocks;
        // Also trims what is held: a 16-byte request keeps block 1 and drops block 2, leaving
        // nothing more to read.
        held.resize(std::min(held.size(), wanted));
        wanted -= held.size();
    }
    return detail::dataBlocksEnd(readBufferOffset, static_cast<int>(wanted), end);
}

std::optional<int> TagMifare1k::getNextUserMemoryBlock(int currentBlock) {
    // A trailer that the result leaves out is not read; the tag-info read
    // needs sector 0's.
    if (!resultHoldsTrailers() && detail::isTrailer(currentBlock + 1)) {
        return Tag::getNextUserMemoryBlock(currentBlock + 1);
    }
    return Tag::getNextUserMemoryBlock(currentBlock);
}

void TagMifare1k::setReadNdefWithoutTagInfoParams() {
    setReadDataWithoutTagInfoParams();
    isReadingOnlyNDEF = true;
}

int TagMifare1k::sectorOf(int block) const {
    return mifare_classic::sectorOf(block);
}

int TagMifare1k::firstBlockOf(int sector) const {
    return mifare_classic::firstBlockOf(sector);
}

std::optional<int> TagMifare1k::getNextUserMemoryBlockToWrite(int currentBlock) {
    // After block 6 comes 8, or 7 while a whole-card image is written, since the image carries its
    // own trailers and would shift if one were skipped.
    const int next =
        currentBlock + (!isWritingNDEFMessageToAllBlocks && detail::isTrailer(currentBlock + 1) ? 2 : 1);
    if (lastReadBlock && next >= *lastReadBlock) {
        return std::nullopt;
    }
    if (!blockNumber || next >= *blockNumber) {
        isWritingNDEFMessageToAllBlocks = false;
        return std::nullopt;
    }
    return next;
}

void TagMifare1k::setWriteDataAfterGetTagInfoParams() {
    lastReadBlock = blockNumber;
    isReadingOnlyNDEF = false;
    if (writeBuffer && !writeBuffer->empty()) {
        // Copied because the write buffer is replaced below, while the capacity check needs the
        // length of the bytes asked for.
        const Data prepared = *writeBuffer;
        int64_t capacity = 0;
        if (isCardUsesMAD1) {
            log("[tovo] card have MAD1 so we want to write UserData or NDEF from sector 1");
            // Rounds down to the first block of a four-block sector and keeps out of sector 0,
            // where the directory is: 2 becomes 4, and 9 becomes 8.
            writeBufferOffset = writeBufferOffset < 5 ? 4 : writeBufferOffset / 4 * 4;
            writeBuffer = paddedToBlockLength(prepared);
        } else if (isWaitingWriteData) {
            log("[tovo] write User Data");
            writeBufferOffset = std::max(writeBufferOffset, 0) / 4 * 4;
            if (writeBufferOffset == 0) {
                // Block 0 holds the manufacturer data and cannot be written, so offsets 0 to 3 all
                // start at block 1.
                writeBufferOffset = 1;
            }
            writeBuffer = paddedToBlockLength(prepared);
        } else {
            log("[tovo] write NDEF ALL DATA");
            writeBufferOffset = 1;
            isWritingNDEFMessageToAllBlocks = true;
            buildNdefCardImage(std::nullopt);
            // Measures the message, not the image, whose directory and trailers take no message
            // bytes.
            capacity = ndefImageCapacity;
        }
        logLazily([&] {
            return "[tovo] write from block " + std::to_string(writeBufferOffset) + ", data = " + prepared.hexString() +
                   "(" + prepared.readableString() + ", size = " + std::to_string(prepared.size());
        });
        if (!isWritingNDEFMessageToAllBlocks) {
            // Only data blocks take data: the trailers between are skipped.
            for (int block = writeBufferOffset; block < blockNumber.value_or(0); ++block) {
                // From block 4 this gives 45 data blocks, 720 bytes; from block 1 two more, 752.
                // The sum is a multiple of 16, so comparing the unpadded length is enough.
                capacity += detail::isTrailer(block) ? 0 : blockLen;
            }
        }
        if (capacity < static_cast<int64_t>(prepared.size())) {
            log("[tovo] [Error] Data to write is bigger than tag capacity !!!!!!!");
            failCurrentJob(TovoError::deviceInvalidAddressOrLength().error());
        }
    }
    // Cleared last, because the choice between user data and NDEF above reads these flags.
    setWaiting(false, false, false);
}

void TagMifare1k::buildNdefCardImage(const std::optional<Data>& tlv) {
    const Data message = tlv ? *tlv : writeBuffer.value_or(Data());
    if (message.empty()) {
        return;
    }
    // Directory blocks 1 and 2: a check byte, an info byte and fifteen 2-byte entries, 32 bytes in
    // all. The check byte is a constant that matches these entries, so changing one means
    // recalculating it.
    Data image{0x14, 0x01};
    for (int sector = 1; sector <= 15; ++sector) {
        image.append(Data{0x03, 0xE1});
    }
    image.append(detail::classicTrailer(MifareKey::applicationDirectory, 0xC1));
    for (int sector = 1; sector <= 15; ++sector) {
        // A 100-byte message puts 48 bytes in sector 1, 48 in sector 2, and 4 plus 44 zeros in
        // sector 3; later sectors are all zeros. Bytes beyond 720 are left out here, which is why
        // the caller checks the capacity against the original length.
        Data data = message.subdata((sector - 1) * 48, 48);
        data.append(Data(std::vector<uint8_t>(48 - data.size(), 0x00)));
        image.append(data);
        image.append(detail::classicTrailer(MifareKey::nfcForum, 0x40));
    }
    // 48 bytes for sector 0 and 15 × 64 for the others make 1008 bytes, exactly blocks 1 to 63.
    writeBuffer = image;
}

}  // namespace tovo
