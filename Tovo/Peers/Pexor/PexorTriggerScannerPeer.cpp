/*
 * Bytes from the pseudo-terminal are sorted under a mutex into acknowledgements and commands
 * framed by ESC and CR, and known commands are then answered as the settings allow. Other threads
 * read the counts or wait on changed_ until enough have come.
 */
#include "Tovo/Peers/Pexor/PexorTriggerScannerPeer.hpp"

#include <chrono>

namespace tovo::peers {

using platform::Data;

PexorTriggerScannerPeer::PexorTriggerScannerPeer(Settings settings) : settings_(std::move(settings)) {
    pty_.listen([this](SerialScannerPeer&, const Data& bytes) { hear(bytes); });
}

// inCommand_ and partial_ outlast the call, so a command split over several reads is put together
// again.
void PexorTriggerScannerPeer::hear(const Data& bytes) {
    std::vector<std::string> complete;
    {
        std::lock_guard lock(mutex_);
        for (const uint8_t byte : bytes) {
            if (!inCommand_) {
                // 0x06 counts as an acknowledgement only outside a command; inside one it is part
                // of the text. Other bytes between commands are dropped.
                if (byte == 0x06) {
                    ++acknowledgements_;
                } else if (byte == 0x1B) {
                    inCommand_ = true;
                    partial_.clear();
                }
                continue;
            }
            if (byte == 0x0D) {
                inCommand_ = false;
                commands_.push_back(partial_);
                complete.push_back(partial_);
                continue;
            }
            partial_.push_back(static_cast<char>(byte));
        }
    }
    // Waiters wake before the answers are written, so waitForCommands() may return while an answer
    // is still to come.
    changed_.notify_all();
    // Answers go out after the lock is released, so writing does not hold up readers of the
    // counts.
    for (const auto& command : complete) {
        answer(command);
    }
}

// A command that is unknown, or whose setting is off, gets no answer but stays recorded.
void PexorTriggerScannerPeer::answer(const std::string& command) {
    if (command == "[XP5" && settings_.answerSetup) {
        // Each entry is its own write, so a setup answer can come in pieces.
        for (const auto& bytes : settings_.setupAnswer) {
            send(bytes);
        }
    } else if (command == "BPS" && settings_.answerSetupFallback) {
        send(Data{0x06});
    } else if (command == "RY1BRZ1C" && settings_.versionAnswer) {
        send(Data::fromString(*settings_.versionAnswer + "\r"));
    }
}

std::vector<std::string> PexorTriggerScannerPeer::commands() const {
    // The list is copied under the lock, as hear() may be adding to it.
    std::lock_guard lock(mutex_);
    return commands_;
}

int PexorTriggerScannerPeer::acknowledgements() const {
    std::lock_guard lock(mutex_);
    return acknowledgements_;
}

// The count is the total since the start, not of new commands, so a total already reached returns
// true at once. False means the time ran out first.
bool PexorTriggerScannerPeer::waitForCommands(size_t count, double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                             [&] { return commands_.size() >= count; });
}

bool PexorTriggerScannerPeer::waitForAcknowledgements(int count, double limitSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                             [&] { return acknowledgements_ >= count; });
}

void PexorTriggerScannerPeer::sendFrame(const std::string& text) {
    // The text "AB" goes out as 0x02 0x41 0x42 0x03.
    Data bytes{0x02};
    bytes.append(text);
    bytes.append(uint8_t{0x03});
    send(bytes);
}

void PexorTriggerScannerPeer::sendLine(const std::string& text) {
    send(Data::fromString(text + "\r"));
}

void PexorTriggerScannerPeer::send(const Data& bytes) {
    pty_.write(bytes);
}

}  // namespace tovo::peers
