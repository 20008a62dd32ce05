#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Scripted/PeerSends.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ReadSource;
}

namespace tovo::peers {

// The TSL 1128 reader on the far end of an accessory session: it answers
// ".vr .sa .sp .iv .bc .rd .wr" with its text protocol, inventories its tags
// (EPC, TID, user memory) and keeps user-memory writes. Main queue.
class TslReaderPeer {
public:
    struct Tag {
        std::string epc;
        std::string tid;
        // Hex digits, four per word.
        std::string user;
        std::string rssi = "-55";
    };

    explicit TslReaderPeer(std::vector<Tag> tags);
    ~TslReaderPeer();
    TslReaderPeer(const TslReaderPeer&) = delete;
    TslReaderPeer& operator=(const TslReaderPeer&) = delete;

    // Starts playing the reader on a session's far end (not owned).
    void attach(int farEnd);
    void detach();

    std::vector<Tag>& tags() { return tags_; }
    // The command lines received so far, without their line ends.
    const std::vector<std::string>& commands() const { return commands_; }
    // Sends text as if the reader sent it on its own.
    void sendRaw(const std::string& text);
    // The reader's side without a session: the host's bytes in, what the
    // reader writes back out, one entry per write.
    std::vector<platform::Data> receive(const platform::Data& bytes);
    // Where the reader's writes go while no session is attached.
    std::function<void(const platform::Data&)> output;

    std::string unitFirmware = "1.4.1";
    std::string radioFirmware = "2.2.0";
    std::optional<std::string> barcode;
    // Fault switches: the next command answered with "ER" (and "ME"), the
    // next memory read with "EB", every answer written in two pieces.
    void failNextCommand(std::string code, std::string message = {});
    void failNextRead(std::string memoryCode);
    // The next command answered with these lines after its echo, as given
    // (each ending with CR LF), whatever the command asked for.
    void answerNextCommandWith(std::string lines);
    bool splitAnswers = false;

private:
    void readable();
    void takeLines();
    void handle(const std::string& line);
    std::string answer(const std::string& line);
    Tag* tagFor(const std::string& line);
    void write(const std::string& text);

    std::vector<Tag> tags_;
    int fd_ = -1;
    std::shared_ptr<platform::ReadSource> source_;
    std::string pending_;
    std::vector<std::string> commands_;
    std::deque<std::pair<std::string, std::string>> failures_;
    std::deque<std::string> readFailures_;
    std::deque<std::string> scriptedAnswers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    PeerSends sends_;
};

}  // namespace tovo::peers
