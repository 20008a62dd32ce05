#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace platform {

// The fixed table of AppleScript words the script editor offers as
// completions, and the look-up the editor makes with a partial word.
class CompletionWords {
public:
    // 183 entries in table order ("list folder" stands in it twice).
    static std::span<const std::string_view> all();
    // Entries that begin with `partial` (letter case significant), in
    // ascending code-point order; none for a partial word shorter than two
    // UTF-16 units.
    static std::vector<std::string_view> completions(std::string_view partial);
};

}  // namespace platform
