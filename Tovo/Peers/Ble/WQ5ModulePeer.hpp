#pragma once

#include "Tovo/Peers/Ble/BleSerialPeer.hpp"

#include <map>
#include <string>

namespace tovo::peers {

// The Nordic module of a WQ5 reader: answers the "$:" module commands
// (name, Bluetooth address, pairing mode) with "$:" answer lines. Commands
// it does not know get result code 0E.
class WQ5ModulePeer : public BleSerialPeer {
public:
    // The NFC-WQ5 reader's GATT identifiers unless told otherwise.
    static Layout nfcLayout(std::string name = "WQ5 NFC");
    static Layout ultraLayout(std::string name = "WQ5 Ultra");
    static Layout zv7Layout(std::string name = "WQ5 ZV7");

    WQ5ModulePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout);

    // An answer line with result code and payload, CR LF ended.
    static platform::Data answer(uint8_t resultCode, const std::string& payload);

    std::string nameHex = "575135";  // "WQ5"
    std::string address = "0011223344AA";
    std::string pairing = "00";
    // Stays silent, so the host times out.
    bool silent = false;

protected:
    // A command line without its line end that the reader behind the module
    // answers; false leaves it to the module.
    virtual bool answerReaderLine(const std::string& /*line*/) { return false; }
};

}  // namespace tovo::peers
