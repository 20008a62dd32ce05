#pragma once

#include "Platform/Core/Data.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tovo {

// A command that triggers a reading: plain text or hex digits, with an
// optional carriage return.
class TriggerCommand {
public:
    // The defaults of a new command: empty, carriage return appended, text.
    TriggerCommand() = default;
    TriggerCommand(std::string command, bool appendCR, bool isHex)
        : command(std::move(command)), appendCR(appendCR), isHex(isHex) {}

    // The one instance standing for "the driver triggers by its own means";
    // devices compare with it by identity.
    static const std::shared_ptr<TriggerCommand>& custom();

    // The bytes to send. Text that is not all ASCII gives no command bytes at
    // all rather than a partial conversion.
    platform::Data data() const;
    const std::string& description() const { return command; }
    // Equal bytes on the wire make equal commands.
    bool isEqual(const TriggerCommand& other) const { return data() == other.data(); }
    std::shared_ptr<TriggerCommand> copy() const { return std::make_shared<TriggerCommand>(*this); }

    // JSON with the keys "command", "appendCR", "isHex" in this order.
    std::string jsonText() const;
    // All three keys are required.
    static std::optional<TriggerCommand> fromJson(std::string_view text);

    std::string command;
    bool appendCR = true;
    bool isHex = false;
};

}  // namespace tovo
