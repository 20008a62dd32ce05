#include "Tovo/Sources/Internal/Dunlin/DunlinPacketCutter.hpp"

#include <string_view>
#include <utility>

namespace tovo {

namespace dunlin_packet_cutter_detail {
namespace {

constexpr std::string_view greeting = "*HELLO*";

bool isLineEnd(uint8_t byte) {
    return byte == '\r' || byte == '\n';
}

}  // namespace
}  // namespace dunlin_packet_cutter_detail

using platform::Data;
namespace detail = dunlin_packet_cutter_detail;

DunlinPacketCutter::DunlinPacketCutter(std::optional<uint8_t> prefix, std::string suffix, size_t limit)
    : prefix_(prefix), suffix_(std::move(suffix)), limit_(limit), phase_(prefix ? Phase::seeking : Phase::starting) {
    if (suffix_.empty()) {
        suffix_ = "\r";
    }
}

std::vector<DunlinPacketCutter::Piece> DunlinPacketCutter::feed(const Data& bytes) {
    std::vector<Piece> pieces;
    for (const uint8_t byte : bytes) {
        while (!step(byte, pieces)) {
        }
    }
    return pieces;
}

void DunlinPacketCutter::continueRun(const DunlinPacketCutter& before) {
    dropped_ += before.dropped_ + before.overlong_;
    droppedData_ = droppedData_ || before.droppedData_ || before.overlong_ > 0;
}

void DunlinPacketCutter::restart() {
    pending_.clear();
    spoiled_ = false;
    greetingMatched_ = 0;
    phase_ = prefix_ ? Phase::seeking : Phase::starting;
}

// The packet in progress, and `extra` bytes after it, end in no packet.
void DunlinPacketCutter::fail(size_t extra) {
    for (const uint8_t byte : pending_) {
        droppedData_ = droppedData_ || !detail::isLineEnd(byte);
    }
    dropped_ += pending_.size() + extra;
    restart();
}

void DunlinPacketCutter::flushDropped(std::vector<Piece>& pieces) {
    if (droppedData_) {
        pieces.push_back({Piece::Kind::dropped, {}, dropped_});
    }
    dropped_ = 0;
    droppedData_ = false;
}

// The packet in progress ends with its end mark, of which `extra` bytes are
// not in pending_.
void DunlinPacketCutter::takePacket(std::vector<Piece>& pieces, size_t extra) {
    if (spoiled_) {
        // The whole packet counts as data even when the mark is a line end.
        droppedData_ = true;
        fail(extra);
        return;
    }
    const size_t skip = prefix_ ? 1 : 0;
    const size_t markInPending = suffix_.size() - extra;
    std::string text(pending_.begin() + static_cast<std::ptrdiff_t>(skip),
                     pending_.end() - static_cast<std::ptrdiff_t>(markInPending));
    flushDropped(pieces);
    pieces.push_back({Piece::Kind::packet, std::move(text), 0});
    restart();
}

void DunlinPacketCutter::endOverlong(std::vector<Piece>& pieces, size_t extra) {
    flushDropped(pieces);
    pieces.push_back({Piece::Kind::overlong, {}, overlong_ + extra});
    overlong_ = 0;
    restart();
}

bool DunlinPacketCutter::watchGreeting(uint8_t byte) {
    if (byte == static_cast<uint8_t>(detail::greeting[greetingMatched_])) {
        if (++greetingMatched_ < detail::greeting.size()) {
            return false;
        }
        greetingMatched_ = 0;
        return true;
    }
    // Only the first character of the greeting is also its last.
    greetingMatched_ = byte == static_cast<uint8_t>(detail::greeting.front()) ? 1 : 0;
    return false;
}

bool DunlinPacketCutter::step(uint8_t byte, std::vector<Piece>& pieces) {
    const bool twoByteMark = suffix_.size() == 2;
    const auto mark = static_cast<uint8_t>(suffix_.front());
    switch (phase_) {
    case Phase::seeking:
        if (byte == *prefix_) {
            pending_.append(byte);
            phase_ = Phase::starting;
        } else {
            droppedData_ = droppedData_ || !detail::isLineEnd(byte);
            ++dropped_;
        }
        return true;
    case Phase::starting:
        // A packet holds at least one character, which may be a mark but
        // never CR or LF.
        if (detail::isLineEnd(byte)) {
            fail(1);
            return true;
        }
        phase_ = Phase::inPacket;
        break;
    case Phase::inPacket:
        if (twoByteMark ? byte == '\r' : byte == mark) {
            pending_.append(byte);
            if (!twoByteMark) {
                takePacket(pieces, 0);
                return true;
            }
            phase_ = Phase::sawCarriageReturn;
            return true;
        }
        if (detail::isLineEnd(byte)) {
            fail(1);
            return true;
        }
        break;
    case Phase::sawCarriageReturn:
        if (byte == '\n') {
            takePacket(pieces, 1);
            return true;
        }
        // The CR was no mark, and no packet takes it: the byte after it
        // starts afresh.
        fail(0);
        return false;
    case Phase::overlong:
        if (twoByteMark && byte == '\r') {
            ++overlong_;
            phase_ = Phase::overlongCarriageReturn;
            return true;
        }
        if (byte == mark || detail::isLineEnd(byte)) {
            endOverlong(pieces, 1);
            return true;
        }
        ++overlong_;
        return true;
    case Phase::overlongCarriageReturn:
        if (byte == '\n') {
            endOverlong(pieces, 1);
            return true;
        }
        endOverlong(pieces, 0);
        return false;
    }
    // A character of the packet.
    pending_.append(byte);
    spoiled_ = spoiled_ || byte > 0x7F;
    if (watchGreeting(byte)) {
        // The module's own greeting goes by itself, unreported; what came
        // before it in the packet can end in no packet.
        const size_t before = pending_.size() - detail::greeting.size();
        for (size_t index = 0; index < before; ++index) {
            droppedData_ = droppedData_ || !detail::isLineEnd(pending_[index]);
        }
        dropped_ += before;
        restart();
        return true;
    }
    if (pending_.size() > limit_) {
        overlong_ = pending_.size();
        pending_ = Data();
        spoiled_ = false;
        greetingMatched_ = 0;
        phase_ = Phase::overlong;
    }
    return true;
}

}  // namespace tovo
