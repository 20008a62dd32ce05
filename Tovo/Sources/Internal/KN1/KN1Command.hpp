#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovo {

// The command bytes of the KN1 reader's module. An answer carries the
// command's own byte when it succeeded and its complement when it failed, so
// four bytes name both a command and another command's failure.
enum class KN1Command : uint8_t {
    workingMode = 0x11,
    setModuleIdle = 0x12,
    setLED = 0x13,
    readProdInfo = 0x10,
    setBuzzer = 0x14,
    readDataFromFlashInMCU = 0x15,
    writeDataIntoFlashInMCU = 0x16,
    readDataFromFlashOnModule = 0x05,
    writeDataToFlash = 0x06,
    setUartCommunication = 0x18,
    setI2CCommunication = 0x19,
    setMulticard = 0x1A,
    set15693AutomaticDetectAFIAFIEnable = 0x1B,
    setAutomaticDetectInterval = 0x1C,
    setAutomaticDetect = 0x1D,
    setAutomaticDetectAndOutputSNR = 0x1E,
    setRFOutputLevel = 0x02,
    downloadMifareKeyIntoModule = 0x2D,
    contactlessProtocol = 0x70,
    mifareBlockRead = 0x21,
    mifareMultiblockRead = 0x2A,
    mifareBlockWrite = 0x22,
    mifareMultiblockWrite = 0x2B,
    iso14443Request = 0x20,
    iso15693Inventory = 0x5C,
    iso15693GetSystemInformation = 0x5E,
    iso15693GetBlockSecurity = 0x5B,
    iso15693ReadBlocks = 0x54,
    iso15693WriteBlock = 0x55,
    iso15693ResetToReady = 0x5F,
    mifareUltralightBlockRead = 0x41,
    mifareUltralightBlockWrite = 0x42,
    iCode1Inventory = 0x80,
    desfireReadRecord = 0xAB,
    desfireSelectApp = 0x98,
    desfireAuth = 0x90,
    desfireReadData = 0xA4,
    requestEMVPBOC = 0x32,
};

// Every command, in declaration order.
std::span<const KN1Command> allKN1Commands();
// None for a byte that names no command.
std::optional<KN1Command> kn1Command(int64_t rawValue);
// The case name, as log lines and failure texts print it.
std::string_view name(KN1Command command);

}  // namespace tovo
