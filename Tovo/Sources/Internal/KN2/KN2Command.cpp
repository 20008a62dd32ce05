/*
 * Turns a command value into the hex line written to the module and into text for logs. The
 * factories store their arguments as labelled parameters, and lineData reads them back by position
 * through number and bytes, so a factory's order and the indexes in lineData must change together.
 * Range checks sit in lineData, not in the factories, so a command can exist that has no line.
 * Keys are held as Secret, which makes text print only their length, while maskedLine supplies a
 * substitute for the whole line.
 */
#include "Tovo/Sources/Internal/KN2/KN2Command.hpp"

#include <array>
#include <cstdio>

namespace tovo::kn2 {

using platform::Data;

namespace kn2_command_detail {
namespace {

// Indexed by the ordinal of Kind, so the order must match the enum exactly: a name put in the
// wrong place shifts those after it. A kind beyond the table makes at() throw in Command::name.
constexpr std::array<std::string_view, 42> kindNames{
    "searchTag",
    "getVersionString",
    "getTagTypes",
    "getSupportedTagTypes",
    "beep",
    "firmwareSmartMode",
    "firmwareDirectMode",
    "mifareATQA",
    "mifareSAK",
    "iso15GetSysInfo",
    "iso15LockAfi",
    "hidIClassGetPacs",
    "desfireGetApplicationIDs",
    "desfireGetKeySettings",
    "desfireGetFileIDs",
    "desfireFreeMem",
    "desfireFormatTag",
    "desfireGetVersion",
    "setTagTypes",
    "mifareLogin",
    "mifareReadData",
    "mifareWriteData",
    "iso15ReadData",
    "iso15WriteData",
    "iso15WriteAfi",
    "mifareUltralightReadData",
    "mifareUltralightWriteData",
    "ntagReadData",
    "ntagWriteData",
    "desfireCreateApplication",
    "desfireDeleteApplication",
    "desfireSelectApplication",
    "desfireAuthtenificate",
    "desfireGetFileSettings",
    "desfireReadData",
    "desfireWriteData",
    "desfireCreateDataFile",
    "desfireGetKeyVersion",
    "desfireChangeKeySettings",
    "desfireChangeKey",
    "desfireChangeFileSettings",
    "desfireSetDefaultKey",
};

// These three tables follow the order of their enums. text prints the names, while lineData writes
// the ordinal that Named keeps beside them.
constexpr std::array<std::string_view, 3> keyTypeNames{"type3des", "type3k3des", "typeAes"};
constexpr std::array<std::string_view, 2> authModeNames{"compatible", "ev1"};
constexpr std::array<std::string_view, 3> commSetNames{"plain", "maced", "fullyEnc"};

// The 24-byte length applies to type3k3des alone; lineData uses 16 for every other key type value.
constexpr size_t desfireKeyLength = 16;
constexpr size_t desfire3k3desKeyLength = 24;

// Two upper-case hex digits of the value's low byte.
std::string hh(int64_t value) {
    // Room for two digits and the closing zero. The mask keeps larger or negative values to two
    // digits: 0x1F4 gives F4 and -1 gives FF, so a caller that must refuse such values has to
    // check the range first.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value & 0xFF));
    return digits;
}

// The value's `width` bytes, low byte first.
std::string littleEndian(uint64_t value, int width) {
    std::string text;
    // 0x1234 with width 2 gives 3412, and with width 4 gives 34120000. Bits above the width are
    // dropped without an error.
    for (int index = 0; index < width; ++index) {
        text += hh(static_cast<int64_t>((value >> (8 * index)) & 0xFF));
    }
    return text;
}

// Cut or padded with zero bytes at the end.
Data fitted(const Data& key, size_t length) {
    Data result = key.subdata(0, static_cast<int64_t>(length));
    // Makes the key field exactly as long as the length byte written before it says: a 5-byte key
    // fitted to 16 gets eleven zero bytes.
    while (result.size() < length) {
        result.append(uint8_t{0x00});
    }
    return result;
}

std::string authKeyTypeName(AuthKeyType type) {
    switch (type) {
    case AuthKeyType::picoPassDebitKey:
        return "picoPassDebitKey";
    case AuthKeyType::picoPassCreditKey:
        return "picoPassCreditKey";
    case AuthKeyType::mifareKeyA:
        return "mifareKeyA";
    case AuthKeyType::mifareKeyB:
        return "mifareKeyB";
    }
    // Reached by a value that no case above names. Its number then serves as the name, so building
    // the command does not fail over it.
    return std::to_string(static_cast<int64_t>(type));
}

template <class E, size_t N>
std::string enumName(E value, const std::array<std::string_view, N>& names) {
    // An ordinal outside the table throws std::out_of_range, so a factory given an enum value cast
    // from a bad number throws before a command exists.
    return std::string(names.at(static_cast<size_t>(value)));
}

}  // namespace
}  // namespace kn2_command_detail

std::string_view Command::name(Kind kind) {
    return kn2_command_detail::kindNames.at(static_cast<size_t>(kind));
}

// The set merges duplicates and sorts, so two commands built from the same types in a different
// order compare equal.
Command Command::setTagTypes(std::set<CredentialType> credentials) {
    return Command(Kind::setTagTypes, {{"credentials", std::move(credentials)}});
}

Command Command::mifareLogin(int64_t sectorNumber, AuthKeyType keyType, Data key) {
    // lineData reads the sector at index 0, the key type at 1 and the key at 2. Neither the sector
    // range nor the key length is checked here; a bad one shows later as a command without a line.
    return Command(Kind::mifareLogin,
                   {{"sectorNumber", sectorNumber},
                    {"keyType", Named{static_cast<int64_t>(keyType), kn2_command_detail::authKeyTypeName(keyType)}},
                    {"key", Secret{std::move(key)}}});
}

Command Command::mifareReadData(int64_t blockNumber) {
    return Command(Kind::mifareReadData, {{"blockNumber", blockNumber}});
}

Command Command::mifareWriteData(int64_t sector, Data data) {
    return Command(Kind::mifareWriteData, {{"sector", sector}, {"data", std::move(data)}});
}

Command Command::iso15ReadData(int64_t page) {
    return Command(Kind::iso15ReadData, {{"page", page}});
}

Command Command::iso15WriteData(int64_t page, Data data) {
    return Command(Kind::iso15WriteData, {{"page", page}, {"data", std::move(data)}});
}

Command Command::iso15WriteAfi(int64_t afi) {
    return Command(Kind::iso15WriteAfi, {{"afi", afi}});
}

Command Command::mifareUltralightReadData(uint8_t page) {
    // Widened so that the variant holds its int64_t alternative, the one that number returns
    // unchanged and text prints in decimal.
    return Command(Kind::mifareUltralightReadData, {{"page", int64_t{page}}});
}

Command Command::mifareUltralightWriteData(uint8_t page, Data data) {
    return Command(Kind::mifareUltralightWriteData, {{"page", int64_t{page}}, {"data", std::move(data)}});
}

Command Command::ntagReadData(uint8_t page) {
    return Command(Kind::ntagReadData, {{"page", int64_t{page}}});
}

Command Command::ntagWriteData(uint8_t page, Data data) {
    return Command(Kind::ntagWriteData, {{"page", int64_t{page}}, {"data", std::move(data)}});
}

Command Command::desfireCreateApplication(uint32_t appID, DesFireKeySettings options, uint32_t numberOfKeys,
                                          DesFireKeyType keyType) {
    namespace detail = kn2_command_detail;
    return Command(Kind::desfireCreateApplication,
                   {{"appID", int64_t{appID}},
                    {"options", int64_t{options.rawValue}},
                    {"numberOfKeys", int64_t{numberOfKeys}},
                    {"keyType", Named{static_cast<int64_t>(keyType), detail::enumName(keyType, detail::keyTypeNames)}}});
}

Command Command::desfireDeleteApplication(uint32_t appID) {
    return Command(Kind::desfireDeleteApplication, {{"appID", int64_t{appID}}});
}

Command Command::desfireSelectApplication(uint32_t appID) {
    return Command(Kind::desfireSelectApplication, {{"appID", int64_t{appID}}});
}

Command Command::desfireAuthtenificate(uint8_t keyNo, Data key, DesFireKeyType type, DesFireAuthMode mode) {
    namespace detail = kn2_command_detail;
    // The key is stored at the length the caller gave. lineData fits it to the length that the
    // type at index 2 calls for.
    return Command(Kind::desfireAuthtenificate,
                   {{"keyNo", int64_t{keyNo}},
                    {"key", Secret{std::move(key)}},
                    {"type", Named{static_cast<int64_t>(type), detail::enumName(type, detail::keyTypeNames)}},
                    {"mode", Named{static_cast<int64_t>(mode), detail::enumName(mode, detail::authModeNames)}}});
}

Command Command::desfireGetFileSettings(uint8_t fileNo) {
    return Command(Kind::desfireGetFileSettings, {{"fileNo", int64_t{fileNo}}});
}

Command Command::desfireReadData(uint8_t fileNo, uint16_t offset, uint8_t length, DesFireCommSet commSet) {
    namespace detail = kn2_command_detail;
    // readLength takes the length from index 2, so moving this parameter changes that method as
    // well as the line.
    return Command(
        Kind::desfireReadData,
        {{"fileNo", int64_t{fileNo}},
         {"offset", int64_t{offset}},
         {"length", int64_t{length}},
         {"commSet", Named{static_cast<int64_t>(commSet), detail::enumName(commSet, detail::commSetNames)}}});
}

Command Command::desfireWriteData(uint8_t fileNo, uint16_t offset, Data data, DesFireCommSet commSet) {
    namespace detail = kn2_command_detail;
    return Command(
        Kind::desfireWriteData,
        {{"fileNo", int64_t{fileNo}},
         {"offset", int64_t{offset}},
         {"data", std::move(data)},
         {"commSet", Named{static_cast<int64_t>(commSet), detail::enumName(commSet, detail::commSetNames)}}});
}

Command Command::desfireCreateDataFile(uint8_t fileNo, bool backup, DesFireCommSet commSet, uint16_t accessRights,
                                       uint32_t fileSize) {
    namespace detail = kn2_command_detail;
    // backup stays a bool: text prints it as true or false, while number turns it into 1 or 0 for
    // the line.
    return Command(
        Kind::desfireCreateDataFile,
        {{"fileNo", int64_t{fileNo}},
         {"backup", backup},
         {"commSet", Named{static_cast<int64_t>(commSet), detail::enumName(commSet, detail::commSetNames)}},
         {"accessRights", int64_t{accessRights}},
         {"fileSize", int64_t{fileSize}}});
}

Command Command::desfireGetKeyVersion(uint8_t keyNo) {
    return Command(Kind::desfireGetKeyVersion, {{"keyNo", int64_t{keyNo}}});
}

Command Command::desfireChangeKeySettings(DesFireKeySettings options, uint32_t numberOfKeys, uint32_t keyType) {
    // The key type is a plain number here, not a DesFireKeyType, so text prints its digits and not
    // a name.
    return Command(Kind::desfireChangeKeySettings, {{"options", int64_t{options.rawValue}},
                                                    {"numberOfKeys", int64_t{numberOfKeys}},
                                                    {"keyType", int64_t{keyType}}});
}

Command Command::desfireChangeKey(uint8_t keyNo, Data oldKey, Data newKey, uint8_t keyVersion,
                                  DesFireKeySettings options, uint32_t numberOfKeys, uint32_t keyType) {
    // The old key at index 1 and the new key at index 2 have the same type, so exchanging them
    // would compile without complaint. The key type at index 6 later sets the length of both.
    return Command(Kind::desfireChangeKey, {{"keyNo", int64_t{keyNo}},
                                            {"oldKey", Secret{std::move(oldKey)}},
                                            {"newKey", Secret{std::move(newKey)}},
                                            {"keyVersion", int64_t{keyVersion}},
                                            {"options", int64_t{options.rawValue}},
                                            {"numberOfKeys", int64_t{numberOfKeys}},
                                            {"keyType", int64_t{keyType}}});
}

Command Command::desfireChangeFileSettings(uint8_t fileNo, DesFireCommSet newCommSet, uint16_t oldAccessRights,
                                           uint16_t newAccessRights) {
    namespace detail = kn2_command_detail;
    return Command(
        Kind::desfireChangeFileSettings,
        {{"fileNo", int64_t{fileNo}},
         {"newCommSet", Named{static_cast<int64_t>(newCommSet), detail::enumName(newCommSet, detail::commSetNames)}},
         {"oldAccessRights", int64_t{oldAccessRights}},
         {"newAccessRights", int64_t{newAccessRights}}});
}

Command Command::desfireSetDefaultKey(Data key, uint8_t keyVersion) {
    return Command(Kind::desfireSetDefaultKey, {{"key", Secret{std::move(key)}}, {"keyVersion", int64_t{keyVersion}}});
}

// A missing index or a parameter of another sort counts as 0. This lets a command made from a bare
// Kind through lineData without parameters: mifareReadData made that way gives 0B0100.
int64_t Command::number(size_t index) const {
    if (index >= parameters_.size()) {
        return 0;
    }
    const auto& value = parameters_[index].value;
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        return *integer;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? 1 : 0;
    }
    if (const auto* named = std::get_if<Named>(&value)) {
        return named->ordinal;
    }
    return 0;
}

