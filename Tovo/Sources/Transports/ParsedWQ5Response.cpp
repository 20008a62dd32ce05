/*
 * Sends WQ5 command lines, decodes their answers and cuts multi-line reports out of a receive
 * buffer. sendWQ5Line passes the request through LateAnswerWait, and the answer goes to
 * parsedWQ5response, which yields the payload or an error. splitWQ5TagLines works apart from that:
 * it takes finished batches off the front of a buffer and keeps the rest, with a WQ5ReportSearch
 * remembering between reads how far it has looked.
 */
#include "Tovo/Sources/Transports/ParsedWQ5Response.hpp"

#include "Tovo/Sources/Internal/WQ5/WQ5AnswerRule.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Sources/Util/LateAnswerWait.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

namespace tovo {

namespace parsed_wq5_response_detail {
namespace {

std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The whole text has to be hex digits: "0C" gives 12, while "0G" and an empty text give nothing.
std::optional<int> hexValue(std::string_view text) {
    int value = 0;
    if (text.empty()) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

platform::Result<std::string> failure(const TovoError& error) {
    return std::unexpected(error.error());
}

}  // namespace
}  // namespace parsed_wq5_response_detail

// In the trimmed line, characters 2-3 are the length, 6-7 the result code, and the payload starts
// at 8. The length counts what follows "$:": in "$:0A0500ABCD" it is 10, the line has 12
// characters, and the result is "ABCD".
platform::Result<std::string> parsedWQ5response(const platform::Data& data) {
    using namespace parsed_wq5_response_detail;
    if (data.size() < 8 || !data.contains("$:") || (!data.contains("\r") && !data.contains("\n"))) {
        logLazily([&] { return "[tovo] [WQ5] parse " + logQuote(data) + " : incomplete"; });
        return failure(TovoError::deviceIncompleteData());
    }
    if (std::any_of(data.begin(), data.end(), [](uint8_t byte) { return byte > 0x7F; })) {
        logLazily([&] { return "[tovo] [WQ5] parse " + logQuote(data) + " : fail to convert to ascii"; });
        return failure(TovoError::deviceIncompleteData());
    }
    const std::string line = trimmed(std::string(data.begin(), data.end()));
    // A line of six characters or fewer gives an empty code, which ends as "retCode=nil" below.
    const std::string code = line.size() > 6 ? line.substr(6, 2) : std::string();
    // This result stands when the code is zero but the length test fails, as for "$:0A0500AB",
    // which has 10 of its 12 characters.
    platform::Result<std::string> result = failure(TovoError::deviceIncompleteData());
    const auto rr = hexValue(code);
    if (!rr) {
        result = failure(TovoError::deviceBadResponse("retCode=nil"));
    } else if (*rr == 0) {
        const auto length = hexValue(line.substr(2, 2));
        // A length of at least 6 means at least 8 characters here, which substr(8) needs; exactly
        // 8 gives an empty payload.
        if (length && *length >= 6 && static_cast<int>(line.size()) >= *length + 2) {
            result = trimmed(std::string_view(line).substr(8));
        }
    } else {
        switch (*rr) {
        case 0x01: result = failure(TovoError::deviceInvalidAddressOrLength()); break;
        case 0x02: result = failure(TovoError::deviceLockedAddress()); break;
        case 0x03: result = failure(TovoError::deviceInventoryError()); break;
        case 0x0C: result = failure(TovoError::deviceInvalidParameter()); break;
        case 0x0D: result = failure(TovoError::deviceOperationTimeout()); break;
        case 0x0E: result = failure(TovoError::deviceUnknownCommand()); break;
        case 0x0F: result = failure(TovoError::deviceInvalidCommand()); break;
        // The code is printed in decimal, so 0x10 reads "retCode=Optional(16)".
        default: result = failure(TovoError::deviceBadResponse("retCode=Optional(" + std::to_string(*rr) + ")"));
        }
    }
    log("[tovo] [WQ5] parse " + line + " = " + printedWQ5response(result));
    return result;
}

bool isIncompleteWQ5response(const platform::Result<std::string>& result) {
    return !result && TovoError::is(result.error(), TovoErrorCode::deviceIncompleteData);
}

std::string printedWQ5response(const platform::Result<std::string>& result) {
    return result ? "success(\"" + *result + "\")" : "failure(" + result.error().localizedDescription() + ")";
}

namespace {

// The lines of the first complete batch from `from` on; `from` moves past
// it. Nothing moves while no batch is complete, and `search` keeps how far
// the search for its end got.
std::vector<platform::Data> takeWQ5Batch(const platform::Data& buffer, size_t& from, WQ5ReportSearch& search) {
    static const platform::Data lineEnds{0x0D, 0x0A};
    static const platform::Data endMarker = platform::Data::fromString("$:080000");
    const size_t size = buffer.size();
    if (!search.marker) {
        // A marker may have begun in the last bytes searched before.
        const size_t resume = search.searched >= endMarker.size() ? search.searched - (endMarker.size() - 1) : 0;
        // The end marker has 8 bytes, so a search that got to 20 resumes at 13. The bound `from`
        // keeps it out of batches already taken.
        const auto found = buffer.range(endMarker, 0, platform::Data::Range{std::max(from, resume), size});
        if (!found) {
            search.searched = size;
            return {};
        }
        // Remembered so that a later call goes straight to looking for the carriage return that
        // closes the marker's line.
        search.marker = found->lowerBound;
        search.searched = found->lowerBound;
    }
    const auto cr = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(std::max(*search.marker, search.searched)),
                              buffer.end(), uint8_t{0x0D});
    if (cr == buffer.end()) {
        search.searched = size;
        return {};
    }
    const size_t marker = *search.marker;
    // A match is certain because the marker itself begins with "$:". That also keeps the length
    // below from going negative; it is zero when the batch is just its closing line.
    const auto first = buffer.range("$:", 0, platform::Data::Range{from, size});
    if (first->lowerBound > from) log("[tovo] [WQ5] dropped " + std::to_string(first->lowerBound - from) + " bytes before \"$:\"");
    std::vector<platform::Data> lines;
    const auto report =
        buffer.subdata(static_cast<int64_t>(first->lowerBound), static_cast<int64_t>(marker - first->lowerBound));
    for (const auto& piece : report.components("$:")) {
        auto line = piece.trimming(lineEnds);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    // Only the line ends in front go: those at the back end the next batch's
    // closing line, which would otherwise never be seen whole.
    size_t next = static_cast<size_t>(cr - buffer.begin()) + 1;
    // A "\n" that arrives in a later read is not seen here; it then lies before the next "$:" and
    // is dropped there.
    while (next < size && (buffer[next] == 0x0D || buffer[next] == 0x0A)) {
        ++next;
    }
    from = next;
    search = {next, std::nullopt};
    return lines;
}

}  // namespace

// Starts from a fresh search, for a caller that keeps no search state between reads.
std::vector<platform::Data> splitWQ5TagLines(platform::Data& buffer) {
    WQ5ReportSearch search;
    return splitWQ5TagLines(buffer, search);
}

std::vector<platform::Data> splitWQ5TagLines(platform::Data& buffer, WQ5ReportSearch& search) {
    // Every batch the buffer holds: two that came in one read are both taken,
    // each found from where the one before ended, and what is left is kept
    // once at the end rather than copied after each batch.
    std::vector<platform::Data> lines;
    size_t at = 0;
    // Starting `before` at 1 lets the first pass run. The loop watches the position rather than
    // the lines, since a batch with nothing but its closing line yields none and still moves on.
    for (size_t before = at + 1; at != before;) {
        before = at;
        auto batch = takeWQ5Batch(buffer, at, search);
        std::move(batch.begin(), batch.end(), std::back_inserter(lines));
    }
    if (at > 0) {
        buffer = buffer.subdata(static_cast<int64_t>(at), static_cast<int64_t>(buffer.size() - at));
        // The search positions count from the buffer's start, so they shift with it: after 40
        // bytes are removed, 55 becomes 15. The min() stops the unsigned value from wrapping below
        // zero. The caller must pass the same search with the same buffer next time.
        search.searched -= std::min(search.searched, at);
        if (search.marker) {
            *search.marker -= at;
        }
    }
    return lines;
}

void sendWQ5Line(Transport& link, const std::shared_ptr<LateAnswerWait>& wait, const platform::Data& line,
                 std::function<void(platform::Result<std::string>)> complete) {
    sendWQ5Line(link, wait, line, std::nullopt, std::move(complete));
}

void sendWQ5Line(Transport& link, const std::shared_ptr<LateAnswerWait>& wait, const platform::Data& line,
                 std::optional<size_t> payload, std::function<void(platform::Result<std::string>)> complete) {
    // A weak pointer, so that a line waiting its turn does not keep the link alive; the lookup
    // gives null once the link is gone.
    std::weak_ptr<Transport> weakLink = link.weak_from_this();
    sendWQ5Line(
        wait, [weakLink] { return weakLink.lock(); }, line, payload, std::move(complete));
}

void sendWQ5Line(const std::shared_ptr<LateAnswerWait>& wait, const LateAnswerWait::LinkNow& link,
                 const platform::Data& line, std::optional<size_t> payload,
                 std::function<void(platform::Result<std::string>)> complete) {
    // The request is built from the transport that sendInTurn hands over, not from one captured
    // earlier. Its answer rule is made anew for each request from `payload`.
    LateAnswerWait::sendInTurn(
        wait, link,
        [line, payload](Transport& to) {
            const bool ascii = std::all_of(line.begin(), line.end(), [](uint8_t byte) { return byte < 0x80; });
            logLazily([&] { return "[tovo] [WQ5] send: " + (ascii ? logQuote(line) : logQuoteHex(line)); });
            auto request = to.makeRequest(line, 1, std::nullopt);
            request->answerRule = std::make_shared<WQ5AnswerRule>(payload);
            return request;
        },
        [complete = std::move(complete)](platform::Result<platform::Data> result) {
            // A failed request has no answer to parse, so its error is passed on as it is. An
            // empty `complete` is allowed on both paths.
            if (!result) {
                log("[tovo] [WQ5] failed: " + result.error().localizedDescription());
                if (complete) {
                    complete(std::unexpected(result.error()));
                }
                return;
            }
            auto parsed = parsedWQ5response(*result);
            log("[tovo] [WQ5] " + printedWQ5response(parsed));
            if (complete) {
                complete(parsed);
            }
        });
}

}  // namespace tovo
