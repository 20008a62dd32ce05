#pragma once

#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Discovery/Recognition.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovo {

// Decides a Bluetooth LE device's family and names from one advertisement.
// It never refuses a peripheral: one that matches nothing is Unknown.
class BleRecognition {
public:
    struct Advertisement {
        std::optional<std::string> localName;
        std::vector<platform::BleUuid> serviceUuids;
        std::optional<platform::Data> manufacturerData;

        // Ill-typed fields count as absent.
        static Advertisement from(const platform::Value::Dictionary& advertisement);
        bool advertises(const platform::BleUuid& uuid) const;
    };

    // The laser-meter decoder: the meter name and its serial number, or no
    // name when the advertisement is not one of its meters.
    struct LaserMeterName {
        std::string meterName;
        std::optional<std::string> serialNumber;
    };
    using LaserMeterParser = std::function<std::optional<LaserMeterName>(
        const std::optional<std::string>& advertisedName, const std::optional<platform::Data>& manufacturerData)>;

    struct NamePrefix {
        std::string_view prefix;
        DeviceType deviceType;
    };
    static const std::vector<NamePrefix>& namePrefixes();
    static const std::vector<std::string_view>& pexorT71NamePrefixes();

    static const std::vector<platform::BleUuid>& laserMeterServices();
    static const platform::BleUuid& distoService();
    static const platform::BleUuid& cipherLabService();
    static const std::vector<platform::BleUuid>& scaleHeadServices();
    static const platform::BleUuid& pexorT71Service();

    // The meter decoder is installed by its driver family; until then rule 1
    // never matches.
    static void setLaserMeterParser(LaserMeterParser parser);
    static LaserMeterParser laserMeterParser();

    static Recognition recognise(const platform::BleUuid& peripheralIdentifier,
                                 const std::optional<std::string>& peripheralName, const Advertisement& advertisement);
    static Recognition recognisePexorT71(std::string name, const std::optional<std::string>& peripheralName);
    static DeviceType pexorT71DeviceType(std::string_view name);
    // The type of one of the maker's scanners by its name prefix, or none.
    static std::optional<DeviceType> scannerType(std::string_view name);
};

}  // namespace tovo
