#pragma once

#include "Tovo/Sources/Internal/SerialPortFlowControl.hpp"
#include "Tovo/Sources/Internal/SerialPortParity.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"

#include <array>
#include <atomic>

namespace tovo {

class SerialPort;

// The link of a device on a serial port: owns the port, keeps the line
// settings the user chose as its options and applies them.
class SerialPortTransport : public Transport {
public:
    static constexpr std::array<int64_t, 23> standardSpeeds{0,     50,    75,    110,   134,   150,    200,   300,
                                                           600,   1200,  1800,  2400,  4800,  7200,   9600,  14400,
                                                           19200, 28800, 38400, 57600, 76800, 115200, 230400};

    // nullptr when the path is no serial device node.
    static std::shared_ptr<SerialPortTransport> create(const std::string& path);
    ~SerialPortTransport() override;

    const std::shared_ptr<SerialPort>& serialPort() const { return serialPort_; }

    DeviceTransportType transportType() const override { return DeviceTransportType::serial; }
    std::optional<DeviceIdentifier> identifier() const override;

    platform::Value::Dictionary options() const override;
    void setOptions(const platform::Value::Dictionary& options) override;
    // Completes with the first error the open port refused a setting with.
    void applyOptions(Completion complete) override;
    void connect(Completion complete) override;
    void disconnect(Completion complete) override;
    virtual void applyModemLines();

    std::atomic<int64_t> portBaudRate{9600};
    std::atomic<int64_t> portDataBits{8};
    std::atomic<SerialPortParity> portParity{SerialPortParity::none};
    std::atomic<int64_t> portStopBits{1};
    std::atomic<SerialPortFlowControl> portFlowControl{SerialPortFlowControl{}};
    std::atomic<bool> modemLineRTS{false};
    std::atomic<bool> modemLineDTR{false};

protected:
    explicit SerialPortTransport(std::shared_ptr<SerialPort> port);
    std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                 std::optional<double> timeout) override;

private:
    void applyModemLinesOrThrow();
    void installPortCallbacks();
    void portWasRemoved();

    std::shared_ptr<SerialPort> serialPort_;
    // Set by disconnect(), cleared by connect(): reads the port made before
    // it closed reach the main queue after the device told what it held.
    std::atomic<bool> closed_{false};
};

// Writes its bytes to the transport's serial port.
class SerialPortSendRequest : public SendDataRequest {
public:
    using SendDataRequest::SendDataRequest;
    void write() override;
};

} // namespace tovo
