/*
 * Turns text into quoted, single-line log output, finds the nearest entry of a sorted list, and
 * ties notification registrations to a list their owner keeps. For logging, the header's templates
 * build a description with quotedText, flatten it with oneLine and pass it to logDescription. Each
 * addObserver call puts a token in the caller's list and removeObservers later drains it, so the
 * owner has to keep the list until then.
 */
#include "Kx/CarrowinFoundation/CollectionHelpers.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace carrowin {
namespace detail {

std::string quotedText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default: quoted.push_back(c);
        }
    }
    return quoted + "\"";
}

std::string oneLine(std::string_view text) {
    // Gives the byte length of the break that `rest` starts with, or 0 for none. CR LF has to be
    // tested before a single CR, or it would count as two breaks and add an empty piece. `rest`
    // must not be empty, as front() reads it.
    auto isLineBreak = [](std::string_view rest) -> size_t {
        // LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR; CR LF is
        // one break.
        if (rest.starts_with("\r\n")) return 2;
        const char c = rest.front();
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
        if (rest.starts_with("\xC2\x85")) return 2;
        if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
        return 0;
    };
    auto trimmed = [](std::string_view piece) {
        const auto first = piece.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return std::string_view();
        }
        return piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
    };

    std::string result;
    size_t pieceStart = 0;
    for (size_t i = 0; i < text.size();) {
        // "a \r\n b" breaks at i = 2, adds "a" and ", ", resumes at 4 and ends as "a, b".
        if (const size_t breakLength = isLineBreak(text.substr(i))) {
            result.append(trimmed(text.substr(pieceStart, i - pieceStart)));
            result += ", ";
            i += breakLength;
            pieceStart = i;
        } else {
            ++i;
        }
    }
    result.append(trimmed(text.substr(pieceStart)));
    return result;
}

void logDescription(std::string_view message) {
    kx::kxlog(message, __FILE__, "printDescription(_:)", __LINE__);
}

} // namespace detail

int64_t closestValue(const std::vector<int64_t>& sortedList, int64_t value) {
    if (sortedList.empty()) {
        return value;
    }
    // Settles values at or below the first entry, so the pair scan starts with the value above it.
    // A one-entry list skips the scan and gives that entry.
    if (sortedList.front() >= value) {
        return sortedList.front();
    }
    for (size_t i = 1; i < sortedList.size(); ++i) {
        const int64_t lower = sortedList[i - 1];
        const int64_t upper = sortedList[i];
        if (lower <= value && value <= upper) {
            // Distances in unsigned arithmetic cannot overflow here, as
            // lower <= value <= upper.
            const auto below = static_cast<uint64_t>(value) - static_cast<uint64_t>(lower);
            const auto above = static_cast<uint64_t>(upper) - static_cast<uint64_t>(value);
            // The strict comparison sends a tie upwards: for 15 in {10, 20} both distances are 5
            // and 20 is returned.
            return below < above ? lower : upper;
        }
    }
    return sortedList.back();
}

platform::NotificationCenter::Token addObserver(ObserverTokens& tokens, std::string name, const void* sender,
                                                std::shared_ptr<platform::DispatchQueue> queue,
                                                std::function<void(const platform::UserInfo&)> handler) {
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::move(name), sender, std::move(queue),
        [handler = std::move(handler)](const platform::Notification& notification) { handler(notification.userInfo); });
    tokens.push_back(token);
    return token;
}

void removeObservers(ObserverTokens& tokens) {
    auto& center = platform::NotificationCenter::defaultCenter();
    while (!tokens.empty()) {
        center.removeObserver(tokens.back());
        tokens.pop_back();
    }
}

} // namespace carrowin
