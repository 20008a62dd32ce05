/*
 * Prepares reads and writes that start at block 0, where the capability container comes before the
 * message. An NDEF write puts the container in front of the TLV, and a read takes it off again, so
 * callers see only the message bytes.
 */
#include "Tovo/Sources/Internal/KT2/TagISO15693.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <string>

namespace tovo {

using platform::Data;

void TagISO15693::appendData(const Data& data, int at) {
    // Only a chunk that begins with exactly this container loses its first 4 bytes; shorter or
    // different data is kept whole.
    if (data.size() >= 4 && data.subdata(0, 4) == capabilityContainer) {
        Tag::appendData(data.subdata(4, static_cast<int64_t>(data.size()) - 4), at);
    } else {
        Tag::appendData(data, at);
    }
}

void TagISO15693::setReadDataParams(int size) {
    Tag::setReadDataParams(size);
    // Set after the base call, so block 0 holds whatever offset the base chose.
    readBufferOffset = 0;
}

void TagISO15693::setReadDataWithoutTagInfoParams() {
    readBufferOffset = 0;
    lastReadBlock = blockNumber;
    log("[tovo] set offset=" + std::to_string(readBufferOffset) +
        ", page numbers=" + (blockNumber ? std::to_string(*blockNumber) : std::string("nil")));
}

void TagISO15693::setReadNdefWithoutTagInfoParams() {
    isReadingOnlyNDEF = true;
    setReadDataWithoutTagInfoParams();
}

void TagISO15693::setWriteDataParams(const Data& data, int offset) {
    writeFailure.reset();
    writeBufferOriginal = data;
    writeBuffer = paddedToBlockLength(data);
    // One more than the blocks filled: a 12-byte buffer gives 3 + 1 = 4.
    blockNumber = static_cast<int>(writeBuffer->size() / 4) + 1;
    writeBufferOffset = offset;
    logLazily([&] { return "[tovo] data: " + data.hexString() + ", blocks: " + std::to_string(*blockNumber); });
}

void TagISO15693::setWriteNdefParams(const std::shared_ptr<NDEFMessage>& ndef, int) {
    writeFailure.reset();
    writeBufferOffset = 0;
    const auto tlv = ndef ? ndef->dump() : std::nullopt;
    if (!tlv) {
        refuseWrite(TovoError::deviceInvalidAddressOrLength().error());
        return;
    }
    // The limit covers the TLV alone; the 4 container bytes are added afterwards and do not count.
    if (tlv->size() > ndefCapacity) {
        log("[tovo] [Error] Data to write is bigger than tag capacity");
        refuseWrite(TovoError::deviceInvalidAddressOrLength().error());
        return;
    }
    writeBufferOriginal = tlv;
    writeBuffer = paddedToBlockLength(capabilityContainer + *tlv);
    blockNumber = static_cast<int>(writeBuffer->size() / 4) + 1;
}

}  // namespace tovo
