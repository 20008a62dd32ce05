#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Internal/KT2/KT2Command.hpp"
#include "Tovo/Sources/Internal/KT2/KT2UARTFrame.hpp"

#include <functional>
#include <optional>
#include <span>

namespace tovo {
class MifareAuthentification;
class Tag;
}  // namespace tovo

namespace tovo::kt2 {

class KT2SecureSession;

// Turns a command code into the reader's message, from one table of
// {code, message type, instruction builder}.
class KT2CommandEncoder {
public:
    // What the builders read of the driver; a builder may change the key
    // state and the write position, as encoding the command does.
    struct State {
        std::optional<int> lsb;
        int msb = 0;
        MifareAuthentification* mifareAuth = nullptr;
        // The current tag when it is a Tag.
        Tag* tag = nullptr;
        KT2SecureSession* session = nullptr;
        std::function<std::optional<platform::Data>()> nextBlockToWrite;
    };
    // Absent: the command cannot be expressed now and nothing must be sent.
    using Builder = std::optional<platform::Data> (*)(State& state);
    struct Entry {
        Command code;
        Message type;
        Builder build;
    };
    static std::span<const Entry> table();

    // None: the code names no command, or the command has no bytes now.
    static std::optional<PCSCCommand> encode(int code, State& state);
};

}  // namespace tovo::kt2
