// The DESFire value types and the parsers of what the module reads from a
// card; kept apart from the tag's command steps so the fuzz build needs only
// these.

#include "Tovo/Sources/Internal/KN2/KN2TagDesfire.hpp"

#include "Platform/Core/Integers.hpp"

namespace tovo::kn2 {

using platform::Data;
using platform::Endianness;

namespace {

// The count byte, then `width` bytes per entry; none when the count promises
// more entries than the answer holds.
template <class T>
std::optional<std::vector<T>> desfireEntries(const Data& data) {
    // An empty answer gives an empty list, not none, and must be caught here because the count is
    // read from byte 0 next.
    std::vector<T> entries;
    if (data.empty()) {
        return entries;
    }
    const size_t count = data[0];
    // Three 4-byte entries need 1 + 3 × 4 = 13 bytes, so 12 bytes give none. A longer answer
    // passes and its extra bytes are ignored.
    if (data.size() < 1 + count * sizeof(T)) {
        return std::nullopt;
    }
    for (size_t index = 0; index < count; ++index) {
        // Entries are packed right behind the count byte: with 4-byte entries, index 2 starts at
        // byte 9. The check above keeps the last one inside the answer.
        entries.push_back(data.getInteger<T>(static_cast<int64_t>(1 + index * sizeof(T)), Endianness::littleEndian));
    }
    return entries;
}

}  // namespace

std::string_view description(DesFireKeyType type) {
    switch (type) {
    case DesFireKeyType::type3des: return "3DES";
    case DesFireKeyType::type3k3des: return "3K3DES";
    case DesFireKeyType::typeAes: return "AES";
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler that
    // warns about switches can point out a newly added enumerator.
    return "";
}

std::string_view description(DesFireAuthMode mode) {
    switch (mode) {
    case DesFireAuthMode::compatible: return "Compatible native DESFire mode";
    case DesFireAuthMode::ev1: return "DESFire EV1 ISO-mode";
    }
    return "";
}

std::string_view description(DesFireCommSet commSet) {
    switch (commSet) {
    case DesFireCommSet::plain: return "plain";
    case DesFireCommSet::maced: return "maced";
    case DesFireCommSet::fullyEnc: return "fullyEnc";
    }
    return "";
}

std::optional<DesFireAuthMode> desFireAuthMode(uint8_t rawValue) {
    // The raw value is an index into allDesFireAuthModes: 0 is compatible, 1 is ev1, and 2 or more
    // gives none. Reordering that array would change what the raw values mean.
    if (rawValue >= allDesFireAuthModes.size()) {
        return std::nullopt;
    }
    return allDesFireAuthModes[rawValue];
}

std::optional<TagDesfire::FileSettings> TagDesfire::FileSettings::from(const Data& data) {
    // Covers all the reads below, since the last field takes bytes 4 to 7. Bytes beyond the eighth
    // are ignored.
    if (data.size() < 8) {
        return std::nullopt;
    }
    FileSettings settings;
    settings.fileType = data[0];
    settings.commSet = data[1] == 1 ? DesFireCommSet::maced : data[1] == 2 ? DesFireCommSet::fullyEnc
                                                                           : DesFireCommSet::plain;
    // Least significant byte first, unlike the capability container: bytes 34 12 read as 0x1234,
    // and a size of 00 01 00 00 is 256.
    settings.accessRights = data.getInteger<uint16_t>(2, Endianness::littleEndian);
    settings.fileSize = data.getInteger<uint32_t>(4, Endianness::littleEndian);
    return settings;
}

std::string TagDesfire::FileSettings::description() const {
    // The kn2 qualifier is needed because this member hides the free functions of the same name.
    // Numbers come out in decimal, so access rights of 0xEEEE show as 61166.
    return "FileSettings(fileType: " + std::to_string(fileType) + ", commSet: " +
           std::string(kn2::description(commSet)) + ", accessRights: " + std::to_string(accessRights) +
           ", fileSize: " + std::to_string(fileSize) + ")";
}

std::optional<TagDesfire::CCFile> TagDesfire::CCFile::from(const Data& data) {
    constexpr size_t minimumLength = 15;
    // The size test has to come first, as it guards the two-byte read after it. A length field of
    // 00 0F passes and 00 0E does not; one larger than the bytes at hand is accepted too.
    if (data.size() < minimumLength || data.getInteger<uint16_t>(0, Endianness::bigEndian) < minimumLength) {
        return std::nullopt;
    }
    CCFile cc;
    // All offsets are fixed, and the last one, 14, is what makes 15 bytes the minimum. The TLV
    // type and length are stored as found, so a caller has to check them before relying on the
    // file identifier or the size.
    cc.length = data.getInteger<uint16_t>(0, Endianness::bigEndian);
    cc.mappingVersion = data[2];
    cc.maxReadPacket = data.getInteger<uint16_t>(3, Endianness::bigEndian);
    cc.maxWritePacket = data.getInteger<uint16_t>(5, Endianness::bigEndian);
    cc.ndefTlvType = data[7];
    cc.ndefTlvLength = data[8];
    cc.fileIdentifier = data.getInteger<uint16_t>(9, Endianness::bigEndian);
    cc.maxNDEFSize = data.getInteger<uint16_t>(11, Endianness::bigEndian);
    cc.readAccessCondition = data[13];
    cc.writeAccessCondition = data[14];
    return cc;
}

std::string TagDesfire::CCFile::description() const {
    return "CCFile(length: " + std::to_string(length) + ", mappingVersion: " + std::to_string(mappingVersion) +
           ", maxReadPacket: " + std::to_string(maxReadPacket) + ", maxWritePacket: " + std::to_string(maxWritePacket) +
           ", ndefTlvType: " + std::to_string(ndefTlvType) + ", ndefTlvLength: " + std::to_string(ndefTlvLength) +
           ", fileIdentifier: " + std::to_string(fileIdentifier) + ", maxNDEFSize: " + std::to_string(maxNDEFSize) +
           ", readAccessCondition: " + std::to_string(readAccessCondition) +
           ", writeAccessCondition: " + std::to_string(writeAccessCondition) + ")";
}

std::optional<std::vector<uint32_t>> TagDesfire::applicationIDsFrom(const Data& data) {
    // The bytes 01 56 34 12 00 give one AID, 0x123456.
    return desfireEntries<uint32_t>(data);
}

std::optional<std::vector<uint8_t>> TagDesfire::fileIDsFrom(const Data& data) {
    // The bytes 02 01 02 give files 1 and 2; byte order has no effect on one-byte entries.
    return desfireEntries<uint8_t>(data);
}

}  // namespace tovo::kn2
