/*
 * Supplies the fixed poll frame and turns the bytes that come back into a card number.
 * isComplete() decides when an answer is whole, and cardNumber() then sorts it into no card,
 * unusable or a number. Both accept an answer with or without one leading FF and keep no state
 * between calls.
 */
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

namespace tovo {

namespace kpx_poll_detail {
namespace {

constexpr uint8_t mark = 0xFF;
constexpr uint8_t startOfMessage = 0x53;

}  // namespace
}  // namespace kpx_poll_detail

const platform::Data& KPXPoll::frame() {
    static const platform::Data bytes{0xFF, 0x53, 0x00, 0x07, 0x00, 0x00, 0x60, 0x46};
    return bytes;
}

const platform::Data& KPXPoll::noCardAnswer() {
    static const platform::Data bytes{0x53, 0x80, 0x08, 0x00, 0x04, 0x40, 0x59, 0xAC};
    return bytes;
}

bool KPXPoll::isComplete(const platform::Data& bytes) {
    if (bytes.size() < 5) {
        return false;
    }
    // With the mark skipped, the length byte is at index 3 at most, which the five-byte minimum
    // above covers.
    const size_t start = bytes[0] == kpx_poll_detail::mark ? 1 : 0;
    if (bytes[start] != kpx_poll_detail::startOfMessage) {
        return true;
    }
    const size_t expected = bytes[start + 2];
    log("[tovo] [KPX] POLL expected length: " + std::to_string(expected) +
        ", current: " + std::to_string(bytes.size() - start));
    return bytes.size() - start >= expected;
}

platform::Result<std::string> KPXPoll::cardNumber(const platform::Data& answer) {
    if (answer.empty()) {
        return std::unexpected(TovoError::deviceBadResponse("KPX POLL empty response").error());
    }
    const platform::Data reply =
        answer[0] == kpx_poll_detail::mark ? answer.subdata(1, static_cast<int64_t>(answer.size()) - 1) : answer;
    if (reply.empty() || reply[0] != kpx_poll_detail::startOfMessage) {
        return std::unexpected(TovoError::deviceBadResponse("KPX POLL failed").error());
    }
    // Tested before the length, since this eight-byte answer would otherwise fail as a short
    // response.
    if (reply == noCardAnswer()) {
        return std::unexpected(TovoError::deviceNoCurrentTag().error());
    }
    if (reply.size() < shortestCardAnswer) {
        return std::unexpected(TovoError::deviceBadResponse("KPX POLL short response").error());
    }
    // Ten bytes in front and two check bytes are left out, so a 16-byte reply gives offsets 10 to
    // 13, eight hex digits.
    return reply.subdata(10, static_cast<int64_t>(reply.size()) - 12).hexString();
}

}  // namespace tovo
