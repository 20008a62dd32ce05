#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open (or opening) RFCOMM channel to a paired device. Status codes are
// 0 for success, Bluetooth HCI error codes (0x01...0x3F) or the platform's
// I/O return codes.
class RfcommChannel {
public:
    enum class Parity { none, odd, even };

    // The platform's I/O return code for a channel that is not open.
    static constexpr int32_t statusNotOpen = static_cast<int32_t>(0xE00002CDu);

    virtual ~RfcommChannel() = default;

    virtual int32_t setSerialParameters(uint32_t baudRate, uint8_t dataBits, Parity parity, uint8_t stopBits) = 0;
    // The largest write in bytes.
    virtual uint16_t mtu() const = 0;
    // Blocks until the bytes are handed to the stack. At most mtu() bytes.
    virtual int32_t writeSync(const uint8_t* bytes, size_t length) = 0;
    virtual int32_t closeChannel() = 0;
    virtual uint8_t channelId() const = 0;
    virtual bool isOpen() const = 0;
    virtual std::string debugDescription() const = 0;

protected:
    RfcommChannel() = default;
};

} // namespace platform
