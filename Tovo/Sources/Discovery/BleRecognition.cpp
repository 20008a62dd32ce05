/*
 * Turns a Bluetooth LE advertisement into a device type, a device name, a display name and a
 * serial. Advertisement::from reduces the platform's dictionary to three fields, and recognise
 * runs them through an ordered chain of rules in which the first match wins, ending in the unknown
 * type. The laser meter rule depends on a parser installed from outside, kept in a static slot
 * behind a mutex.
 */
#include "Tovo/Sources/Discovery/BleRecognition.hpp"

#include "Platform/BleStack/BleCentralManager.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <mutex>

namespace tovo {

namespace {

// Dereferences without a check, so it is meant for the well-formed literals in this code. UUID
// text from an advertisement goes through the checked parse in Advertisement::from instead.
platform::BleUuid uuid(std::string_view text) { return *platform::BleUuid::fromString(text); }

std::mutex& parserMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold parserMutex while touching this slot. Being function-local, it is built on first use and
// does not depend on the initialisation order of other globals.
BleRecognition::LaserMeterParser& parserSlot() {
    static BleRecognition::LaserMeterParser parser;
    return parser;
}

std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        // With no further blank, find gives npos and min turns it into the text's length, so the
        // last piece is still taken and start then passes the end. Neighbouring blanks give end
        // equal to start and no empty piece: "A  B" yields "A" and "B".
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty serial means that none was found.
Recognition make(DeviceType type, std::string deviceName, std::string displayName, std::string serial = {}) {
    return Recognition{type, std::move(deviceName), std::move(displayName), std::move(serial)};
}

}  // namespace

// A key that is missing or holds another type leaves its field at the default, and the other
// fields are still read.
BleRecognition::Advertisement BleRecognition::Advertisement::from(const platform::Value::Dictionary& advertisement) {
    Advertisement result;
    if (auto it = advertisement.find(platform::BleAdvertisementKey::localName); it != advertisement.end()) {
        if (it->second.type() == platform::Value::Type::string) {
            result.localName = it->second.asString();
        }
    }
    if (auto it = advertisement.find(platform::BleAdvertisementKey::serviceUuids); it != advertisement.end()) {
        if (const auto* array = it->second.array()) {
            for (const auto& element : *array) {
                // An element that is no string or does not parse as a UUID is dropped on its own;
                // the rest of the list is kept.
                if (element.type() != platform::Value::Type::string) {
                    continue;
                }
                if (auto parsed = platform::BleUuid::fromString(*element.asString())) {
                    result.serviceUuids.push_back(*parsed);
                }
            }
        }
    }
    if (auto it = advertisement.find(platform::BleAdvertisementKey::manufacturerData); it != advertisement.end()) {
        if (it->second.type() == platform::Value::Type::data) {
            result.manufacturerData = it->second.asData();
        }
    }
    return result;
}

bool BleRecognition::Advertisement::advertises(const platform::BleUuid& uuid) const {
    return std::find(serviceUuids.begin(), serviceUuids.end(), uuid) != serviceUuids.end();
}

// Matching is case-sensitive, and what follows the prefix becomes the serial. No prefix here
// begins with another one, so the order does not matter now; a new row that extends an existing
// prefix must stand before it, or the shorter one would win.
const std::vector<BleRecognition::NamePrefix>& BleRecognition::namePrefixes() {
    static const std::vector<NamePrefix> prefixes{
        {"DB9-", DeviceType::ostrelDB9},     {"NLV-", DeviceType::karvoSmartZ90}, {"KQV-", DeviceType::karvoKQV},
        {"KQB-", DeviceType::karvoKQB},      {"KQB4-", DeviceType::karvoKQB},     {"KT1-", DeviceType::karvoKT1},
        {"KT-", DeviceType::karvoKT1},       {"KT2-", DeviceType::karvoKT2},      {"KN1-", DeviceType::karvoKN1},
        {"KN2-", DeviceType::karvoKN2},      {"KPX-", DeviceType::karvoKPX},      {"KD5-", DeviceType::karvoKD5},
        {"PNF-", DeviceType::pexorNfcWQ5},   {"WQN", DeviceType::pexorNfcWQ5},    {"WQH", DeviceType::pexorNfcWQ5},
        {"WQ-", DeviceType::pexorUltraWQ5},  {"WQUL", DeviceType::pexorUltraWQ5}, {"PUH-", DeviceType::pexorUltraWQ5},
        {"PU2-", DeviceType::pexorUltraZV7}, {"UPL", DeviceType::pexorUltraZV7},  {"KU2-", DeviceType::karvoUltraZV7},
    };
    return prefixes;
}

// scannerType tests the same five prefixes. One added only here would have its serial cut
// correctly but get the default type.
const std::vector<std::string_view>& BleRecognition::pexorT71NamePrefixes() {
    static const std::vector<std::string_view> prefixes{"Pexor-j", "Pexor-p", "QZ8_", "Pexor-b", "Pexor-a"};
    return prefixes;
}

const std::vector<platform::BleUuid>& BleRecognition::laserMeterServices() {
    static const std::vector<platform::BleUuid> uuids{uuid("00005301-0000-0041-5253-534F46540000"),
                                                      uuid("02A6C0D0-0451-4000-B000-FB3210111989")};
    return uuids;
}

const platform::BleUuid& BleRecognition::distoService() {
    static const platform::BleUuid value = uuid("3ab10100-f831-4395-b29d-570977d5bf94");
    return value;
}

const platform::BleUuid& BleRecognition::cipherLabService() {
    static const platform::BleUuid value = uuid("3a1bc6e0-fb06-11e1-b9c2-0002a5d5c51b");
    return value;
}

const std::vector<platform::BleUuid>& BleRecognition::scaleHeadServices() {
    static const std::vector<platform::BleUuid> uuids{uuid("0000181d-0000-1000-8000-00805f9b34fb"),
                                                      uuid("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")};
    return uuids;
}

const platform::BleUuid& BleRecognition::pexorT71Service() {
    static const platform::BleUuid value = uuid("46409be5-6967-4557-8e70-784e1e55263b");
    return value;
}

// An empty parser switches the laser meter rule off. A recognise call that has already copied the
// old parser still finishes with it.
void BleRecognition::setLaserMeterParser(LaserMeterParser parser) {
    std::lock_guard lock(parserMutex());
    parserSlot() = std::move(parser);
}

BleRecognition::LaserMeterParser BleRecognition::laserMeterParser() {
    std::lock_guard lock(parserMutex());
    return parserSlot();
}

Recognition BleRecognition::recognise(const platform::BleUuid& peripheralIdentifier,
                                      const std::optional<std::string>& peripheralName,
                                      const Advertisement& advertisement) {
    const auto advertisesAny = [&](const std::vector<platform::BleUuid>& uuids) {
        return std::any_of(uuids.begin(), uuids.end(), [&](const auto& u) { return advertisement.advertises(u); });
    };

    // Stands first because it can succeed without any name, while the rules below need one. With
    // no parser, or when the parser returns nothing, the peripheral falls through to those rules.
    if (advertisesAny(laserMeterServices())) {
        LaserMeterParser parser;
        {
            // The parser is copied under the lock and called after its release. The mutex is not
            // recursive, so a parser that itself called setLaserMeterParser would otherwise
            // deadlock.
            std::lock_guard lock(parserMutex());
            parser = parserSlot();
        }
        if (parser) {
            if (auto meter = parser(advertisement.localName, advertisement.manufacturerData)) {
                log("[tovo] [Bosch] " + meter->meterName + " " + meter->serialNumber.value_or("no serial"));
                // Prefers the advertised name, then the peripheral's, then the meter's. The
                // display name always starts from the meter name: "M" with serial "42" is shown as
                // "M (42)".
                std::string deviceName = advertisement.localName.value_or(peripheralName.value_or(meter->meterName));
                std::string displayName = meter->meterName;
                if (meter->serialNumber) {
                    displayName += " (" + *meter->serialNumber + ")";
                }
                return make(DeviceType::boschGLM, std::move(deviceName), std::move(displayName),
                            meter->serialNumber.value_or(""));
            }
        }
    }

    const std::optional<std::string> nameOrNone = advertisement.localName ? advertisement.localName : peripheralName;
    if (!nameOrNone) {
        // Without a name the identifier serves as both names, so nameless devices can still be
        // told apart.
        const std::string identifierText = DeviceIdentifier::ble(peripheralIdentifier.fullString()).description();
        return make(DeviceType::unknown, identifierText, identifierText);
    }
    const std::string& name = *nameOrNone;

    for (const auto& row : namePrefixes()) {
        if (name.starts_with(row.prefix)) {
            std::string serial = name.substr(row.prefix.size());
            // The label is built before the serial is moved away below. For "KD5-0042" the serial
            // is "0042" and the label is the type's description followed by "(0042)".
            std::string displayName = std::string(description(row.deviceType)) + " (" + serial + ")";
            return make(row.deviceType, name, std::move(displayName), std::move(serial));
        }
    }

    if (name.starts_with("DISTO ") || advertisement.advertises(distoService())) {
        const auto pieces = splitAtBlanks(name);
        // Only a name of exactly two pieces is split into model and serial: "AB 123" becomes "AB
        // (123)" with serial "123". With one piece or with three, the whole name is shown and no
        // serial is set.
        if (pieces.size() == 2) {
            return make(DeviceType::leicaDisto, name, pieces[0] + " (" + pieces[1] + ")", pieces[1]);
        }
        return make(DeviceType::leicaDisto, name, name);
    }

    // The digits may stand anywhere in the name, even inside a serial, so the service must be
    // advertised as well.
    if ((name.find("1861") != std::string::npos || name.find("1862") != std::string::npos) &&
        advertisement.advertises(cipherLabService())) {
        return make(DeviceType::karvo18xxUHF, name, name);
    }

    if (name == "Tarsel") {
        return make(DeviceType::posiTector6000, name, name);
    }

    // The first of these UUIDs is the standard Weight Scale service, which unrelated devices may
    // advertise too; the name rules above therefore get their turn before it.
    if (advertisesAny(scaleHeadServices())) {
        return make(DeviceType::truTestS3ScaleHead, name, name);
    }

    if (advertisement.advertises(pexorT71Service())) {
        return recognisePexorT71(name, peripheralName);
    }

    return make(DeviceType::unknown, name, name);
}

// A bare "Pexor" says nothing about model or serial, so the peripheral's name replaces it first,
// and both are then taken from the replacement. Advertised "Pexor" with peripheral name
// "Pexor-b12" gives serial "12" and type pexorT79.
Recognition BleRecognition::recognisePexorT71(std::string name, const std::optional<std::string>& peripheralName) {
    if (name == "Pexor" && peripheralName) {
        name = *peripheralName;
    }
    std::optional<std::string> serial;
    for (const auto prefix : pexorT71NamePrefixes()) {
        if (name.starts_with(prefix)) {
            serial = name.substr(prefix.size());
            break;
        }
    }
    if (!serial) {
        // Without a known prefix, the run of hex digits at the end is tried as the serial. It
        // needs at least four digits and something in front of it: "Scan-00AF" gives "00AF", while
        // "Unit 7F" (two digits) and "ABCD" (nothing in front) give "n/a".
        size_t start = name.size();
        while (start > 0 && isHexDigit(name[start - 1])) {
            --start;
        }
        const size_t runLength = name.size() - start;
        serial = (start > 0 && runLength >= 4) ? name.substr(start) : std::string("n/a");
    }
    const DeviceType type = pexorT71DeviceType(name);
    std::string displayName = std::string(description(type)) + " (" + *serial + ")";
    return make(type, name, std::move(displayName), std::move(*serial));
}

// Returns nothing for an unlisted name, so a caller can tell "no known prefix" from a real
// pexorT71.
std::optional<DeviceType> BleRecognition::scannerType(std::string_view name) {
    if (name.starts_with("Pexor-p") || name.starts_with("QZ8_")) {
        return DeviceType::pexorQZ8;
    }
    if (name.starts_with("Pexor-b")) {
        return DeviceType::pexorT79;
    }
    if (name.starts_with("Pexor-a")) {
        return DeviceType::pexorT74;
    }
    if (name.starts_with("Pexor-j")) {
        return DeviceType::pexorT71;
    }
    return std::nullopt;
}

// Here that difference is lost: "Pexor-j" and an unlisted name both give pexorT71.
DeviceType BleRecognition::pexorT71DeviceType(std::string_view name) {
    return scannerType(name).value_or(DeviceType::pexorT71);
}

}  // namespace tovo
