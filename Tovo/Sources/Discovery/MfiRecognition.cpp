/*
 * Recognises an accessory in two stages: first by a name prefix that also carries the serial
 * number, then by the protocols it declares. A prefix match returns at once, so the protocols are
 * not looked at. Protocol matches take the serial number from the accessory itself and build the
 * display name from the row's label.
 */
#include "Tovo/Sources/Discovery/MfiRecognition.hpp"

#include <algorithm>
#include <cctype>

namespace tovo {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Gives the last non-empty piece between dashes: "AB-12-" gives "12". Text that is empty or all
// dashes comes back unchanged. Taking the smaller of the find result and the size makes the end of
// the text close the final piece.
std::string lastDashPiece(const std::string& serial) {
    std::string last;
    size_t start = 0;
    while (start <= serial.size()) {
        const size_t end = std::min(serial.find('-', start), serial.size());
        if (end > start) {
            last = serial.substr(start, end - start);
        }
        start = end + 1;
    }
    return last.empty() ? serial : last;
}

}  // namespace

// Protocols must be written in lower case here, because recognise lowers only the accessory's
// strings before comparing. Rows may share a label, as the two GPR+ ones do.
const std::vector<MfiRecognition::ProtocolRow>& MfiRecognition::protocolTable() {
    static const std::vector<ProtocolRow> table{
        {"com.allflex-europe.rs420", DeviceType::allflex, "RS420"},
        {"com.allflex-europe.lpr", DeviceType::allflex, "LPR"},
        {"com.allflex-europe.gprplus_110", DeviceType::allflex, "GPR+"},
        {"com.antelliq.gprplus_110", DeviceType::allflex, "GPR+"},
        {"com.agrident.awr300", DeviceType::allflex, "AWR300"},
        {"com.agrident.awr250", DeviceType::allflex, "AWR250"},
        {"com.agrident.apr600", DeviceType::allflex, "APR600"},
        {"com.tru-test.scp", DeviceType::srs2StickReader, "SRS2/XRS2 Stick Reader"},
        {"com.uk.tsl.rfid", DeviceType::karvo1128UHF, "karvo® 1128"},
        {"it.caenrfid.protocol", DeviceType::pexorWex, "Pexor® WEX"},
        {"com.socketmobile.chs", DeviceType::socketMobile, "Socket CHS"},
    };
    return table;
}

Recognition MfiRecognition::recognise(const platform::Accessory& accessory) {
    const std::string& name = accessory.name;
    if (name.starts_with("Pexor-Ui")) {
        // The prefix is eight characters long, so "Pexor-Ui12345" gives "12345"; a name that is
        // just the prefix gives an empty serial number.
        std::string serial = name.substr(8);
        return Recognition{DeviceType::pexorUltraWQ5, name, "Pexor® Ultra WQ5 (" + serial + ")", serial};
    }
    if (name.starts_with("Pexor-Ni")) {
        std::string serial = name.substr(8);
        return Recognition{DeviceType::pexorNfcWQ5, name, "Pexor® NFC WQ5 (" + serial + ")", serial};
    }

    std::vector<std::string> protocols;
    for (const auto& protocol : accessory.protocolStrings) {
        protocols.push_back(lowercased(protocol));
    }
    for (const auto& row : protocolTable()) {
        if (std::find(protocols.begin(), protocols.end(), row.protocol) == protocols.end()) {
            continue;
        }
        Recognition result{row.deviceType, name, std::string(row.label) + " (" + accessory.serialNumber + ")",
                           accessory.serialNumber};
        // Only the display name is shortened: serial "1128-EU-001234" shows as "001234", while the
        // serialNumber field keeps the whole text.
        if (row.deviceType == DeviceType::karvo1128UHF) {
            result.displayName = "karvo® 1128 (" + lastDashPiece(accessory.serialNumber) + ")";
        } else if (row.deviceType == DeviceType::socketMobile) {
            result.additionalInfo["firmware"] = accessory.firmwareRevision;
            result.additionalInfo["hardware"] = accessory.hardwareRevision;
        }
        return result;
    }
    // The serial number is left empty here even if the accessory reports one.
    return Recognition{DeviceType::unknown, name, name, ""};
}

}  // namespace tovo