// Returns a copy, empty when the index is missing or holds no bytes. Secret contents come out in
// clear like ordinary data, so the result must not go into log text.
Data Command::bytes(size_t index) const {
    if (index >= parameters_.size()) {
        return {};
    }
    const auto& value = parameters_[index].value;
    if (const auto* data = std::get_if<Data>(&value)) {
        return *data;
    }
    if (const auto* secret = std::get_if<Secret>(&value)) {
        return secret->bytes;
    }
    return {};
}

bool Command::answersWithResultByte() const {
    switch (kind_) {
    case Kind::setTagTypes:
    case Kind::getVersionString:
    case Kind::getTagTypes:
    case Kind::getSupportedTagTypes:
    case Kind::beep:
    case Kind::firmwareSmartMode:
    case Kind::firmwareDirectMode:
        return false;
    // A newly added kind counts as answering with a result byte until it is listed above.
    default:
        return true;
    }
}

std::optional<int64_t> Command::readLength() const {
    if (kind_ != Kind::desfireReadData) {
        return std::nullopt;
    }
    // Index 2 is the length given to the desfireReadData factory. A command made from the bare
    // kind yields 0 here, not an empty optional.
    return number(2);
}

bool Command::carriesKey() const {
    // A new command that holds a Secret must be added here, or maskedLine returns nothing for it.
    // It also needs its own prefix there, because the last branch of that choice takes whatever is
    // left.
    return kind_ == Kind::mifareLogin || kind_ == Kind::desfireAuthtenificate || kind_ == Kind::desfireChangeKey ||
           kind_ == Kind::desfireSetDefaultKey;
}

