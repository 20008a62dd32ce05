/*
 * Converts between the module's mode byte, the enum and the names used in log lines.
 */
#include "Tovo/Sources/Transports/QemConnMode.hpp"

namespace tovo {

std::optional<QemConnMode> qemConnMode(uint8_t rawValue) {
    // 5 is unsupported, the highest enumerator; a new mode needs this bound raised, or its byte is
    // turned down.
    if (rawValue > 5) {
        return std::nullopt;
    }
    return static_cast<QemConnMode>(rawValue);
}

std::string_view name(QemConnMode mode) {
    switch (mode) {
    case QemConnMode::unknown: return "unknown";
    case QemConnMode::stream: return "stream";
    case QemConnMode::localCmd: return "localCmd";
    case QemConnMode::remoteCmd: return "remoteCmd";
    case QemConnMode::upgrade: return "upgrade";
    case QemConnMode::unsupported: return "unsupported";
    }
    return "unknown";
}

}  // namespace tovo
