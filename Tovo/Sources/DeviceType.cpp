/*
 * Converts device types to and from raw numbers and display names. A type's numeric value doubles
 * as its index in the name table, which serves both directions; the alias table is consulted only
 * when reading text.
 */
#include "Tovo/Sources/DeviceType.hpp"

#include <utility>

namespace tovo {

namespace {

// Entry i names the type whose value is i, so the order has to follow the enum. deviceType(text)
// matches these same texts, so a changed name no longer resolves from stored text unless the old
// one joins the aliases.
constexpr std::array<std::string_view, deviceTypeCount> displayNames{
    "Unknown",
    "Serial Port Device",
    "Bluetooth RFCOMM Devcie",
    "Dunlin N6",
    "Vantle N8",
    "Pexor® GQ3",
    "Pexor® GQ4",
    "Pexor® T71",
    "Pexor® QZ8",
    "Pexor® NFC-WQ5",
    "Pexor® Ultra-WQ5",
    "Pexor® Ultra ZV7e",
    "Pexor® WEX",
    "Ostrel DB9",
    "karvo® KT1",
    "karvo® KT2-Q9K4",
    "karvo® KN1-Q8M3",
    "karvo® KN2",
    "karvo® KD5",
    "karvo® Smart Z90",
    "karvo® 18XX UHF",
    "karvo® KQV",
    "karvo® KQB",
    "karvo® 1128 UHF",
    "karvo® Ultra ZV7e",
    "Leica DISTO E7100i",
    "SRS2/XRS2 Stick Reader",
    "Allflex RS420 : LPR : GPR+ : UWSR+",
    "PosiTector 6000",
    "Tru-Test S3 scale head",
    "Glacio Ultra-QR6",
    "Bosch GLM",
    "Socket Mobile readers",
    "Pexor® T79",
    "Pexor® T74",
    "karvo® KPX",
};

// Older names under which stored settings may still name a family.
constexpr std::array<std::pair<std::string_view, DeviceType>, 5> aliases{{
    {"Pexor® Ultra ZV7", DeviceType::pexorUltraZV7},
    {"karvo® Ultra ZV7", DeviceType::karvoUltraZV7},
    {"Pexor® T71 Scanner", DeviceType::pexorT71},
    {"Pexor® T79 Scanner", DeviceType::pexorT79},
    {"Pexor® T74 Scanner", DeviceType::pexorT74},
}};

}  // namespace

std::optional<DeviceType> deviceType(int64_t rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int64_t>(deviceTypeCount)) {
        return std::nullopt;
    }
    return static_cast<DeviceType>(rawValue);
}

// Matches whole strings, case included. Current names are tried first, so "Pexor® T71 Scanner"
// passes through the first loop unmatched and resolves to pexorT71 in the second.
std::optional<DeviceType> deviceType(std::string_view text) {
    for (size_t i = 0; i < displayNames.size(); ++i) {
        if (displayNames[i] == text) {
            return static_cast<DeviceType>(i);
        }
    }
    for (const auto& [alias, type] : aliases) {
        if (alias == text) {
            return type;
        }
    }
    return std::nullopt;
}

std::string_view description(DeviceType type) {
    const auto index = static_cast<size_t>(type);
    // A value past the table reads as entry 0, "Unknown", instead of indexing out of bounds.
    return index < displayNames.size() ? displayNames[index] : displayNames[0];
}

const std::array<DeviceType, deviceTypeCount>& allDeviceTypes() {
    // Filled once, on the first call; the static makes the returned reference valid for later use.
    static const auto all = [] {
        std::array<DeviceType, deviceTypeCount> types{};
        for (size_t i = 0; i < types.size(); ++i) {
            types[i] = static_cast<DeviceType>(i);
        }
        return types;
    }();
    return all;
}

const std::array<DeviceType, 6>& pexorT71Models() {
    static constexpr std::array<DeviceType, 6> models{DeviceType::pexorT71, DeviceType::pexorGQ3, DeviceType::pexorGQ4,
                                                      DeviceType::pexorQZ8, DeviceType::pexorT79, DeviceType::pexorT74};
    return models;
}

}  // namespace tovo
