#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/Wex/AVPPacket.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

// One message of the KQV/KQB/Wex readers: a 10-byte header (type, id,
// vendor, length) and its pairs; or the unframed one-byte abort.
class WexMessage {
public:
    enum class MessageType : uint16_t {
        response = 0x0001,
        command = 0x8001,
        notification = 0x0000,
    };

    using Avps = std::vector<std::shared_ptr<AVPPacket>>;

    static constexpr uint32_t vendorIdentifier = 21336;
    static constexpr size_t headerLength = 10;
    static constexpr uint8_t abortByte = 0xAB;

    static std::string_view name(MessageType type);

    // A command takes the next value of the process-wide counter instead of
    // `messageId`.
    static std::shared_ptr<WexMessage> create(MessageType type, int64_t messageId, Avps avps);
    WexMessage(MessageType type, int64_t messageId, Avps avps);

    // The shared abort message.
    static const std::shared_ptr<WexMessage>& abort();
    // The id the last command took; shared by every reader.
    static int64_t lastMessageId() { return lastMessageId_.load(); }

    platform::Data bytes() const;
    std::string debugDescription() const;
    // A printed pair list, for log lines.
    static std::string describe(const Avps& avps);
    // Only the low 16 bits travel, so answers are matched on them.
    bool answers(const WexMessage& command) const {
        return ((messageId ^ command.messageId) & 0xFFFF) == 0;
    }

    struct Parsed {
        platform::Data data;
        std::shared_ptr<WexMessage> message;
    };
    struct ParsedAvps {
        platform::Data data;
        Avps avps;
    };
    // One message out of the front of a receive buffer, and the rest.
    static Parsed parse(const platform::Data& data);
    // Whether the bytes begin with a response or command header (perhaps
    // not all there yet): then they are no bare pairs, whatever a pair
    // reading of them would find.
    static bool startsWithHeader(const platform::Data& data);
    // The pairs at the front of bare bytes, and the rest.
    static ParsedAvps parseAVPs(const platform::Data& data);
    // How many leading bytes come before the first place where a pair or a
    // message header may begin, judged on the bytes that are there (a start
    // still arriving counts): 0 when the front may be one.
    static size_t bytesBeforeNextStart(const platform::Data& data);

    MessageType messageType;
    int64_t messageId;
    Avps avps;
    bool isAbortCommand = false;

private:
    static std::atomic<int64_t> lastMessageId_;
};

}  // namespace tovo
