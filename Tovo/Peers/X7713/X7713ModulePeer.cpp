/*
 * Plays a module that speaks length-prefixed, CRC-checked frames. hear() gathers bytes until a
 * frame is complete, checks and records it, and has answer() build the chunks for the caller to
 * write. The mutex covers the tags, the log and the pending bytes, while the power and the
 * switches are atomics that can change without it.
 */
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"

#include "Tovo/Sources/Internal/X7713/FrameX7713.hpp"

#include <algorithm>

namespace tovo::peers {

using platform::Data;

X7713ModulePeer::X7713ModulePeer(std::vector<std::string> tags, uint8_t power) : tags_(std::move(tags)), power_(power) {}

Data X7713ModulePeer::reply(uint8_t cmd, uint8_t status, const Data& data) {
    // The length byte counts everything after itself: three header bytes, the data and two CRC
    // bytes. A 12-byte EPC gives 17 in a frame of 18 bytes, and more than 250 data bytes would not
    // fit the field.
    Data frame{static_cast<uint8_t>(data.size() + 5), 0x00, cmd, status};
    frame.append(data);
    const uint16_t crc = FrameX7713::crc16(frame);
    // The CRC covers the length byte too and goes out low byte first.
    frame.append(static_cast<uint8_t>(crc & 0xFF));
    frame.append(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Data X7713ModulePeer::report(const std::string& epcHex) {
    return reply(FrameX7713::memInventoryCode, 0x00, Data::fromHex(epcHex));
}

void X7713ModulePeer::setTags(std::vector<std::string> tags) {
    std::lock_guard lock(mutex_);
    tags_ = std::move(tags);
}

std::vector<uint8_t> X7713ModulePeer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

size_t X7713ModulePeer::badFrames() const {
    std::lock_guard lock(mutex_);
    return badFrames_;
}

size_t X7713ModulePeer::count(uint8_t cmd) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(commands_.begin(), commands_.end(), cmd));
}

std::vector<Data> X7713ModulePeer::hear(const Data& bytes) {
    std::vector<Data> out;
    std::lock_guard lock(mutex_);
    pending_.append(bytes);
    // The length byte leaves itself out, hence the + 1. A partial frame waits for the next call,
    // and several frames in one call are answered in order.
    while (!pending_.empty() && pending_.size() >= static_cast<size_t>(pending_[0]) + 1) {
        const size_t size = static_cast<size_t>(pending_[0]) + 1;
        const Data frame = pending_.subdata(0, static_cast<int64_t>(size));
        pending_ = pending_.subdata(static_cast<int64_t>(size), static_cast<int64_t>(pending_.size() - size));
        const uint16_t crc = static_cast<uint16_t>(frame[size - 2] | (frame[size - 1] << 8));
        if (size < 5 || FrameX7713::crc16(frame, size - 2) != crc) {
            // A refused frame gets no answer and is not logged in commands_.
            ++badFrames_;
            continue;
        }
        commands_.push_back(frame[2]);
        for (auto& chunk : answer(frame)) {
            out.push_back(std::move(chunk));
        }
    }
    return out;
}

// Runs with the mutex already held by hear(), so it must not call the methods that lock it.
std::vector<Data> X7713ModulePeer::answer(const Data& frame) {
    const uint8_t cmd = frame[2];
    Data answerFrame;
    switch (cmd) {
    case 0x01: {
        if (tags_.empty()) {
            answerFrame = reply(cmd, FrameX7713::noTagStatus, {});
            break;
        }
        // The data is the tag count, then a length and the bytes for each tag: one 12-byte EPC
        // gives 01 0C and the EPC, 14 bytes in all.
        Data data{static_cast<uint8_t>(tags_.size())};
        for (const auto& tag : tags_) {
            const Data epc = Data::fromHex(tag);
            data.append(static_cast<uint8_t>(epc.size()));
            data.append(epc);
        }
        answerFrame = reply(cmd, 0x01, data);
        break;
    }
    case 0x21:
        answerFrame = reply(cmd, 0x00, Data{0x02, 0x03, 0x0D, 0x00, 0x03, 0x4E, 0x00, power_.load()});
        break;
    case 0x2F:
        // A frame of 5 bytes has no data, and its byte 3 is already CRC; the power then stays as
        // it was.
        if (frame.size() > 5) {
            power_ = frame[3];
        }
        answerFrame = reply(cmd, 0x00, {});
        break;
    default:
        answerFrame = reply(cmd, 0xFE, {});
        break;
    }
    // The exchange clears the switch, so it spoils one answer only. A report placed in front keeps
    // its good CRC.
    if (badCrcNext.exchange(false)) {
        std::swap(answerFrame[answerFrame.size() - 1], answerFrame[answerFrame.size() - 2]);
    }
    Data all;
    if (reportBeforeAnswer && !tags_.empty()) {
        all.append(report(tags_.front()));
    }
    all.append(answerFrame);
    if (!splitFrames) {
        return {all};
    }
    std::vector<Data> chunks;
    // The cut runs over the joined bytes, so a chunk can hold the end of a report and the start of
    // the answer.
    for (size_t at = 0; at < all.size(); at += 3) {
        chunks.push_back(all.subdata(static_cast<int64_t>(at), 3));
    }
    return chunks;
}

}  // namespace tovo::peers
