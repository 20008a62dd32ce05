#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// A trigger scanner on a pseudo-terminal. It answers (or ignores) the
// set-up commands and the version query, counts the host's ACK bytes, and
// sends readings framed by STX and ETX or ended by CR, whole or split.
class PexorTriggerScannerPeer {
public:
    struct Settings {
        bool answerSetup = true;
        // The writes that answer the set-up command, in order: its ACK, or
        // readings around it.
        std::vector<platform::Data> setupAnswer{platform::Data{0x06}};
        bool answerSetupFallback = true;
        // Absent: the version query gets no answer.
        std::optional<std::string> versionAnswer = "Ver. = 1.2 BT:V3b x";
    };

    explicit PexorTriggerScannerPeer(Settings settings);
    PexorTriggerScannerPeer() : PexorTriggerScannerPeer(Settings{}) {}

    const std::string& slavePath() const { return pty_.slavePath(); }

    // The commands the host sent, each without its ESC and CR.
    std::vector<std::string> commands() const;
    int acknowledgements() const;
    // Waits (bounded, real time) for the host to have sent this many
    // commands, or ACKs.
    bool waitForCommands(size_t count, double limitSeconds = 10.0) const;
    bool waitForAcknowledgements(int count, double limitSeconds = 10.0) const;
    // Everything the host wrote.
    platform::Data heard() const { return pty_.heard(); }

    void sendFrame(const std::string& text);
    void sendLine(const std::string& text);
    void send(const platform::Data& bytes);

private:
    void hear(const platform::Data& bytes);
    void answer(const std::string& command);

    Settings settings_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string partial_;
    bool inCommand_ = false;
    std::vector<std::string> commands_;
    int acknowledgements_ = 0;
    // Last, so that its reader thread, which runs hear(), stops before the
    // state above goes.
    SerialScannerPeer pty_;
};

}  // namespace tovo::peers
