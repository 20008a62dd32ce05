/*
 * Converts between the command, technology and credential enumerations and the numbers, bytes and
 * texts that stand for them. The lookups are constant arrays indexed by the raw enum value, so
 * their order must follow the declarations in the header. Only command() and credentialType()
 * check their input; the others index directly and rely on a declared enumerator.
 */
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"

#include <array>
#include <cstddef>

namespace tovo::kt2 {

std::optional<Command> command(int code) {
    if (code < 1 || code > commandCount) {
        return std::nullopt;
    }
    return static_cast<Command>(code);
}

// Codes start at 1 and the array at 0, so ntagRead, code 9, is names[8]. The array size is fixed
// by commandCount: an extra name does not compile, but a forgotten one leaves an empty text at the
// end.
std::string_view name(Command command) {
    static constexpr std::array<std::string_view, commandCount> names{
        "cardPowerOn", "cardPowerOff", "cardGetCSN", "cardATR", "cardLoadKey", "cardAuth", "cardAuthRepeat",
        "readBin", "ntagRead", "updateBin", "cardGetPacsForLf", "samGetVerInfo", "mibGetFirmwareVer",
        "mibDeviceReset", "mibApplyChanges", "mibEnableISO14443A", "mibEnableISO14443B", "mibEnableISO15693",
        "mibEnableIClass14443B", "mibEnableIClass15693", "mibEnableFelica", "mibEnableProx", "mibEnableBle",
        "mibEnableConfigCard", "mibEnablePIVApplication", "mibDisableISO14443A", "mibDisableISO14443B",
        "mibDisableISO15693", "mibDisableIClass14443B", "mibDisableIClass15693", "mibDisableFelica",
        "mibDisableProx", "mibDisableBle", "mibDisableConfigCard", "mibDisablePIVApplication",
        "mibReadStateISO14443A", "mibReadStateISO14443B", "mibReadStateISO15693", "mibReadStateIClass14443B",
        "mibReadStateIClass15693", "mibReadStateFelica", "mibReadStateProx", "mibReadStateBle",
        "mibReadStateConfigCard", "mibReadStatePIVApplication", "secureChannelAuth1", "secureChannelAuth2",
        "secureGetPacs", "secureTerminateChannel", "mib14aRXBaudRate", "mib14aTXBaudRate", "mibSeosDataFormat"};
    return names[static_cast<size_t>(static_cast<int>(command) - 1)];
}

std::string_view description(ConfigParameter parameter) {
    static constexpr std::array<std::string_view, configParameterCount> texts{
        "ISO 14443a", "ISO 14443b", "ISO 15693", "iClass 14443b", "iClass 15693", "FeliCa", "HID Prox", "BLE",
        "Config card"};
    return texts[static_cast<size_t>(parameter)];
}

// It takes both bytes to tell technologies apart: the two iClass entries share 07 and differ in 01
// and 04, and ISO 14443a shares 03 with the config card.
TechnologyBytes technologyBytes(ConfigParameter parameter) {
    static constexpr std::array<TechnologyBytes, configParameterCount> bytes{{
        {0x03, 0x01}, {0x04, 0x01}, {0x05, 0x01}, {0x07, 0x01}, {0x07, 0x04}, {0x06, 0x01}, {0x0A, 0x01},
        {0x0B, 0x01}, {0x03, 0x0A}}};
    return bytes[static_cast<size_t>(parameter)];
}

std::string_view description(CredentialType type) {
    static constexpr std::array<std::string_view, credentialTypeCount> texts{
        "CSN", "Corporate 1000 - 35-bit Card Number", "Corporate 1000 - 48-bit Card Number",
        "H10301 26-bit Wiegand Card Number", "HID 37-bit/40-bit/iClass CSN"};
    return texts[static_cast<size_t>(type)];
}

// Reverses description() by trying the types in turn. The text must match exactly, case and spaces
// included; "csn" finds none.
std::optional<CredentialType> credentialType(std::string_view text) {
    for (int raw = 0; raw < credentialTypeCount; ++raw) {
        if (description(static_cast<CredentialType>(raw)) == text) {
            return static_cast<CredentialType>(raw);
        }
    }
    return std::nullopt;
}

}  // namespace tovo::kt2
