/*
 * Interprets one console line against the slot dictionaries and builds the text sent back.
 * answer() expects a request already passed through trimmed(); it tries a query first, then three
 * fixed commands, then an assignment, which changes either the selected slot's dictionary or the
 * index. reply() wraps that answer for sending. Slots and index belong to the caller, who must
 * pass the same ones again for settings to last.
 */
#include "Tovo/Sources/Internal/KT1/KT1Console.hpp"

#include "Kx/CarrowinFoundation/StringHelpers.hpp"

#include <limits>

namespace tovo {

namespace kt1_console_detail {
namespace {

constexpr std::string_view whiteSpace = " \t\n\r\v\f";
constexpr std::string_view slotKey = "rfid:cfg";

// Splits at '=' and drops pieces with nothing between the separators, so "a==b" gives two pieces
// and "a=" one. A piece of only white space is kept as an empty string, because the test looks at
// the untrimmed length.
std::vector<std::string> pieces(std::string_view request) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= request.size()) {
        // Capping npos at the size keeps the step past the end from wrapping to 0 and looping
        // forever.
        const size_t end = std::min(request.find('=', start), request.size());
        std::string piece = KT1Console::trimmed(request.substr(start, end - start));
        if (end > start) {
            result.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return result;
}

// The pointer goes into the vector, so it holds only while the vector is not resized.
KT1Console::Configuration* selected(std::vector<KT1Console::Configuration>& configurations, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= configurations.size()) {
        return nullptr;
    }
    return &configurations[static_cast<size_t>(index)];
}

}  // namespace
}  // namespace kt1_console_detail

std::string KT1Console::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kt1_console_detail::whiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kt1_console_detail::whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string KT1Console::answer(std::string_view request, std::vector<Configuration>& configurations,
                               int64_t& configurationIndex) {
    using kt1_console_detail::slotKey;
    auto* slot = kt1_console_detail::selected(configurations, configurationIndex);
    if (request.ends_with('?')) {
        const std::string key(request.substr(0, request.size() - 1));
        if (key == slotKey) {
            // An index this large was never selected: slot numbers stop far below.
            return std::to_string(configurationIndex == std::numeric_limits<int64_t>::max() ? configurationIndex
                                                                                            : configurationIndex + 1);
        }
        if (!slot) {
            return "0";
        }
        const auto found = slot->find(key);
        return found == slot->end() ? "0" : found->second;
    }
    // These hold no '=', so further down they would come out as one piece and be answered with
    // Error#1.
    if (request == "rfid:cfg.read" || request == "rfid:cfg.write" || request == "rfid:cfg.reset") {
        return "OK";
    }
    const auto parts = kt1_console_detail::pieces(request);
    if (parts.size() != 2) {
        return "Error#1";
    }
    if (parts[0] != slotKey) {
        if (slot) {
            (*slot)[parts[0]] = parts[1];
        }
        return "OK";
    }
    // Compared as text, as the module does: "10" counts as below "4".
    if (parts[1] > highestSlot) {
        return "Error#4";
    }
    // A number that is not one selects slot 1.
    const int64_t number = carrowin::toInteger(parts[1], 1);
    configurationIndex = number == std::numeric_limits<int64_t>::min() ? number : number - 1;
    // An empty answer makes reply() leave out the braces; "rfid:cfg=3" ends here with index 2.
    return "";
}

platform::Data KT1Console::reply(std::string_view request, std::string_view answer) {
    std::string text(request);
    text += "\n\n\r";
    if (!answer.empty()) {
        text += "{" + std::string(answer) + "}\n\n\r";
    }
    text += prompt;
    return platform::Data::fromString(text);
}

}  // namespace tovo
