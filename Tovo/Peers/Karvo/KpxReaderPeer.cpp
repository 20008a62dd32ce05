/*
 * Host bytes gather in pending_ until a whole POLL frame is found, and each frame found is counted
 * and answered from the script, the card or the no-card answer, in that order. The base module
 * passes stream bytes to streamed(), whose return value is what goes back.
 */
#include "Tovo/Peers/Karvo/KpxReaderPeer.hpp"

#include "Kx/CarrowinFoundation/Crc.hpp"
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"

namespace tovo::peers {

namespace kpx_reader_peer_detail {
namespace {

constexpr carrowin::Crc::Params osdpCrc{16, 0x1021, false, false, 0x1D0F, 0x0000};

}  // namespace
}  // namespace kpx_reader_peer_detail

KpxReaderPeer::KpxReaderPeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout)
    : QemConnModulePeer(world, std::move(layout)) {
    setStreamHandler([this](const platform::Data& bytes) { return streamed(bytes); });
}

platform::Data KpxReaderPeer::cardAnswer(const platform::Data& cardNumber) {
    // The length counts the whole frame: ten bytes ahead of the number and two of CRC. A 4-byte
    // number gives length 16 (0x10 0x00) and 32 bits (0x20 0x00), low byte first.
    const size_t length = cardNumber.size() + 12;
    const size_t bits = cardNumber.size() * 8;
    platform::Data frame{0x53,
                         0x80,
                         static_cast<uint8_t>(length & 0xFF),
                         static_cast<uint8_t>(length >> 8),
                         0x04,
                         0x50,
                         0x00,
                         0x00,
                         static_cast<uint8_t>(bits & 0xFF),
                         static_cast<uint8_t>(bits >> 8)};
    frame.append(cardNumber);
    // The CRC covers all bytes before it, so it must be taken before its own two bytes are
    // appended.
    const auto crc = carrowin::Crc::calculate(kpx_reader_peer_detail::osdpCrc, frame);
    frame.append(static_cast<uint8_t>(crc & 0xFF));
    frame.append(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<platform::Data> KpxReaderPeer::streamed(const platform::Data& bytes) {
    pending_.append(bytes);
    std::vector<platform::Data> answers;
    const auto& poll = KPXPoll::frame();
    // One chunk may hold several polls or only part of one. Bytes ahead of a poll are dropped with
    // it, and an unfinished tail waits for the next chunk.
    while (auto range = pending_.range(poll)) {
        const auto end = static_cast<int64_t>(range->upperBound);
        pending_ = pending_.subdata(end, static_cast<int64_t>(pending_.size()) - end);
        ++polls_;
        std::vector<platform::Data> answer;
        // A scripted entry is used up by its poll even when it is empty, which is how a poll stays
        // unanswered.
        if (!nextAnswers.empty()) {
            answer = std::move(nextAnswers.front());
            nextAnswers.pop_front();
        } else {
            answer = {card_.value_or(KPXPoll::noCardAnswer())};
        }
        answers.insert(answers.end(), answer.begin(), answer.end());
    }
    return answers;
}

}  // namespace tovo::peers
