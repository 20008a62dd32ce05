/*
 * Cuts what the host writes into CR-ended lines and answers one as the console when asked. Bytes
 * collect in pending_, which outlives a call, so a line cut off by one deadline can be completed
 * in a later call. readLines() and answerConsole() share it: a line taken by one is gone for the
 * other.
 */
#include "Tovo/Peers/Karvo/KarvoLineReaderPeer.hpp"

#include <algorithm>
#include <chrono>

namespace tovo::peers {

KarvoLineReaderPeer::KarvoLineReaderPeer() = default;

void KarvoLineReaderPeer::presentCard(const std::string& number) {
    port_.typeBarcode(number);
}

void KarvoLineReaderPeer::showPrompt() {
    port_.write(platform::Data::fromString(KT1Console::prompt));
}

std::vector<platform::Data> KarvoLineReaderPeer::readLines(size_t count, double limitSeconds) {
    std::vector<platform::Data> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (lines.size() < count) {
        // Lines already buffered are taken without looking at the clock, even with a limit of 0.
        const auto end = std::find(pending_.begin(), pending_.end(), uint8_t{0x0D});
        if (end != pending_.end()) {
            const auto length = static_cast<int64_t>(end - pending_.begin()) + 1;
            lines.push_back(pending_.subdata(0, length));
            pending_ = pending_.subdata(length, static_cast<int64_t>(pending_.size()) - length);
            continue;
        }
        // One deadline covers the whole call, so each wait gets only the time left.
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        // Whatever has arrived, or one byte at the most patient.
        pending_.append(port_.read(1, left));
    }
    return lines;
}

std::optional<std::string> KarvoLineReaderPeer::answerConsole(double limitSeconds) {
    auto lines = readLines(1, limitSeconds);
    if (lines.empty()) {
        return std::nullopt;
    }
    const std::string request = KT1Console::trimmed(lines.front().utf8String());
    const std::string answer = KT1Console::answer(request, configurations, configurationIndex);
    port_.write(KT1Console::reply(request, answer));
    return request;
}

}  // namespace tovo::peers