std::optional<Data> Command::maskedLine() const {
    if (!carriesKey()) {
        return std::nullopt;
    }
    // The real line is built only to be counted, CR included. A valid mifareLogin has 4 prefix
    // digits, 12 key digits, 4 more for key type and sector, and the CR, so it shows as 0B00 <21
    // bytes>. A command without a line shows 0 bytes.
    const auto line = lineData();
    const std::string prefix = kind_ == Kind::mifareLogin ? "0B00"
                               : kind_ == Kind::desfireAuthtenificate ? "0F0400"
                               : kind_ == Kind::desfireChangeKey      ? "0F1900"
                                                                      : "0F1D00";
    return Data::fromString(prefix + " <" + std::to_string(line ? line->size() : 0) + " bytes>");
}

std::optional<Data> Command::lineData() const {
    namespace detail = kn2_command_detail;
    using detail::hh;
    using detail::littleEndian;
    // littleEndian shifts an unsigned value, so the signed parameter is converted first.
    const auto u = [this](size_t index) { return static_cast<uint64_t>(number(index)); };
    std::string line;
    // There is no default, so a compiler that warns about unhandled enumerators can point at a new
    // kind. Without a case of its own, such a kind would be written as a lone CR.
    switch (kind_) {
    case Kind::searchTag:
        line = "050010";
        break;
    // Both kinds write the same bytes. Only the kind itself tells them apart, in comparison and in
    // log text.
    case Kind::getVersionString:
    case Kind::firmwareSmartMode:
        line = "0004FF";
        break;
    case Kind::getTagTypes:
        line = "0503";
        break;
    case Kind::getSupportedTagTypes:
        line = "0504";
        break;
    case Kind::beep:
        line = "0407646009F401F401";
        break;
    case Kind::firmwareDirectMode:
        // Leaves at once as a single byte, so the CR added at the end of this method does not
        // follow it.
        return Data::fromString("?");
    case Kind::mifareATQA:
        line = "1204";
        break;
    case Kind::mifareSAK:
        line = "1205";
        break;
    case Kind::iso15GetSysInfo:
        line = "0D01";
        break;
    case Kind::iso15LockAfi:
        line = "0D00002800";
        break;
    case Kind::hidIClassGetPacs:
        line = "1100FF";
        break;
    case Kind::desfireGetApplicationIDs:
        line = "0F00001C";
        break;
    case Kind::desfireGetKeySettings:
        line = "0F0500";
        break;
    case Kind::desfireGetFileIDs:
        line = "0F0600FF";
        break;
    case Kind::desfireFreeMem:
        line = "0F0E00";
        break;
    case Kind::desfireFormatTag:
        line = "0F0F00";
        break;
    case Kind::desfireGetVersion:
        line = "0F1200";
        break;
    case Kind::setTagTypes: {
        // Stays empty for a command made from the bare kind, which then asks for the mask of no
        // types at all.
        std::set<CredentialType> types;
        if (!parameters_.empty()) {
            if (const auto* set = std::get_if<std::set<CredentialType>>(&parameters_[0].value)) {
                types = *set;
            }
        }
        const auto mask = credentialMask(types);
        // Each mask takes eight digits, lf before hf, low byte first: an lf of 0x0102 is written
        // 02010000.
        line = "0502" + littleEndian(mask.lf, 4) + littleEndian(mask.hf, 4);
        break;
    }
    case Kind::mifareLogin: {
        const Data key = bytes(2);
        const int64_t sector = number(0);
        // Checked before hh, which keeps only the low byte: sector 256 would otherwise be written
        // as 00 and log in to a different sector.
        if (key.size() != 6 || sector < 0 || sector > 15) {
            return std::nullopt;
        }
        // Only mifareKeyA is written as 00; every other key type gives 01. A login to sector 3
        // with mifareKeyB therefore ends in 0103.
        line = "0B00" + key.hexString() + hh(number(1) == static_cast<int64_t>(AuthKeyType::mifareKeyA) ? 0 : 1) +
               hh(sector);
        break;
    }
    case Kind::mifareReadData:
        // Blocks 0 to 63 cover the sectors 0 to 15 that the login accepts, at four blocks each.
        // Block 63 gives 0B013F.
        if (number(0) < 0 || number(0) > 63) {
            return std::nullopt;
        }
        line = "0B01" + hh(number(0));
        break;
    case Kind::mifareWriteData:
        // Two digits always: a number that needs more has no line.
        if (number(0) < 0 || number(0) > 0xFF) {
            return std::nullopt;
        }
        line = "0B02" + hh(number(0)) + bytes(1).hexString();
        break;
    case Kind::iso15ReadData:
        // The page takes two bytes, low byte first: page 300 is 0x012C and gives 0D052C01FF.
        line = "0D05" + littleEndian(u(0), 2) + "FF";
        break;
    case Kind::iso15WriteData:
        // The line below announces a fixed count of 04, so data of another length would contradict
        // it.
        if (bytes(1).size() != 4) {
            return std::nullopt;
        }
        line = "0D07" + littleEndian(u(0), 2) + "04" + bytes(1).hexString();
        break;
    case Kind::iso15WriteAfi:
        if (number(0) < 0 || number(0) > 0xFF) {
            return std::nullopt;
        }
        line = "0D001027" + hh(number(0)) + "00";
        break;
    case Kind::mifareUltralightReadData:
        line = "0C00" + hh(number(0));
        break;
    case Kind::mifareUltralightWriteData:
    case Kind::ntagWriteData:
        // A page of these tags holds four bytes, and the line carries no count that could say
        // otherwise. The page number needs no check because the factories take it as uint8_t.
        if (bytes(1).size() != 4) {
            return std::nullopt;
        }
        line = (kind_ == Kind::ntagWriteData ? "2001" : "0C01") + hh(number(0)) + bytes(1).hexString();
        break;
    case Kind::ntagReadData:
        line = "2000" + hh(number(0));
        break;
    case Kind::desfireCreateApplication:
        // The application ID 0x123456 is written 56341200. The key type takes four bytes here,
        // typeAes being 02000000, whereas the authentication line below gives it one.
        line = "0F0100" + littleEndian(u(0), 4) + hh(number(1)) + littleEndian(u(2), 4) + littleEndian(u(3), 4);
        break;
    case Kind::desfireDeleteApplication:
        line = "0F0200" + littleEndian(u(0), 4);
        break;
    case Kind::desfireSelectApplication:
        line = "0F0300" + littleEndian(u(0), 4);
        break;
    case Kind::desfireAuthtenificate: {
        // The length follows from the key type, not from the key: a 16-byte key sent as type3k3des
        // gets eight zero bytes and the length byte 18, which is 24 in hex.
        const size_t length = number(2) == static_cast<int64_t>(DesFireKeyType::type3k3des)
                                  ? detail::desfire3k3desKeyLength
                                  : detail::desfireKeyLength;
        line = "0F0400" + hh(number(0)) + hh(static_cast<int64_t>(length)) +
               detail::fitted(bytes(1), length).hexString() + hh(number(2)) + hh(number(3));
        break;
    }
    case Kind::desfireGetFileSettings:
        line = "0F0700" + hh(number(0));
        break;
    case Kind::desfireReadData:
        // Reading 32 bytes at offset 256 of file 1 with plain gives 0F08000100012000: the offset
        // is 0001 with its low byte first, and the length is 20 in hex.
        line = "0F0800" + hh(number(0)) + littleEndian(u(1), 2) + hh(number(2)) + hh(number(3));
        break;
    case Kind::desfireWriteData: {
        const Data data = bytes(2);
        // The count has a single byte, so 255 bytes is the most one line can announce; 256 would
        // be written as 00. Empty data passes with the count 00.
        if (data.size() > 0xFF) {
            return std::nullopt;
        }
        line = "0F0900" + hh(number(0)) + littleEndian(u(1), 2) + hh(static_cast<int64_t>(data.size())) +
               data.hexString() + hh(number(3));
        break;
    }
    case Kind::desfireCreateDataFile:
        // number makes 01 or 00 of the backup flag. The line closes with twelve zero bytes that no
        // parameter sets.
        line = "0F1000" + hh(number(0)) + hh(number(1)) + hh(number(2)) + littleEndian(u(3), 2) +
               littleEndian(u(4), 4) + std::string(24, '0');
        break;
    case Kind::desfireGetKeyVersion:
        line = "0F1700" + hh(number(0));
        break;
    case Kind::desfireChangeKeySettings:
        line = "0F1800" + hh(number(0)) + littleEndian(u(1), 4) + littleEndian(u(2), 4);
        break;
    case Kind::desfireChangeKey: {
        // The key type is a 32-bit number here. Its low byte alone chooses the key length, so
        // 0x101 counts as type3k3des, while all four bytes are written at the end of the line.
        const size_t length = (number(6) & 0xFF) == static_cast<int64_t>(DesFireKeyType::type3k3des)
                                  ? detail::desfire3k3desKeyLength
                                  : detail::desfireKeyLength;
        // The old and the new key share one length, so the same length byte precedes each and both
        // are fitted to it.
        const std::string l = hh(static_cast<int64_t>(length));
        line = "0F1900" + hh(number(0)) + l + detail::fitted(bytes(1), length).hexString() + l +
               detail::fitted(bytes(2), length).hexString() + hh(number(3)) + hh(number(4)) + littleEndian(u(5), 4) +
               littleEndian(u(6), 4);
        break;
    }
    case Kind::desfireChangeFileSettings:
        // The old rights go before the new ones. Both are 16-bit numbers, so nothing but the index
        // keeps them apart.
        line = "0F1A00" + hh(number(0)) + hh(number(1)) + littleEndian(u(2), 2) + littleEndian(u(3), 2);
        break;
    case Kind::desfireSetDefaultKey:
        // Unlike the key fields of the two commands above that use fitted, this one has no length
        // byte and takes the key as it is.
        line = "0F1D00" + bytes(0).hexString() + hh(number(1));
        break;
    }
    // Shared by every case that did not return early; the line thus has one byte more than its
    // digits.
    line += '\r';
    return Data::fromString(line);
}

