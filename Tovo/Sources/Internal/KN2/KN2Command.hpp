#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/KN2/KN2CredentialType.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovo::kn2 {

// Written as their ordinal in the command lines.
enum class DesFireKeyType { type3des, type3k3des, typeAes };
enum class DesFireAuthMode { compatible, ev1 };
enum class DesFireCommSet { plain, maced, fullyEnc };

struct DesFireKeySettings {
    uint8_t rawValue = 0;
    friend bool operator==(const DesFireKeySettings&, const DesFireKeySettings&) = default;
};

// One request of the TWN4 Simple Protocol: an upper-case hex line (API
// group, function, parameters) ended by CR. A plain value, compared by case
// and parameters.
class Command {
public:
    enum class Kind {
        // Without parameters.
        searchTag,
        getVersionString,
        getTagTypes,
        getSupportedTagTypes,
        beep,
        firmwareSmartMode,
        firmwareDirectMode,
        mifareATQA,
        mifareSAK,
        iso15GetSysInfo,
        iso15LockAfi,
        hidIClassGetPacs,
        desfireGetApplicationIDs,
        desfireGetKeySettings,
        desfireGetFileIDs,
        desfireFreeMem,
        desfireFormatTag,
        desfireGetVersion,
        // With parameters.
        setTagTypes,
        mifareLogin,
        mifareReadData,
        mifareWriteData,
        iso15ReadData,
        iso15WriteData,
        iso15WriteAfi,
        mifareUltralightReadData,
        mifareUltralightWriteData,
        ntagReadData,
        ntagWriteData,
        desfireCreateApplication,
        desfireDeleteApplication,
        desfireSelectApplication,
        desfireAuthtenificate,
        desfireGetFileSettings,
        desfireReadData,
        desfireWriteData,
        desfireCreateDataFile,
        desfireGetKeyVersion,
        desfireChangeKeySettings,
        desfireChangeKey,
        desfireChangeFileSettings,
        desfireSetDefaultKey,
    };

    // A case without parameters; a case with parameters made this way has
    // them all zero or empty.
    explicit Command(Kind kind) : kind_(kind) {}

    static Command setTagTypes(std::set<CredentialType> credentials);
    static Command mifareLogin(int64_t sectorNumber, AuthKeyType keyType, platform::Data key);
    static Command mifareReadData(int64_t blockNumber);
    static Command mifareWriteData(int64_t sector, platform::Data data);
    static Command iso15ReadData(int64_t page);
    static Command iso15WriteData(int64_t page, platform::Data data);
    static Command iso15WriteAfi(int64_t afi);
    static Command mifareUltralightReadData(uint8_t page);
    static Command mifareUltralightWriteData(uint8_t page, platform::Data data);
    static Command ntagReadData(uint8_t page);
    static Command ntagWriteData(uint8_t page, platform::Data data);
    static Command desfireCreateApplication(uint32_t appID, DesFireKeySettings options, uint32_t numberOfKeys,
                                            DesFireKeyType keyType);
    static Command desfireDeleteApplication(uint32_t appID);
    static Command desfireSelectApplication(uint32_t appID);
    static Command desfireAuthtenificate(uint8_t keyNo, platform::Data key, DesFireKeyType type,
                                         DesFireAuthMode mode);
    static Command desfireGetFileSettings(uint8_t fileNo);
    static Command desfireReadData(uint8_t fileNo, uint16_t offset, uint8_t length, DesFireCommSet commSet);
    static Command desfireWriteData(uint8_t fileNo, uint16_t offset, platform::Data data, DesFireCommSet commSet);
    static Command desfireCreateDataFile(uint8_t fileNo, bool backup, DesFireCommSet commSet, uint16_t accessRights,
                                        uint32_t fileSize);
    static Command desfireGetKeyVersion(uint8_t keyNo);
    static Command desfireChangeKeySettings(DesFireKeySettings options, uint32_t numberOfKeys, uint32_t keyType);
    static Command desfireChangeKey(uint8_t keyNo, platform::Data oldKey, platform::Data newKey, uint8_t keyVersion,
                                    DesFireKeySettings options, uint32_t numberOfKeys, uint32_t keyType);
    static Command desfireChangeFileSettings(uint8_t fileNo, DesFireCommSet newCommSet, uint16_t oldAccessRights,
                                             uint16_t newAccessRights);
    static Command desfireSetDefaultKey(platform::Data key, uint8_t keyVersion);

    Kind kind() const { return kind_; }

    // The bytes written for the command; none when a parameter lies out of
    // range.
    std::optional<platform::Data> lineData() const;
    // The case name and its labelled parameters, for log lines. Keys show
    // only their length.
    std::string text() const;
    // True for the commands that carry a key.
    bool carriesKey() const;
    // What a link may log in place of a line that carries a key: its fixed
    // prefix and its byte count. None for the other commands.
    std::optional<platform::Data> maskedLine() const;
    // False for the commands whose success answer has no result byte.
    bool answersWithResultByte() const;
    // The byte count a DESFire data read asks for; none for other commands.
    std::optional<int64_t> readLength() const;

    static std::string_view name(Kind kind);

    friend bool operator==(const Command&, const Command&) = default;

private:
    struct Named {
        int64_t ordinal = 0;
        std::string name;
        friend bool operator==(const Named&, const Named&) = default;
    };
    struct Secret {
        platform::Data bytes;
        friend bool operator==(const Secret&, const Secret&) = default;
    };
    using ParameterValue = std::variant<int64_t, bool, platform::Data, Secret, Named, std::set<CredentialType>>;
    struct Parameter {
        std::string label;
        ParameterValue value;
        friend bool operator==(const Parameter&, const Parameter&) = default;
    };

    Command(Kind kind, std::vector<Parameter> parameters) : kind_(kind), parameters_(std::move(parameters)) {}

    int64_t number(size_t index) const;
    platform::Data bytes(size_t index) const;

    Kind kind_;
    std::vector<Parameter> parameters_;
};

}  // namespace tovo::kn2
