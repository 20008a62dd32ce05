/*
 * Answers the manager's queries from public fields and notes its requests as text in call order,
 * so a test can compare whole sequences. Nothing here locks, so concurrent use needs care from the
 * test.
 */
#pragma once

#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

#include <string>
#include <vector>

namespace tovo::testing {

// Stands in for the discovery half: holds what the test puts in and notes
// what the manager asks of it.
class FakeDeviceList final : public DeviceList {
public:
    bool isStarted() const override { return started; }
    void setStarted(bool value) override {
        started = value;
        calls.push_back(value ? "setStarted(true)" : "setStarted(false)");
    }
    void clearDisconnectedDevices() override { calls.push_back("clearDisconnectedDevices"); }
    void startScanningAfterDelay() override { calls.push_back("startScanningAfterDelay"); }
    void connectToRecentDevices() override { calls.push_back("connectToRecentDevices"); }
    // Lowers the flag directly instead of through setStarted, so the journal gets "stop" and no
    // "setStarted(false)".
    void stop() override {
        started = false;
        calls.push_back("stop");
    }
    std::vector<FoundDevice> foundDevices() const override { return found; }
    std::vector<std::shared_ptr<Device>> connected() const override { return connectedList; }
    void removeFoundDevice(const std::shared_ptr<DeviceInfo>&) override { calls.push_back("removeFoundDevice"); }
    void connect(const std::shared_ptr<DeviceInfo>&, int attempts, ConnectCompletion complete) override {
        calls.push_back("connect " + std::to_string(attempts));
        // The completion runs before connect returns, so a test can check the outcome without
        // draining a queue. An empty completion is skipped.
        if (complete) {
            complete(connectResult);
        }
    }
    // Recorded apart from calls, so a comparison of calls does not reveal a disconnect request.
    void disconnectAll(const std::set<DeviceTransportType>& types) override { disconnectedTypes.push_back(types); }
    void onDisconnected(const std::shared_ptr<Device>&) override { calls.push_back("onDisconnected"); }
    bool addVirtualDevice(const std::shared_ptr<Device>& device) override {
        if (!holdsVirtualDevices) {
            return false;
        }
        connectedList.push_back(device);
        return true;
    }

    // Set to false to make addVirtualDevice refuse the device and leave connectedList as it was.
    bool holdsVirtualDevices = true;

    bool started = false;
    std::vector<std::string> calls;
    std::vector<FoundDevice> found;
    std::vector<std::shared_ptr<Device>> connectedList;
    std::vector<std::set<DeviceTransportType>> disconnectedTypes;
    // Handed to each connect completion; assign an unexpected error beforehand to play a failed
    // connection.
    platform::Result<void> connectResult;
};

}  // namespace tovo::testing
