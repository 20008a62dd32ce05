#pragma once

#include "Platform/Core/Data.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// The text configuration console of the KT1 reader module: requests are
// ASCII lines ("key?", "key=value", "rfid:cfg=n", ...), each answered by an
// echo, the answer in braces and the prompt. The module keeps a settings
// dictionary per configuration slot and one selected slot.
class KT1Console {
public:
    using Configuration = std::map<std::string, std::string>;

    static constexpr std::string_view prompt = "RF IDeas>";
    // The prompt a module may show instead.
    static constexpr std::string_view shortPrompt = "> ";
    // Slots are selected by a number up to this text.
    static constexpr std::string_view highestSlot = "4";

    // The request without surrounding white space and line ends.
    static std::string trimmed(std::string_view text);

    // The answer text to a trimmed request; setting and selecting change the
    // slots. A selected index outside the slots reads as an empty slot and
    // stores nothing.
    static std::string answer(std::string_view request, std::vector<Configuration>& configurations,
                              int64_t& configurationIndex);

    // The request, LF LF CR, the answer in braces with LF LF CR when there is
    // one, and the prompt.
    static platform::Data reply(std::string_view request, std::string_view answer);
};

}  // namespace tovo
