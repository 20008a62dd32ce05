#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <string>
#include <string_view>

namespace tovo {

// The "$:" answer line of the WQ5 readers: the payload of a good answer, the
// device error its result code names, or deviceIncompleteData while the line
// has not fully arrived.
class WQ5Response {
public:
    // What ends a "$:" command line the transport sends itself; answers
    // may end in CR, LF or both.
    static constexpr std::string_view lineEnd = "\r";

    static platform::Result<std::string> parse(const platform::Data& data);
    // The command text with its line end, as ASCII bytes.
    static platform::Data command(std::string_view text);
    static bool isIncomplete(const platform::Result<std::string>& result);
    static std::string printed(const platform::Result<std::string>& result);
};

}  // namespace tovo
