#pragma once

#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Transports/QemConnHIDMode.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tovo {

class Device;

// The serial module's commands on a device: each checks that the device's
// link is the module's and hands the command to it. Not-supported errors
// come at once on the caller's thread; everything else later on the main
// queue.
class QemConnCommands {
public:
    using Completion = std::function<void(platform::Result<void>)>;
    using CommandCompletion = QemConnTransport::CommandCompletion;
    using VariablesCompletion = QemConnTransport::VariablesCompletion;
    using HIDModeCompletion = std::function<void(platform::Result<QemConnHIDMode>)>;
    using BoolCompletion = std::function<void(platform::Result<bool>)>;

    // The time the module gets to tell its keyboard mode.
    static constexpr double hidModeTimeout = 0.8;

    static void startCommandMode(Device& device, Completion complete);
    // The completion may be empty.
    static void endCommandMode(Device& device, Completion complete);
    static void send(Device& device, const std::string& command, CommandCompletion complete);
    static void getSystemVersion(Device& device, CommandCompletion complete);
    static void getBaudrate(Device& device, CommandCompletion complete);
    static void setBaudrate(Device& device, int64_t baudrate, CommandCompletion complete);
    static void getSystemActiveTime(Device& device, CommandCompletion complete);
    static void setSystemActiveTime(Device& device, int64_t seconds, CommandCompletion complete);
    static void getBtPin(Device& device, CommandCompletion complete);
    static void setBtPin(Device& device, const std::string& pin, CommandCompletion complete);
    static void sendSessionKey(Device& device, const std::string& key, CommandCompletion complete);
    static void getSystemDiscoveryName(Device& device, CommandCompletion complete);
    static void getBtAddress(Device& device, CommandCompletion complete);
    static void getUserStorageValue(Device& device, CommandCompletion complete);
    static void getHidMode(Device& device, HIDModeCompletion complete);
    static void setHidMode(Device& device, QemConnHIDMode mode, CommandCompletion complete);
    static void getAll(Device& device, VariablesCompletion complete);

    // Pairing mode of the WQ5 readers' Nordic module.
    static void readPairingMode(Device& device, BoolCompletion complete);
    static void writePairingMode(Device& device, bool enabled, Completion complete);

    static platform::Error notSupportedError();
};

}  // namespace tovo
