#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The device family. Raw values are stored in settings and stay fixed.
enum class DeviceType : int64_t {
    unknown = 0,
    serialPort,
    bluetoothRfcomm,
    dunlinN6,
    vantleN8,
    pexorGQ3,
    pexorGQ4,
    pexorT71,
    pexorQZ8,
    pexorNfcWQ5,
    pexorUltraWQ5,
    pexorUltraZV7,
    pexorWex,
    ostrelDB9,
    karvoKT1,
    karvoKT2,
    karvoKN1,
    karvoKN2,
    karvoKD5,
    karvoSmartZ90,
    karvo18xxUHF,
    karvoKQV,
    karvoKQB,
    karvo1128UHF,
    karvoUltraZV7,
    leicaDisto,
    srs2StickReader,
    allflex,
    posiTector6000,
    truTestS3ScaleHead,
    glacioUltraQR6,
    boschGLM,
    socketMobile,
    pexorT79,
    pexorT74,
    karvoKPX,
};

constexpr size_t deviceTypeCount = 36;

std::optional<DeviceType> deviceType(int64_t rawValue);
// Display names first, then the alias names; exact and case-sensitive.
std::optional<DeviceType> deviceType(std::string_view text);
std::string_view description(DeviceType type);
const std::array<DeviceType, deviceTypeCount>& allDeviceTypes();
// The T71 family of scanners, in the order the option panes list them.
const std::array<DeviceType, 6>& pexorT71Models();

}  // namespace tovo
