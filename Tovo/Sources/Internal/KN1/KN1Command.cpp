/*
 * Ties each KN1 command byte to its case name in one constexpr table that serves three lookups.
 * kn1Command() and name() walk the table from the front, while allKN1Commands() hands out a list
 * taken from its first column at compile time. A command without a row is therefore unknown to all
 * three.
 */
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"

#include <array>
#include <utility>

namespace tovo {
namespace kn1_command_detail {
namespace {

using C = KN1Command;

// The size is written out and must grow with the enum. One row too few still compiles: the spare
// element is zero-initialised, so kn1Command(0) would return a command with an empty name instead
// of none.
constexpr std::array<std::pair<KN1Command, std::string_view>, 38> kn1CommandNames{{
    {C::workingMode, "workingMode"},
    {C::setModuleIdle, "setModuleIdle"},
    {C::setLED, "setLED"},
    {C::readProdInfo, "readProdInfo"},
    {C::setBuzzer, "setBuzzer"},
    {C::readDataFromFlashInMCU, "readDataFromFlashInMCU"},
    {C::writeDataIntoFlashInMCU, "writeDataIntoFlashInMCU"},
    {C::readDataFromFlashOnModule, "readDataFromFlashOnModule"},
    {C::writeDataToFlash, "writeDataToFlash"},
    {C::setUartCommunication, "setUartCommunication"},
    {C::setI2CCommunication, "setI2CCommunication"},
    {C::setMulticard, "setMulticard"},
    {C::set15693AutomaticDetectAFIAFIEnable, "set15693AutomaticDetectAFIAFIEnable"},
    {C::setAutomaticDetectInterval, "setAutomaticDetectInterval"},
    {C::setAutomaticDetect, "setAutomaticDetect"},
    {C::setAutomaticDetectAndOutputSNR, "setAutomaticDetectAndOutputSNR"},
    {C::setRFOutputLevel, "setRFOutputLevel"},
    {C::downloadMifareKeyIntoModule, "downloadMifareKeyIntoModule"},
    {C::contactlessProtocol, "contactlessProtocol"},
    {C::mifareBlockRead, "mifareBlockRead"},
    {C::mifareMultiblockRead, "mifareMultiblockRead"},
    {C::mifareBlockWrite, "mifareBlockWrite"},
    {C::mifareMultiblockWrite, "mifareMultiblockWrite"},
    {C::iso14443Request, "iso14443Request"},
    {C::iso15693Inventory, "iso15693Inventory"},
    {C::iso15693GetSystemInformation, "iso15693GetSystemInformation"},
    {C::iso15693GetBlockSecurity, "iso15693GetBlockSecurity"},
    {C::iso15693ReadBlocks, "iso15693ReadBlocks"},
    {C::iso15693WriteBlock, "iso15693WriteBlock"},
    {C::iso15693ResetToReady, "iso15693ResetToReady"},
    {C::mifareUltralightBlockRead, "mifareUltralightBlockRead"},
    {C::mifareUltralightBlockWrite, "mifareUltralightBlockWrite"},
    {C::iCode1Inventory, "iCode1Inventory"},
    {C::desfireReadRecord, "desfireReadRecord"},
    {C::desfireSelectApp, "desfireSelectApp"},
    {C::desfireAuth, "desfireAuth"},
    {C::desfireReadData, "desfireReadData"},
    {C::requestEMVPBOC, "requestEMVPBOC"},
}};

// Derived from the names table so that the two cannot differ in content or order.
constexpr std::array<KN1Command, 38> kn1CommandList = [] {
    std::array<KN1Command, 38> list{};
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = kn1CommandNames[i].first;
    }
    return list;
}();

}  // namespace
}  // namespace kn1_command_detail

std::span<const KN1Command> allKN1Commands() {
    // The list has static storage, so the span stays valid for as long as the program runs.
    return kn1_command_detail::kn1CommandList;
}

std::optional<KN1Command> kn1Command(int64_t rawValue) {
    for (const auto& [command, text] : kn1_command_detail::kn1CommandNames) {
        // Compares in 64 bits without narrowing rawValue: 0x111 cut to a byte would be 0x11 and
        // pass for workingMode.
        if (static_cast<int64_t>(command) == rawValue) {
            return command;
        }
    }
    return std::nullopt;
}

std::string_view name(KN1Command command) {
    for (const auto& [candidate, text] : kn1_command_detail::kn1CommandNames) {
        if (candidate == command) {
            return text;
        }
    }
    // Reached by a value that was cast from a byte without a row, such as 0x00.
    return "unknown";
}

}  // namespace tovo
