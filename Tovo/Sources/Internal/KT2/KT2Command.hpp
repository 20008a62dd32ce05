#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo::kt2 {

// The reader's commands. The raw value is the code a task queues and the
// sequence number of the message that carries it, which the reader echoes.
enum class Command : int {
    cardPowerOn = 1, cardPowerOff, cardGetCSN, cardATR, cardLoadKey, cardAuth, cardAuthRepeat, readBin, ntagRead,
    updateBin, cardGetPacsForLf, samGetVerInfo, mibGetFirmwareVer, mibDeviceReset, mibApplyChanges,
    mibEnableISO14443A, mibEnableISO14443B, mibEnableISO15693, mibEnableIClass14443B, mibEnableIClass15693,
    mibEnableFelica, mibEnableProx, mibEnableBle, mibEnableConfigCard, mibEnablePIVApplication,
    mibDisableISO14443A, mibDisableISO14443B, mibDisableISO15693, mibDisableIClass14443B, mibDisableIClass15693,
    mibDisableFelica, mibDisableProx, mibDisableBle, mibDisableConfigCard, mibDisablePIVApplication,
    mibReadStateISO14443A, mibReadStateISO14443B, mibReadStateISO15693, mibReadStateIClass14443B,
    mibReadStateIClass15693, mibReadStateFelica, mibReadStateProx, mibReadStateBle, mibReadStateConfigCard,
    mibReadStatePIVApplication, secureChannelAuth1, secureChannelAuth2, secureGetPacs, secureTerminateChannel,
    mib14aRXBaudRate, mib14aTXBaudRate, mibSeosDataFormat,
};
inline constexpr int commandCount = 52;

// None for a code outside 1...52.
std::optional<Command> command(int code);
std::string_view name(Command command);

// The contactless technologies the reader switches on and off.
enum class ConfigParameter : int {
    iso14443a, iso14443b, iso15693, iClass14443b, iClass15693, felica, hidProx, ble, configCard,
};
inline constexpr int configParameterCount = 9;
std::string_view description(ConfigParameter parameter);
// The technology bytes X Y of its records.
struct TechnologyBytes {
    uint8_t x, y;
};
TechnologyBytes technologyBytes(ConfigParameter parameter);
// The members of the three families follow the parameters' order.
inline Command enableCommand(ConfigParameter p) {
    return static_cast<Command>(static_cast<int>(Command::mibEnableISO14443A) + static_cast<int>(p));
}
inline Command disableCommand(ConfigParameter p) {
    return static_cast<Command>(static_cast<int>(Command::mibDisableISO14443A) + static_cast<int>(p));
}
inline Command readStateCommand(ConfigParameter p) {
    return static_cast<Command>(static_cast<int>(Command::mibReadStateISO14443A) + static_cast<int>(p));
}

// The credential a reader turns a card into.
enum class CredentialType : int {
    csn = 0, corporate1000Bit35, corporate1000Bit48, h10301Bit26, hid37Bit40BitIClassCsn,
};
inline constexpr int credentialTypeCount = 5;
std::string_view description(CredentialType type);
std::optional<CredentialType> credentialType(std::string_view text);

}  // namespace tovo::kt2
