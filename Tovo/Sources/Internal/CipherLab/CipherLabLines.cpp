#include "Tovo/Sources/Internal/CipherLab/CipherLabLines.hpp"

#include "Tovo/Sources/Util/TextEncoding.hpp"
#include "Tovo/Sources/Util/Utf8.hpp"

#include <algorithm>
#include <string_view>

namespace tovo {

using platform::Data;

std::vector<Data> CipherLabLines::take(Data& buffer, bool takeRest) {
    size_t searched = 0;
    return take(buffer, takeRest, searched);
}

std::vector<Data> CipherLabLines::take(Data& buffer, bool takeRest, size_t& searched) {
    std::vector<Data> lines;
    size_t start = 0;
    for (size_t index = std::min(searched, buffer.size()); index < buffer.size(); ++index) {
        if (buffer[index] == 0x0D) {
            lines.push_back(buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(index - start)));
            start = index + 1;
        }
    }
    if (takeRest && start < buffer.size()) {
        lines.push_back(buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start)));
        start = buffer.size();
    }
    // A line still arriving stays where it is: copying it on every arrival
    // would cost as much as all of it.
    if (start > 0) {
        buffer = buffer.subdata(static_cast<int64_t>(start), static_cast<int64_t>(buffer.size() - start));
    }
    searched = buffer.size();
    return lines;
}

namespace {

constexpr std::string_view replyLine = "OK";

}  // namespace

bool CipherLabLines::isReply(const Data& line) {
    return line.size() == replyLine.size() && mayBeReply(line);
}

bool CipherLabLines::mayBeReply(const Data& start) {
    return start.size() <= replyLine.size() && std::equal(start.begin(), start.end(), replyLine.begin());
}

std::optional<std::string> CipherLabLines::decode(const Data& bytes) {
    return TextEncoding(TextEncoding::big5).decode(bytes);
}

std::vector<std::string> CipherLabLines::parts(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\r', start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string CipherLabLines::droppingFirst(const std::string& text, size_t count) {
    const auto characters = utf8::characters(text);
    std::string rest;
    for (size_t index = count; index < characters.size(); ++index) {
        rest += characters[index];
    }
    return rest;
}

}  // namespace tovo
