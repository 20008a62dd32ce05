#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovo {

class LateAnswerWait;
class Transport;

// The "$:" answer line of the WQ5 readers: the payload of a good answer, the
// device error its result code names, or deviceIncompleteData while the line
// has not fully arrived. Answers may end in CR, LF or both.
platform::Result<std::string> parsedWQ5response(const platform::Data& data);
bool isIncompleteWQ5response(const platform::Result<std::string>& result);
std::string printedWQ5response(const platform::Result<std::string>& result);

// Takes the tag report lines (without "$:" and line ends) that the end
// marker "$:080000" closes out of the buffer; an unfinished report stays.
std::vector<platform::Data> splitWQ5TagLines(platform::Data& buffer);

// How far a search of a receive buffer for the end of its first report got:
// its leading `searched` bytes hold no whole end marker line, and `marker` is
// where the end marker among them begins, whose line has not ended yet.
// Counted from the front of the buffer as it is kept.
struct WQ5ReportSearch {
    size_t searched = 0;
    std::optional<size_t> marker;
};

// The same, going on from where the search of the bytes before stopped, so
// that each byte is searched once however many arrivals a report takes.
std::vector<platform::Data> splitWQ5TagLines(platform::Data& buffer, WQ5ReportSearch& search);

// Queues one "$:" line (its line end included) on the link, collects its
// answer line and hands the decoded answer to `complete`, later, on the main
// queue. The link's answer rule (WQ5AnswerRule) hands the tag reports and
// texts that come meanwhile to the reading path; `payload` is the length of
// a good answer's payload, where the command knows it. The answers carry
// nothing that tells which command they answer, so every command on the link
// goes through the link's one `wait`: after a time-out the next line goes out
// only once no late answer has come for a while (LateAnswerWait), on the
// link `link` gives when its turn comes. Main queue.
void sendWQ5Line(const std::shared_ptr<LateAnswerWait>& wait, const std::function<std::shared_ptr<Transport>()>& link,
                 const platform::Data& line, std::optional<size_t> payload,
                 std::function<void(platform::Result<std::string>)> complete);
// The same on `link` itself.
void sendWQ5Line(Transport& link, const std::shared_ptr<LateAnswerWait>& wait, const platform::Data& line,
                 std::optional<size_t> payload, std::function<void(platform::Result<std::string>)> complete);
// The same for a command whose good answer carries any payload.
void sendWQ5Line(Transport& link, const std::shared_ptr<LateAnswerWait>& wait, const platform::Data& line,
                 std::function<void(platform::Result<std::string>)> complete);

}  // namespace tovo
