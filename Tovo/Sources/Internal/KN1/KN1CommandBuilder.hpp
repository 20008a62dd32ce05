#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/AuthKeyType.hpp"
#include "Tovo/Sources/Internal/KN1/KN1Command.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"

#include <functional>
#include <optional>
#include <span>

namespace tovo {

// Builds the KN1 module's command packets from one table of {command,
// parameter builder}. The parameters are read from the driver's state at the
// moment of building, as the write loops take their block data then.
class KN1CommandBuilder {
public:
    // What the builders read of the driver.
    struct State {
        uint8_t mode = 0;
        uint8_t protocol = 0;
        AuthKeyType mifareAuthType = AuthKeyType::mifareKeyA;
        MifareKey currentKey = MifareKey::default_;
        int lsb = 0;
        std::optional<platform::Data> lastReceived15693CSN;
        int desfireKeyNumber = 0;
        platform::Data desfireKey;
        // The data of the block being written; none once the buffer is spent.
        std::function<std::optional<platform::Data>()> nextBlockToWrite;
    };
    // None: the driver does not send the command (now).
    using Parameters = std::optional<platform::Data> (*)(State& state);
    struct Entry {
        KN1Command command;
        Parameters parameters;
    };
    static std::span<const Entry> table();
    // Whether the driver ever builds a packet for the command.
    static bool isSent(KN1Command command);

    // The MIFARE mode byte: key B in bit 0, the module's stored key in bit 1,
    // the key's slot from bit 2.
    static uint8_t mifareMode(AuthKeyType keyType, MifareKey key);

    // The long-form packet, address 0; none for a command the driver does
    // not send, and for a block number that does not fit the one-byte field.
    static std::optional<platform::Data> packet(KN1Command command, State& state);
};

}  // namespace tovo
