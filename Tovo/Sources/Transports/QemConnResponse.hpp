#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The result code of one module command: the digit after "R" in its result
// line.
enum class QemConnResponse : uint8_t {
    success = 0,
    commandFailed = 1,
    parseError = 2,
    unknownCommand = 3,
    tooFewArgs = 4,
    tooManyArgs = 5,
    unknownVariable = 6,
    invalidArgument = 7,
    timeout = 8,
    securityMismatch = 9,
    unexpectedResponse = 10,
};

std::optional<QemConnResponse> qemConnResponse(uint8_t rawValue);
std::string_view name(QemConnResponse response);

}  // namespace tovo
