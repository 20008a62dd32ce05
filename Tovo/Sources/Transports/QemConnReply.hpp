#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Sources/Transports/QemConnResponse.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovo {

// What the serial module answers in command mode, read from the bytes
// received so far. Kept apart from the link so that the readers of these
// outside bytes can be exercised on their own.
class QemConnReply {
public:
    using CommandResult = std::pair<QemConnResponse, std::string>;
    using Variables = std::map<std::string, std::string>;

    // The answer to one command line: the echoed line, then either a result
    // line "R<code><length>" and the answer text, or the answer text alone.
    // Absent while the answer is not complete yet.
    static std::optional<CommandResult> commandResult(const platform::Data& received);
    // The listing of "get al": "name: value" lines and "# <n> <text>" lines.
    static Variables variables(const platform::Data& listing);
    // The listing as it may be logged: the value of the "sy pin" line, the
    // module's PIN, replaced by "****", every other byte as it came, an
    // unterminated last line included.
    static platform::Data withPinHidden(const platform::Data& listing);

    static std::string trimmed(std::string_view text, std::string_view set);
};

}  // namespace tovo
