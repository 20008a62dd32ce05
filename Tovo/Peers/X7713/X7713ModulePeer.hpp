#pragma once

#include "Platform/Core/Data.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tovo::peers {

// An X7713 UHF module as the host meets it behind a serial link: it checks
// each command frame's CRC, answers inventory with its tag list,
// getReaderInfo with its power and setPower by taking the new one, and can
// send tag reports (0xEE) of its own. Link-neutral: hear() takes the host's
// bytes and returns the chunks to write back, so a pty or a Bluetooth LE
// serial peer can carry it. Thread-safe.
class X7713ModulePeer {
public:
    explicit X7713ModulePeer(std::vector<std::string> tags = {}, uint8_t power = 30);

    std::vector<platform::Data> hear(const platform::Data& bytes);

    // A reply frame with a correct CRC.
    static platform::Data reply(uint8_t cmd, uint8_t status, const platform::Data& data);
    // A tag report of the module's own.
    static platform::Data report(const std::string& epcHex);

    // Switches. The next answer goes out with its CRC bytes swapped.
    std::atomic<bool> badCrcNext{false};
    // Answers go out in chunks of three bytes.
    std::atomic<bool> splitFrames{false};
    // A report of the first tag goes out between each command and its answer.
    std::atomic<bool> reportBeforeAnswer{false};

    void setTags(std::vector<std::string> tags);
    uint8_t power() const { return power_.load(); }
    // The command codes of the frames heard with a good CRC, in order.
    std::vector<uint8_t> commands() const;
    // Frames refused for their CRC.
    size_t badFrames() const;
    size_t count(uint8_t cmd) const;

private:
    std::vector<platform::Data> answer(const platform::Data& frame);

    mutable std::mutex mutex_;
    platform::Data pending_;
    std::vector<std::string> tags_;
    std::vector<uint8_t> commands_;
    size_t badFrames_ = 0;
    std::atomic<uint8_t> power_;
};

}  // namespace tovo::peers
