#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// One attribute-value pair of the KQV/KQB/Wex readers' messages. The value
// holds the value bytes only; which encoding applies (word, dword, text,
// bytes) is for the attribute type and the command to say.
class AVPPacket {
public:
    enum class AttributeType : uint16_t {
        commandName = 1,
        resultCode = 2,
        eventType = 14,
        tagIDLen = 15,
        timeStamp = 16,
        tagID = 17,
        tagType = 18,
        channelName = 30,
        channelAddress = 31,
        triggerName = 32,
        triggerType = 33,
        readPointName = 34,
        tagValue = 77,
        tagAddress = 78,
        reserved1 = 79,
        length = 80,
        powerGet = 82,
        protocol = 84,
        boolean = 87,
        fwRelease = 92,
        dateTime = 101,
        bitmaks = 103,
        configParameter = 106,
        configValue = 107,
        eventMode = 110,
        memoryBank = 113,
        payload = 114,
        readerInfo = 118,
        rfChannel = 120,
        rssi = 122,
        avpOption = 123,
        avpXpc = 124,
        avpPc = 125,
        powerSet = 150,
        sourceName = 251,
    };

    enum class CommandCode : uint16_t {
        inventoryTag = 19,
        addReadPointToSource = 95,
        removeReadPointFromSource = 96,
        setPower = 100,
        getPower = 115,
        setProtocol = 116,
        checkReadPointInSource = 120,
        getFirmwareRelease = 124,
        getReaderInfo = 158,
        setSourceConfig = 138,
        readTagData = 150,
        writeTagData = 151,
    };

    enum class AVPResult : uint16_t {
        tovoError = 0xFFFF,
        success = 0,
        unknown = 102,
        invalidCmd = 127,
        powerOutOfRange = 183,
        invalidParameter = 200,
        tagNotPresent = 202,
        tagWrite = 203,
        tagBadAddress = 205,
        invalidFunction = 206,
        tagLocked = 209,
        failed = 210,
    };

    static std::optional<AttributeType> attributeType(uint16_t rawValue);
    static std::optional<CommandCode> commandCode(uint16_t rawValue);
    static std::optional<AVPResult> avpResult(uint16_t rawValue);
    static std::string_view name(AttributeType type);
    static std::string_view name(CommandCode code);
    static std::string_view name(AVPResult result);

    explicit AVPPacket(AttributeType type) : packetType(type) {}
    static std::shared_ptr<AVPPacket> create(AttributeType type) { return std::make_shared<AVPPacket>(type); }
    // Shorthands for the pairs that commands are built from.
    static std::shared_ptr<AVPPacket> withWord(AttributeType type, uint16_t word);
    static std::shared_ptr<AVPPacket> withDword(AttributeType type, uint32_t dword);
    static std::shared_ptr<AVPPacket> withText(AttributeType type, std::string_view text);
    static std::shared_ptr<AVPPacket> withBytes(AttributeType type, platform::Data bytes);

    // Values shorter than the view read as if padded with zero bytes.
    uint16_t word() const;
    void setWord(uint16_t word);
    uint32_t dword() const;
    void setDword(uint32_t dword);
    // UTF-8 with bad sequences repaired, one trailing NUL removed.
    std::string str() const;
    // The text's bytes and one NUL.
    void setStr(std::string_view text);
    std::optional<CommandCode> cmdCode() const;
    std::optional<AVPResult> result() const;

    std::string debugDescription() const;

    AttributeType packetType;
    platform::Data value;
};

}  // namespace tovo
