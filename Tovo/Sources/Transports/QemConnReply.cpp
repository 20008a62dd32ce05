/*
 * Reads the module's command-mode answers from raw bytes, without any link or stored state. The
 * received bytes are first cut into lines ended by CR LF; commandResult then picks the answer by
 * line position, and variables sorts each line of a listing by its form. Since commandResult is
 * asked again as bytes arrive, nullopt means "keep waiting" and not failure. withPinHidden does
 * its own line splitting, because it must also keep an unterminated tail.
 */
#include "Tovo/Sources/Transports/QemConnReply.hpp"

#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <charconv>
#include <regex>
#include <vector>

namespace tovo {

using platform::Data;

namespace {

// Only pieces followed by CR LF are lines; an unterminated tail is not.
std::vector<Data> terminatedLines(const Data& data) {
    std::vector<Data> lines;
    size_t start = 0;
    // Testing index + 1 against the size keeps the look-ahead in bounds and copes with empty data.
    // For "ab", CR LF, "cd" the result is the single line "ab".
    for (size_t index = 0; index + 1 < data.size(); ++index) {
        if (data[index] == 0x0D && data[index + 1] == 0x0A) {
            lines.push_back(data.subdata(static_cast<int64_t>(start), static_cast<int64_t>(index - start)));
            start = index + 2;
            ++index;
        }
    }
    return lines;
}

// std::from_chars takes a minus but no plus, so a leading plus is removed first, and "+-5" is then
// refused explicitly. The whole text must be used up: "12a" gives nullopt, as does a number too
// large for int64_t.
std::optional<int64_t> signedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty() || text == "-") {
        return std::nullopt;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string QemConnReply::trimmed(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

std::optional<QemConnReply::CommandResult> QemConnReply::commandResult(const Data& received) {
    const auto lines = terminatedLines(received);
    if (lines.size() < 2) {
        return std::nullopt;
    }
    const Data& result = lines[1];
    if (!result.empty() && result[0] == 'R') {
        // The result line has come but the answer text has not, so the caller must go on waiting.
        if (lines.size() == 2) {
            return std::nullopt;
        }
        // The bounds keep the cast below within the enum: '7' gives 7, invalidArgument. A
        // character outside them ends the exchange with unexpectedResponse instead of leaving it
        // to wait.
        if (result.size() < 2 || result[1] < '0' || result[1] - '0' > 10) {
            log("[tovo] unexpected errCode = " + (result.size() < 2 ? std::string() : std::to_string(result[1])));
            return CommandResult{QemConnResponse::unexpectedResponse, ""};
        }
        const auto code = static_cast<QemConnResponse>(result[1] - '0');
        const auto length = signedDecimal(result.subdata(2, static_cast<int64_t>(result.size()) - 2).utf8String());
        if (!length) {
            return std::nullopt;
        }
        if (static_cast<int64_t>(lines[2].size()) - 2 > *length) {
            return std::nullopt;
        }
        return CommandResult{code, lines[2].utf8String()};
    }
    // Without a result line, the answer is complete only as the echo plus exactly one line.
    if (lines.size() != 2) {
        return std::nullopt;
    }
    return CommandResult{QemConnResponse::success, result.utf8String()};
}

QemConnReply::Variables QemConnReply::variables(const Data& listing) {
    static const std::regex numbered(R"(#\s+(\d+)\s+(\S.+))");
    Variables variables;
    for (const auto& raw : terminatedLines(listing)) {
        if (std::any_of(raw.begin(), raw.end(), [](uint8_t byte) { return byte > 0x7F; })) {
            continue;
        }
        const std::string line(raw.begin(), raw.end());
        if (line == "! # Description" || line == "#End") {
            continue;
        }
        // The colon test comes before the '#' test, so a '#' line with a colon is stored as name
        // and value. Only the first colon splits: "a: 1:2" gives "a" the value "1:2". A repeated
        // name keeps its last value.
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            variables[trimmed(std::string_view(line).substr(0, colon), " \t")] =
                trimmed(std::string_view(line).substr(colon + 1), " \t");
            continue;
        }
        if (line.starts_with('#')) {
            std::smatch match;
            // "# 3 Keyboard" is stored as "#3" with the value "Keyboard"; a '#' line of another
            // form is left out.
            if (std::regex_search(line, match, numbered) && match[1].matched && match[2].matched) {
                variables["#" + match[1].str()] = match[2].str();
            }
            continue;
        }
        variables[trimmed(line, " \t\r\n\v\f")] = "";
    }
    return variables;
}

Data QemConnReply::withPinHidden(const Data& listing) {
    const std::string_view text(reinterpret_cast<const char*>(listing.data()), listing.size());
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        // For an unterminated last line find gives npos, which min turns into the text's size; the
        // substr at that position below is then empty and start passes the end.
        const auto end = std::min(text.find("\r\n", start), text.size());
        const auto line = text.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && trimmed(line.substr(0, colon), " \t") == "sy pin") {
            out.append(line.substr(0, colon + 1)).append(" ****");
        } else {
            out.append(line);
        }
        out.append(text.substr(end, 2));
        start = end + 2;
    }
    return Data::fromString(out);
}

}  // namespace tovo
