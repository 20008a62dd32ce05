/*
 * Converts a trigger command to the bytes for the wire and to and from its JSON form. Reading JSON
 * is strict: a missing key or a wrong type gives no command at all.
 */
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Platform/Core/Json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovo {

const std::shared_ptr<TriggerCommand>& TriggerCommand::custom() {
    // Built once, on first use. Another command with the same empty fields is still not this one,
    // because identity decides.
    static const auto instance = std::make_shared<TriggerCommand>(std::string(), false, false);
    return instance;
}

platform::Data TriggerCommand::data() const {
    platform::Data bytes;
    if (isHex) {
        bytes = platform::Data::fromHex(command);
    } else {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass as ASCII.
        const bool ascii = std::ranges::all_of(command, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            bytes = platform::Data::fromString(command);
        }
    }
    // Applies to hex and text alike: the text "AT" gives 41 54 0D.
    if (appendCR) {
        bytes.append(uint8_t{0x0D});
    }
    return bytes;
}

std::string TriggerCommand::jsonText() const {
    // ordered_json keeps the order of insertion, while the plain json type would sort the keys.
    nlohmann::ordered_json json;
    json["command"] = command;
    json["appendCR"] = appendCR;
    json["isHex"] = isHex;
    return json.dump();
}

std::optional<TriggerCommand> TriggerCommand::fromJson(std::string_view text) {
    const auto json = platform::parseJson(text, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto command = json.find("command");
    const auto appendCR = json.find("appendCR");
    const auto isHex = json.find("isHex");
    // The types are checked here because get throws on a mismatch.
    if (command == json.end() || !command->is_string() || appendCR == json.end() || !appendCR->is_boolean() ||
        isHex == json.end() || !isHex->is_boolean()) {
        return std::nullopt;
    }
    return TriggerCommand(command->get<std::string>(), appendCR->get<bool>(), isHex->get<bool>());
}

}  // namespace tovo
