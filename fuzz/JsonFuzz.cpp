// The JSON readers of stored settings and the coded form of scans: any text
// reads or is refused, never more; a decoded scan codes and decodes again.

#include "fuzz/FuzzTarget.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/Scans/NDEFMessage.hpp"
#include "Tovo/Sources/Scans/Scan.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/Sources/Util/KeepiOSAwake.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

BRINDLE_FUZZ_TARGET(json)(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    (void)carrowin::base64Decoded(text);
    if (auto command = tovo::TriggerCommand::fromJson(text)) {
        if (!tovo::TriggerCommand::fromJson(command->jsonText())) std::abort();
    }
    (void)carrowin::decode<platform::Data>(text);
    (void)carrowin::decode<platform::Date>(text);
    // Read without the nesting limit, as the library reads: what nests
    // deeper than the limit must be refused by Value::fromJson itself.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        (void)platform::Value::fromJson(json);
    } catch (const nlohmann::json::parse_error&) {
        // Only what parseJson refuses too.
        if (!platform::parseJson(text, false).is_discarded()) std::abort();
    }
    (void)tovo::KeepiOSAwake::fromJson(json);
    (void)tovo::NDEFMessage::fromJson(json);
    if (auto scan = tovo::Scan::fromJson(json); scan && *scan) {
        if (!tovo::Scan::fromJson((*scan)->json())) std::abort();
        (void)tovo::Scan::unarchived((*scan)->archived());
    }
    return 0;
}
