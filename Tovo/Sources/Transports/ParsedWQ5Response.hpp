#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tovo {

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

// Queues one "$:" line (its line end included) on the link, collects its
// answer line and hands the decoded answer to `complete`, later, on the main
// queue.
void sendWQ5Line(Transport& link, const platform::Data& line,
                 std::function<void(platform::Result<std::string>)> complete);

}  // namespace tovo
