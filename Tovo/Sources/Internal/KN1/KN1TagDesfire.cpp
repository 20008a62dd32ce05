/*
 * Collects the bytes read from a DESFire tag and, when only the NDEF message is wanted, notices
 * when it is complete and rewrites the buffer as a TLV. appendData() sets isNDEFMessageFound and
 * getNextUserMemoryBlock() reads it, so the data of one read must be appended before the next
 * block is asked for. The two static functions build the read parameters and word the status codes
 * without touching that state.
 */
#include "Tovo/Sources/Internal/KN1/KN1TagDesfire.hpp"

#include "Tovo/Sources/Internal/TagReaderDevice.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <map>

namespace tovo {

using platform::Data;

std::optional<int> KN1TagDesfire::getNextUserMemoryBlock(int currentBlock) {
    if (!blockNumber || isNDEFMessageFound) {
        return std::nullopt;
    }
    // The position moves on by blockLen, not by one.
    return currentBlock + blockLen;
}

void KN1TagDesfire::setWriteDataParams(const Data&, int) {
    log("[tovo] not implemented");
}

void KN1TagDesfire::appendData(const Data& data, int at) {
    logLazily([&] { return "[tovo] data: " + data.hexString() + ", block: " + std::to_string(at); });
    readBuffer.append(data);
    const auto tagReader = reader();
    // In these cases the bytes stay as they were read, and clearing the flag keeps an earlier find
    // from ending the reading.
    if (!isReadingOnlyNDEF || !tagReader || !tagReader->currentTask ||
        tagReader->currentTask->taskId == TagReaderDevice::TaskType::getTagInfoDataBlocks) {
        isNDEFMessageFound = false;
        return;
    }
    if (readBuffer.size() < 2) {
        return;
    }
    // The data starts with its length, high byte first: 01 2C is 300, so the message is complete
    // at 302 bytes. A length of 0 is complete with the two length bytes alone.
    const size_t nlen = size_t{readBuffer[0]} * 256 + readBuffer[1];
    isNDEFMessageFound = readBuffer.size() >= nlen + 2;
    if (!isNDEFMessageFound) {
        return;
    }
    log("[tovo] NDEF msg size OK: " + std::to_string(nlen));
    // The file ends where its length says: what follows is padding, and the
    // message itself may end in zero bytes.
    const Data message = readBuffer.subdata(2, static_cast<int64_t>(nlen));
    Data tlv{0x03};
    // A length below 255 takes one byte, so 5 gives 03 05. FF announces a two-byte length, which
    // is why 255 itself needs the long form: 03 FF 00 FF.
    if (nlen < 0xFF) {
        tlv.push_back(readBuffer[1]);
    } else {
        tlv.append(Data{0xFF, readBuffer[0], readBuffer[1]});
    }
    tlv.append(message);
    tlv.push_back(0xFE);
    // From here on the buffer no longer starts with the two-byte length, so nothing more may be
    // appended to this message; getNextUserMemoryBlock() now returns none.
    readBuffer = tlv;
}

Data KN1TagDesfire::readRecordCommandData(int64_t offset) {
    // The offset goes out in three bytes, lowest first: 300 is 0x12C and becomes 2C 01 00. Bits
    // above the 24th are dropped.
    const auto value = static_cast<uint32_t>(offset) & 0xFFFFFF;
    return Data{0x02, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                0x08, 0x00, 0x00};
}

std::string KN1TagDesfire::statusText(uint8_t code) {
    static const std::map<uint8_t, std::string> texts{
        {0x00, "Successful operation"},
        {0x0C, "No changes done to backup files, CommitTransaction / AbortTransaction not necessary"},
        {0x0E, "Insufficient NV-Memory to complete command"},
        {0x1C, "Command code not supported "},
        {0x1E, "CRC or MAC does not matchdata Padding bytes not valid"},
        {0x40, "Invalid key number specified"},
        {0x7E, "Length of command string invalid"},
        {0x9D, "Current configuration / status does not allow the requested command"},
        {0x9E, "Value of the parameter(s) invalid"},
        {0xA0, "Requested AID not present on PICC"},
        {0xA1, "Unrecoverable error within application, application will be disabled"},
        {0xAE, "Current authentication status does not allow the requested command"},
        {0xAF, "Additional data frame is expected to be sent"},
        {0xBE, "Attempt to read/write data from/to beyond the files’/record’s limits Attempt to exceed the limits of "
               "value file"},
        {0xC1, "Unrecoverable error within PICC, PICC will be disabled"},
        {0xCA, "Previous Command was not fully completed Not all Frames were requested or provided by the PCD"},
        {0xCD, "PICC was disabled by an unrecoverable error"},
        {0xCE, "Number of Applications limited to 28, no additional CreatApplication possible"},
        {0xDE, "Creation of file/application failed because file/application with same number already exists"},
        {0xEE, "Could not complete NV-write operation due to loss of power, internal backup/rollback mechanism "
               "active"},
        {0xF0, "Specified file number does not exist"},
        {0xF1, "Unrecoverable error within file, file will be disabled"},
    };
    if (const auto found = texts.find(code); found != texts.end()) {
        return found->second;
    }
    // The code is printed in decimal: 0x0B reads as 11.
    return "Unknown code: " + std::to_string(code);
}

}  // namespace tovo
