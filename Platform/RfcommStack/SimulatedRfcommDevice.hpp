#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/RfcommStack/RfcommDevice.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class SimulatedRfcommChannel;

// A scripted paired device. The host side uses the RfcommDevice interface;
// the far side (a test or a peer) uses the rest: what was written, bytes to
// send back, and fault switches.
class SimulatedRfcommDevice : public RfcommDevice, public std::enable_shared_from_this<SimulatedRfcommDevice> {
public:
    struct Scenario {
        std::string address = {};
        std::optional<std::string> name = {};
        bool hasSerialPortRecord = true;
        std::optional<uint8_t> rfcommChannelId = 1;
        uint16_t mtu = 127;
    };

    static std::shared_ptr<SimulatedRfcommDevice> create(Scenario scenario);

    std::string addressString() const override;
    std::optional<std::string> name() const override;
    std::optional<SdpServiceRecord> serviceRecord(uint32_t uuid32) const override;
    RfcommOpenResult openRfcommChannelAsync(uint8_t channelId, std::weak_ptr<RfcommChannelDelegate> delegate) override;
    int32_t closeConnection() override;
    bool isConnected() const override;

    // Fault switches, each for the next open or write only.
    void failNextOpen(int32_t status);
    void completeNextOpenWith(int32_t status);
    void leaveNextOpenPending();
    void failNextWrite(int32_t status);
    void setMtu(uint16_t mtu);

    // Far side.
    std::shared_ptr<SimulatedRfcommChannel> channel() const;
    Data writtenData() const;
    std::vector<size_t> writeSizes() const;
    int openCount() const;
    // Called on the writing thread for every accepted write.
    void setWriteObserver(std::function<void(const Data&)> observer);
    void sendToHost(const Data& bytes);
    void reportQueueSpace();
    void reportOpenComplete(int32_t status);
    // The far end hangs up.
    void dropConnection();

private:
    friend class SimulatedRfcommChannel;
    explicit SimulatedRfcommDevice(Scenario scenario);
    int32_t acceptWrite(const uint8_t* bytes, size_t length);

    const Scenario scenario_;
    mutable std::mutex mutex_;
    uint16_t mtu_;
    bool connected_ = false;
    int openCount_ = 0;
    std::optional<int32_t> nextOpenFailure_;
    std::optional<int32_t> nextOpenCompleteStatus_;
    bool nextOpenPending_ = false;
    std::optional<int32_t> nextWriteFailure_;
    Data written_;
    std::vector<size_t> writeSizes_;
    std::function<void(const Data&)> writeObserver_;
    std::shared_ptr<SimulatedRfcommChannel> channel_;
};

} // namespace platform
