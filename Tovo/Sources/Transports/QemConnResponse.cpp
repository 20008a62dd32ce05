/*
 * Checks raw result codes against the enum's range and names codes for the log. Both functions
 * work on their argument alone.
 */
#include "Tovo/Sources/Transports/QemConnResponse.hpp"

namespace tovo {

std::optional<QemConnResponse> qemConnResponse(uint8_t rawValue) {
    // 10 is unexpectedResponse, the highest enumerator, so 10 converts and 11 gives nullopt.
    // QemConnReply::commandResult keeps the same limit in its own check, and the two must change
    // together.
    if (rawValue > 10) {
        return std::nullopt;
    }
    return static_cast<QemConnResponse>(rawValue);
}

std::string_view name(QemConnResponse response) {
    switch (response) {
    case QemConnResponse::success: return "success";
    case QemConnResponse::commandFailed: return "commandFailed";
    case QemConnResponse::parseError: return "parseError";
    case QemConnResponse::unknownCommand: return "unknownCommand";
    case QemConnResponse::tooFewArgs: return "tooFewArgs";
    case QemConnResponse::tooManyArgs: return "tooManyArgs";
    case QemConnResponse::unknownVariable: return "unknownVariable";
    case QemConnResponse::invalidArgument: return "invalidArgument";
    case QemConnResponse::timeout: return "timeout";
    case QemConnResponse::securityMismatch: return "securityMismatch";
    case QemConnResponse::unexpectedResponse: return "unexpectedResponse";
    }
    return "unexpectedResponse";
}

}  // namespace tovo