std::string Command::text() const {
    std::string text(name(kind_));
    // Without parameters the bare name is returned, with no brackets. Otherwise the result reads
    // like mifareLogin(sectorNumber: 3, keyType: mifareKeyB, key: <6 bytes>).
    if (parameters_.empty()) {
        return text;
    }
    text += "(";
    for (size_t index = 0; index < parameters_.size(); ++index) {
        const auto& parameter = parameters_[index];
        if (index > 0) {
            text += ", ";
        }
        text += parameter.label + ": ";
        // Branches on the exact type stored. Data is printed in full and Secret only as a count,
        // so a key must be wrapped in Secret by its factory to stay out of the logs.
        std::visit(
            [&text](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, int64_t>) {
                    text += std::to_string(value);
                } else if constexpr (std::is_same_v<T, bool>) {
                    text += value ? "true" : "false";
                } else if constexpr (std::is_same_v<T, Data>) {
                    text += value.hexString();
                } else if constexpr (std::is_same_v<T, Secret>) {
                    text += "<" + std::to_string(value.bytes.size()) + " bytes>";
                } else if constexpr (std::is_same_v<T, Named>) {
                    text += value.name;
                } else {
                    // What remains is the set of credential types. An empty set prints as [], and
                    // the others appear in the set's own order.
                    text += "[";
                    bool first = true;
                    for (const auto type : value) {
                        text += first ? "" : ", ";
                        // The qualifier is needed: inside a member function the plain word would
                        // find Command::name, which takes a Kind.
                        text += kn2::name(type);
                        first = false;
                    }
                    text += "]";
                }
            },
            parameter.value);
    }
    return text + ")";
}

}  // namespace tovo::kn2
