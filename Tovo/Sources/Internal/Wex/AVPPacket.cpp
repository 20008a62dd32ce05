/*
 * Encodes and decodes the values of attribute-value pairs, and maps their numeric codes to
 * enumerators and names. Constant tables serve both directions, so a code is known exactly when it
 * has a row; WexMessage and WexAnswerRule rely on that to judge where a pair may begin. Numbers go
 * through one pair of big-endian helpers, and the typed views all work on the same `value` bytes,
 * with no record of which view wrote them.
 */
#include "Tovo/Sources/Internal/Wex/AVPPacket.hpp"

#include <array>
#include <utility>

namespace tovo {

namespace avp_packet_detail {
namespace {

template <class E>
struct Row {
    E value;
    std::string_view name;
};

using A = AVPPacket::AttributeType;
using C = AVPPacket::CommandCode;
using R = AVPPacket::AVPResult;

// The array size must equal the number of rows. A larger one would add zero-filled rows, and a raw
// 0 would then pass for a known type; WexAnswerRule tells a notification's header from a pair
// because 0 is not one.
constexpr std::array<Row<A>, 35> attributeRows{{
    {A::commandName, "commandName"},   {A::resultCode, "resultCode"},
    {A::eventType, "eventType"},       {A::tagIDLen, "tagIDLen"},
    {A::timeStamp, "timeStamp"},       {A::tagID, "tagID"},
    {A::tagType, "tagType"},           {A::channelName, "channelName"},
    {A::channelAddress, "channelAddress"}, {A::triggerName, "triggerName"},
    {A::triggerType, "triggerType"},   {A::readPointName, "readPointName"},
    {A::tagValue, "tagValue"},         {A::tagAddress, "tagAddress"},
    {A::reserved1, "reserved1"},       {A::length, "length"},
    {A::powerGet, "powerGet"},         {A::protocol, "protocol"},
    {A::boolean, "boolean"},           {A::fwRelease, "fwRelease"},
    {A::dateTime, "dateTime"},         {A::bitmaks, "bitmaks"},
    {A::configParameter, "configParameter"}, {A::configValue, "configValue"},
    {A::eventMode, "eventMode"},       {A::memoryBank, "memoryBank"},
    {A::payload, "payload"},           {A::readerInfo, "readerInfo"},
    {A::rfChannel, "rfChannel"},       {A::rssi, "rssi"},
    {A::avpOption, "avpOption"},       {A::avpXpc, "avpXpc"},
    {A::avpPc, "avpPc"},               {A::powerSet, "powerSet"},
    {A::sourceName, "sourceName"},
}};

constexpr std::array<Row<C>, 12> commandRows{{
    {C::inventoryTag, "inventoryTag"},
    {C::addReadPointToSource, "addReadPointToSource"},
    {C::removeReadPointFromSource, "removeReadPointFromSource"},
    {C::setPower, "setPower"},
    {C::getPower, "getPower"},
    {C::setProtocol, "setProtocol"},
    {C::checkReadPointInSource, "checkReadPointInSource"},
    {C::getFirmwareRelease, "getFirmwareRelease"},
    {C::getReaderInfo, "getReaderInfo"},
    {C::setSourceConfig, "setSourceConfig"},
    {C::readTagData, "readTagData"},
    {C::writeTagData, "writeTagData"},
}};

constexpr std::array<Row<R>, 12> resultRows{{
    {R::tovoError, "tovoError"},
    {R::success, "success"},
    {R::unknown, "unknown"},
    {R::invalidCmd, "invalidCmd"},
    {R::powerOutOfRange, "powerOutOfRange"},
    {R::invalidParameter, "invalidParameter"},
    {R::tagNotPresent, "tagNotPresent"},
    {R::tagWrite, "tagWrite"},
    {R::tagBadAddress, "tagBadAddress"},
    {R::invalidFunction, "invalidFunction"},
    {R::tagLocked, "tagLocked"},
    {R::failed, "failed"},
}};

// Compares raw numbers instead of casting `raw` to the enum, so a code without a row comes back as
// none.
template <class E, size_t N>
std::optional<E> lookUp(const std::array<Row<E>, N>& rows, uint16_t raw) {
    for (const auto& row : rows) {
        if (static_cast<uint16_t>(row.value) == raw) {
            return row.value;
        }
    }
    return std::nullopt;
}

template <class E, size_t N>
std::string_view nameIn(const std::array<Row<E>, N>& rows, E value) {
    for (const auto& row : rows) {
        if (row.value == value) {
            return row.name;
        }
    }
    // Reached by an enumerator that has no row. AVPResult::unknown has the same text as its real
    // name, so the text alone does not tell the two apart.
    return "unknown";
}

// Missing bytes count as zeros at the low end and bytes past `width` are ignored: with width 2,
// {0x12} gives 0x1200 and {0x12, 0x34, 0x56} gives 0x1234.
uint64_t bigEndian(const platform::Data& value, size_t width) {
    uint64_t number = 0;
    for (size_t i = 0; i < width; ++i) {
        number = (number << 8) | (i < value.size() ? value[i] : 0);
    }
    return number;
}

// Overwrites the first `width` bytes, growing a shorter value first, and keeps what lies behind
// them: setWord(0x0102) on AA BB CC DD leaves 01 02 CC DD, still four bytes.
void setBigEndian(platform::Data& value, size_t width, uint64_t number) {
    std::vector<uint8_t> bytes = value.bytes();
    if (bytes.size() < width) {
        bytes.resize(width, 0);
    }
    for (size_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<uint8_t>(number >> (8 * (width - 1 - i)));
    }
    value = platform::Data(std::move(bytes));
}

}  // namespace
}  // namespace avp_packet_detail


// None for a type without a row; WexMessage::parseAVPs() then logs the pair and steps over it by
// its length.
std::optional<AVPPacket::AttributeType> AVPPacket::attributeType(uint16_t rawValue) {
    return avp_packet_detail::lookUp(avp_packet_detail::attributeRows, rawValue);
}

std::optional<AVPPacket::CommandCode> AVPPacket::commandCode(uint16_t rawValue) {
    return avp_packet_detail::lookUp(avp_packet_detail::commandRows, rawValue);
}

std::optional<AVPPacket::AVPResult> AVPPacket::avpResult(uint16_t rawValue) {
    return avp_packet_detail::lookUp(avp_packet_detail::resultRows, rawValue);
}

std::string_view AVPPacket::name(AttributeType type) {
    return avp_packet_detail::nameIn(avp_packet_detail::attributeRows, type);
}

std::string_view AVPPacket::name(CommandCode code) {
    return avp_packet_detail::nameIn(avp_packet_detail::commandRows, code);
}

std::string_view AVPPacket::name(AVPResult result) {
    return avp_packet_detail::nameIn(avp_packet_detail::resultRows, result);
}

// The new packet's value is empty, so setWord() leaves exactly two bytes in it.
std::shared_ptr<AVPPacket> AVPPacket::withWord(AttributeType type, uint16_t word) {
    auto packet = create(type);
    packet->setWord(word);
    return packet;
}

std::shared_ptr<AVPPacket> AVPPacket::withDword(AttributeType type, uint32_t dword) {
    auto packet = create(type);
    packet->setDword(dword);
    return packet;
}

std::shared_ptr<AVPPacket> AVPPacket::withText(AttributeType type, std::string_view text) {
    auto packet = create(type);
    packet->setStr(text);
    return packet;
}

// Takes the bytes as they are, with no NUL added. parseAVPs() reads no pair whose value is shorter
// than two bytes.
std::shared_ptr<AVPPacket> AVPPacket::withBytes(AttributeType type, platform::Data bytes) {
    auto packet = create(type);
    packet->value = std::move(bytes);
    return packet;
}

uint16_t AVPPacket::word() const {
    return static_cast<uint16_t>(avp_packet_detail::bigEndian(value, 2));
}

void AVPPacket::setWord(uint16_t word) {
    avp_packet_detail::setBigEndian(value, 2, word);
}

// A two-byte value lands in the high half: 00 05 reads as 0x00050000, which is 327680 and not 5.
uint32_t AVPPacket::dword() const {
    return static_cast<uint32_t>(avp_packet_detail::bigEndian(value, 4));
}

void AVPPacket::setDword(uint32_t dword) {
    avp_packet_detail::setBigEndian(value, 4, dword);
}

std::string AVPPacket::str() const {
    std::string text = value.utf8String();
    // Undoes the NUL that setStr() adds, and no more: a value ending in two NULs keeps one of
    // them.
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

// Replaces the whole value, unlike the number setters; an empty text becomes a single NUL byte.
void AVPPacket::setStr(std::string_view text) {
    value = platform::Data::fromString(text);
    value.append(uint8_t{0});
}

// None has two causes: the packet is of another type, or its word is a code without a row.
std::optional<AVPPacket::CommandCode> AVPPacket::cmdCode() const {
    return packetType == AttributeType::commandName ? commandCode(word()) : std::nullopt;
}

std::optional<AVPPacket::AVPResult> AVPPacket::result() const {
    return packetType == AttributeType::resultCode ? avpResult(word()) : std::nullopt;
}

std::string AVPPacket::debugDescription() const {
    std::string text = "[AVPacket type: " + std::string(name(packetType)) + ", ";
    if (auto code = cmdCode()) {
        text += "cmdCode: " + std::string(name(*code)) + ", ";
    }
    if (auto res = result()) {
        text += "result: " + std::string(name(*res)) + ", ";
    }
    // The size picks the view here, not the attribute type, so a short text can show as a number:
    // "a" is stored as 61 00 and prints as word = 24832. The hex at the end shows the actual
    // bytes.
    switch (value.size()) {
    case 0:
        return text + "value = nil";
    case 1:
        text += "byte = " + std::to_string(value[0]);
        break;
    case 2:
        text += "word = " + std::to_string(word());
        break;
    case 4:
        text += "dword = " + std::to_string(dword());
        break;
    default:
        text += "str = " + str();
        break;
    }
    return text + ", value = " + value.hexString() + "]";
}

}  // namespace tovo
